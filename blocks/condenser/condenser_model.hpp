// Model functions of the moving-boundary condenser.
//
// Each is a plain function on doubles and caller-provided arrays; the property function and the library
// handle travel as two explicit arguments and are handed on to every function that queries properties.
// The functions read the module-wide records of condenser_records.hpp.
#pragma once

#include "condenser_records.hpp"
#include "property_library.hpp"

// Zone properties of the three-zone configuration for the zone state (L1, P, h3, L3, gamma).
void evaluacion_propiedades_condensador_modo1(double props[kMode1PropertiesSize], const double zone_state[kNumStates],
                                              const double ref_in[kNumRefrigerantInputs], PropsSI_t CPPtr,
                                              void* lib_handle);

// Time derivatives of the five states in mode 1.  L1 and gamma are taken from elements 18 and 19 of the
// output-port-0 buffer E, not from the state vector.
void modelo_condensador_modo1(double dxdt[kNumStates], const double x[kNumStates],
                              const double ref_in[kNumRefrigerantInputs], const double E[kExtendedStateSize],
                              PropsSI_t CPPtr, void* lib_handle);

// Zone properties of the two-zone configuration, evaluated on the state vector itself.
void evaluacion_propiedades_condensador_modo2(double props[kMode2PropertiesSize], const double zone_state[kNumStates],
                                              const double ref_in[kNumRefrigerantInputs], PropsSI_t CPPtr,
                                              void* lib_handle);

// Time derivatives of the five states in mode 2.
void modelo_condensador_modo2(double dxdt[kNumStates], const double x[kNumStates],
                              const double ref_in[kNumRefrigerantInputs], const double E[kExtendedStateSize],
                              PropsSI_t CPPtr, void* lib_handle);

// ExtendedState for the superheated length L1 in the given mode: writes elements 0-16 and puts the
// outlet pressure into element 18; element 17 is not written.
void extension_estado_condensador(double E[kExtendedStateSize], const double x[kNumStates],
                                  const double ref_in[kNumRefrigerantInputs], const double sec_in[kNumSecondaryInputs],
                                  PropsSI_t CPPtr, void* lib_handle, double L1, double mode);

// Wrapper used by the output step: builds [m, m, h_in, P_in] from the refrigerant triple [m, h_in, P_in],
// evaluates with the current value of *mode and copies elements 0-16 and 18 into E (17 untouched).
void evaluacion_L1_condens(double E[kExtendedStateSize], const double x[kNumStates], const double ref_in3[3],
                           const double sec_in[kNumSecondaryInputs], const double* mode, PropsSI_t CPPtr,
                           void* lib_handle, double L1);

// Superheated length that balances zone 1 (false position from L0 and 0.01); -1.0 when the fit does not
// converge within its iteration limit.
double metodo_ajuste_L1_condens(const double x[kNumStates], const double ref_in3[3],
                                const double sec_in[kNumSecondaryInputs], PropsSI_t CPPtr, void* lib_handle,
                                double L0);

// Mode to keep after an update step: 1.0, 2.0, the mode passed in, or 0.0 for an unknown mode.  On a
// switch from mode 2 to mode 1 may set x_live[L3] to Lmin and *reopen_flag to 1.0.
double seleccion_modo_condensador(const double x_saved[kNumStates], const double dxdt_saved[kNumStates],
                                  double x_live[kNumStates], const double ref_prev[kNumRefrigerantInputs],
                                  const double E_saved[kSavedExtendedStateSize], double* reopen_flag,
                                  PropsSI_t CPPtr, void* lib_handle, double mode);

// ---- the block's own (Condenser.cpp) ----

// The zone state the output step evaluates, for the states x (kNumStates of them, kNumConservingStates
// keeping the inventory) in *mode with the given inputs: in mode 1 the superheated length fitted afresh
// from x[L1] and the full-condensation void fraction, in mode 2 the states themselves; keeping the
// inventory the state L1 in both modes, zone 1 balanced with the inflow and its mean enthalpy the state
// h1.  E receives the extended state as the output step computes it (element 17 untouched, the outlet
// pressure in element 18).  Returns false, computing nothing, for a mode other than 1 or 2.  A failed fit
// gives *L_used = -1.
bool condenser_output_zone_state(const double* x, const double* mode, const double ref_in[kNumRefrigerantInputs],
                                 const double sec_in[kNumSecondaryInputs], PropsSI_t props, void* lib,
                                 double E[kExtendedStateSize], double* L_used, double* gamma_used);

// ---- the charge-conserving formulation (Condenser_charge_conserving), the project's own addition ----
#include "charge_conserving/charge_conserving.hpp"
