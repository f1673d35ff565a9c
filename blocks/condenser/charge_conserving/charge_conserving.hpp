// The Condenser's charge-conserving formulation (dialog field Condenser_charge_conserving = 1).
//
// These functions are the project's own addition beside the condenser's model functions: they keep the
// refrigerant held, M = V (rho_1 L1 + rho_2 L2 + rho_3 L3), equal to what entered minus what left (the
// derivation is in ../README.md).  They share the rows of the zone balances that they keep with the
// default equations through condenser_rows.hpp.
#pragma once

#include "condenser_records.hpp"
#include "property_library.hpp"


// Refrigerant held on the zone state (L1, P, h3, L3, gamma): V (rho_1 L1 + rho_2 L2 + rho_3 L3).
double condenser_refrigerant_mass(const double zone_state[kNumStates], const double ref_in[kNumRefrigerantInputs],
                                     PropsSI_t CPPtr, void* lib_handle);

// dL1/dP of the superheated-length fit at the fitted length L1 for the triple [m, h_in, P_in].
double superheated_length_pressure_slope(const double x[kNumStates], const double ref_in3[3],
                                       const double sec_in[kNumSecondaryInputs], PropsSI_t CPPtr, void* lib_handle,
                                       double L1);

// Rewrites Q1, Q1_ref and the secondary temperatures that follow from Q1 with the inflow as zone 1's flow.
void superheated_heat_flow_of_inflow(double E[kExtendedStateSize], const double x[kNumStates],
                                    const double ref_in[kNumRefrigerantInputs],
                                    const double sec_in[kNumSecondaryInputs], PropsSI_t CPPtr, void* lib_handle,
                                    double L1, double mode);

// Mode-1 rates with the total-mass row in place of the zone-1/zone-2 volume row.
void conserving_three_zone_rates(double dxdt[kNumStates], const double x[kNumStates],
                                           const double ref_in[kNumRefrigerantInputs],
                                           const double sec_in[kNumSecondaryInputs],
                                           const double E[kExtendedStateSize], PropsSI_t CPPtr, void* lib_handle);

// Mode-2 rates with the total-mass row in place of the two-phase zone's mass row.
void conserving_two_zone_rates(double dxdt[kNumStates], const double x[kNumStates],
                                           const double ref_in[kNumRefrigerantInputs],
                                           const double E[kExtendedStateSize], PropsSI_t CPPtr, void* lib_handle);

// Subcooled length that keeps the inventory when two zones become three; writes the fitted length and
// the fully condensed void fraction the three zones start from.
double conserving_subcooled_reopening(const double x[kNumStates], const double ref_in[kNumRefrigerantInputs],
                                           const double sec_in[kNumSecondaryInputs], PropsSI_t CPPtr,
                                           void* lib_handle, double* L1_new, double* gamma_new);
