// Refrigerant held in the condenser: the zone volumes at the zone mean densities,
// M = V (rho_1 L1 + rho_2 L2 + rho_3 L3) with L2 = 1 - L1 - L3.
//
// The densities are those of the three-zone property evaluation on the given zone state (L1, P, h3, L3,
// gamma); the two-zone configuration has the same superheated and two-phase densities, and its held
// subcooled length is counted at the subcooled density of h3, so one function serves both.

#include "condenser_model.hpp"

double condenser_refrigerant_mass(const double zone_state[kNumStates], const double ref_in[kNumRefrigerantInputs],
                                     PropsSI_t CPPtr, void* lib_handle) {
    double props[kMode1PropertiesSize];
    evaluacion_propiedades_condensador_modo1(props, zone_state, ref_in, CPPtr, lib_handle);
    const double L1 = zone_state[kL1];
    const double L3 = zone_state[kL3];
    const double L2 = 1.0 - L1 - L3;
    return CondAire.V_tubos * (props[M1_rho_1] * L1 + props[M1_rho_2] * L2 + props[M1_rho_3] * L3);
}
