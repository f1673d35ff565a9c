// Zone properties of the two-zone condenser (superheated vapour, then two-phase mixture to the outlet).
//
// Evaluated on the state vector itself: L1 and gamma are integrated states in this configuration.  The
// boundary pressures, the saturation queries and the zone-1 density are those of zone_properties.hpp;
// there is no inlet quality, no Thom void fraction and no subcooled-zone density.

#include "condenser_model.hpp"
#include "twophase.hpp"
#include "zone_properties.hpp"

void evaluacion_propiedades_condensador_modo2(double props[kMode2PropertiesSize], const double zone_state[kNumStates],
                                              const double ref_in[kNumRefrigerantInputs], PropsSI_t CPPtr,
                                              void* lib_handle) {
    const double P = zone_state[kP];
    const double gamma = zone_state[kGamma];
    const double h_in = ref_in[kHIn];
    const double P_in = ref_in[kPIn];

    const BoundaryPressures p = boundary_pressures(P, P_in, zone_state[kL1], zone_state[kL3]);
    const BoundarySaturation s = boundary_saturation(p, CPPtr);

    // Two-phase zone at the quality of the void-fraction state.
    const double x_gamma = Thom_inversa(refr, CPPtr, lib_handle, P, gamma);
    const TwoPhaseZone z2 = two_phase_zone(s, x_gamma, gamma);
    // Superheated zone; its mean enthalpy serves only for the zone density here.
    const SuperheatedZone z1 = superheated_zone(s.h_v, h_in, p.P_12, P_in, CPPtr);

    props[M2_h_l] = s.h_l;
    props[M2_h_v] = s.h_v;
    props[M2_dh_v] = s.dh_v;
    props[M2_h_2] = z2.h_2;
    props[M2_h_2_P] = z2.h_2_P;
    props[M2_h_2_gamma] = z2.h_2_gamma;
    props[M2_rho_1] = z1.rho_1;
    props[M2_rho_1_P] = z1.rho_1_P;
    props[M2_rho_1_h] = z1.rho_1_h;
    props[M2_rho_2] = z2.rho_2;
    props[M2_rho_2_P] = z2.rho_2_P;
    props[M2_rho_2_gamma] = z2.rho_2_gamma;
}
