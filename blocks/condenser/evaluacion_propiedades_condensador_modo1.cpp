// Zone properties of the three-zone condenser (superheated, two-phase, subcooled).
//
// Boundary pressures, saturation properties and the superheated-zone density as in zone_properties.hpp.
// The two-phase zone's mean density and enthalpy follow the homogeneous mixture at the quality that the
// Thom relation gives for the zone's void fraction; the Thom void fraction of a zone that condenses
// completely, and its pressure sensitivity, are evaluated at the mean pressure.

#include "condenser_model.hpp"
#include "twophase.hpp"
#include "zone_properties.hpp"

void evaluacion_propiedades_condensador_modo1(double props[kMode1PropertiesSize], const double zone_state[kNumStates],
                                              const double ref_in[kNumRefrigerantInputs], PropsSI_t CPPtr,
                                              void* lib_handle) {
    const double P = zone_state[kP];
    const double h3 = zone_state[kH3];
    const double gamma = zone_state[kGamma];
    const double h_in = ref_in[kHIn];
    const double P_in = ref_in[kPIn];

    const BoundaryPressures p = boundary_pressures(P, P_in, zone_state[kL1], zone_state[kL3]);
    const BoundarySaturation s = boundary_saturation(p, CPPtr);

    // Thom void fraction of a two-phase zone running from the inlet quality down to saturated liquid,
    // at the mean pressure, and its change over +1 Pa at fixed mean quality.
    const double x_in = titulo_vapor_refrigerante(refr, CPPtr, lib_handle, P_in, h_in);
    const double x_m = 0.5 * (0.0 + x_in);
    const double gamma_Th = Thom(refr, CPPtr, lib_handle, P, x_m);
    const double dgamma_Th = Thom(refr, CPPtr, lib_handle, 1.0 + P, x_m) - gamma_Th;

    const double x_gamma = Thom_inversa(refr, CPPtr, lib_handle, P, gamma);
    const TwoPhaseZone z2 = two_phase_zone(s, x_gamma, gamma);
    const SuperheatedZone z1 = superheated_zone(s.h_v, h_in, p.P_12, P_in, CPPtr);

    // Subcooled zone between the saturated-liquid boundary and the outlet, at the state enthalpy h3.
    const double P3_mean = 0.5 * (p.P_23 + p.P_out);
    const double rho_3 = CPPtr("D", "P", P3_mean, "H", h3, refr);
    const double rho_3_h = CPPtr("D", "P", P3_mean, "H", 1.0 + h3, refr) - rho_3;

    props[M1_h_l] = s.h_l;
    props[M1_h_v] = s.h_v;
    props[M1_dh_v] = s.dh_v;
    props[M1_h_2] = z2.h_2;
    props[M1_h_2_P] = z2.h_2_P;
    props[M1_h_2_gamma] = z2.h_2_gamma;
    props[M1_gamma_Th] = gamma_Th;
    props[M1_dgamma_Th] = dgamma_Th;
    props[M1_rho_1] = z1.rho_1;
    props[M1_rho_1_P] = z1.rho_1_P;
    props[M1_rho_1_h] = z1.rho_1_h;
    props[M1_rho_2] = z2.rho_2;
    props[M1_rho_2_P] = z2.rho_2_P;
    props[M1_rho_2_gamma] = z2.rho_2_gamma;
    props[M1_rho_3] = rho_3;
    props[M1_rho_3_h] = rho_3_h;
}
