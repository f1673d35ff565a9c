// The Condenser's charge-conserving formulation (dialog field Condenser_charge_conserving = 1).
//
// These functions are the project's own addition beside the condenser's model functions.  The block has
// a sixth state, the superheated zone's mean enthalpy h1, and its inventory is a function of the states
// alone: the zone lengths L1 and L3, the pressure P, the enthalpies h1 and h3 and, in two zones, the void
// fraction gamma (three zones condense completely: mean quality 1/2).  The rates keep every zone's mass
// and energy balance, so the refrigerant held changes by exactly what enters minus what leaves; the
// derivation is in ../README.md.
#pragma once

#include "condenser_records.hpp"
#include "property_library.hpp"

// The zones on a state vector of the conserving formulation: lengths, refrigerant held, enthalpy content
// V L rho h and mean pressure of each zone, and the saturated enthalpies at the zone boundaries.  Zone 3
// is the subcooled zone in three zones and the held liquid of the closed subcooled zone in two
// (saturated liquid at the 2/3 boundary).
struct ConservingZones {
    double L[3];
    double M[3];    // kg
    double H[3];    // J, V L rho h
    double P[3];    // Pa, zone mean pressure
    double rho[3];  // kg/m3
    double h[3];    // J/kg
    double h_v;     // saturated vapour at the zone 1/2 boundary
    double h_l;     // saturated liquid at the zone 2/3 boundary
    double gamma;   // void fraction of the two-phase zone
};

// The inlet pressure the conserving equations take: the input, or with Condenser_inlet_pressure =
// "mean" the pressure state.
inline double conserving_inlet_pressure(const double x[kNumConservingStates], double P_in_input) {
    return inlet_pressure_mean ? x[kP] : P_in_input;
}

// The zones of the states x in `mode` (1 three zones, 2 two zones) with the inlet pressure P_in.
void conserving_zones(const double x[kNumConservingStates], double mode, double P_in, PropsSI_t CPPtr,
                      void* lib_handle, ConservingZones* z);

// Refrigerant held: M1 + M2 + M3.
double conserving_mass(const double x[kNumConservingStates], double mode, double P_in, PropsSI_t CPPtr,
                       void* lib_handle);

// Rates of the six states in `mode`.  E is the extended state of the latest output step (heat flows,
// outlet enthalpy); ref_in the refrigerant inputs [m_in, m_out, h_in, P_in].
void conserving_rates(double dxdt[kNumConservingStates], const double x[kNumConservingStates], double mode,
                      const double ref_in[kNumRefrigerantInputs], const double E[kExtendedStateSize], PropsSI_t CPPtr,
                      void* lib_handle);

// Rewrites Q1, Q1_ref and the secondary temperatures that follow from Q1 with the inflow as zone 1's flow.
void superheated_heat_flow_of_inflow(double E[kExtendedStateSize], const double x[kNumStates],
                                    const double ref_in[kNumRefrigerantInputs],
                                    const double sec_in[kNumSecondaryInputs], PropsSI_t CPPtr, void* lib_handle,
                                    double L1, double mode);

// Subcooled length at which the states x with that length hold M_target in `mode`, by Newton steps from
// L0; not-a-number when no such length is found.
double conserving_length_holding(const double x[kNumConservingStates], double mode, double P_in, double M_target,
                                 double L0, PropsSI_t CPPtr, void* lib_handle);

// Void fraction of a two-phase zone that condenses completely (mean quality 1/2) at the pressure P.
double conserving_full_void_fraction(double P, PropsSI_t CPPtr, void* lib_handle);
