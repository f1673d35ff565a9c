// Zone properties of the two-zone condenser (superheated vapour, then two-phase mixture to the outlet).
//
// Evaluated on the state vector itself: L1 and gamma are integrated states in this configuration.  The
// boundary pressures, the saturation queries and the zone-1 density follow the three-zone evaluation;
// there is no inlet quality, no Thom void fraction and no subcooled-zone density.

#include "condenser_model.hpp"
#include "twophase.hpp"

void evaluacion_propiedades_condensador_modo2(double props[kMode2PropertiesSize], const double zone_state[kNumStates],
                                              const double ref_in[kNumRefrigerantInputs], PropsSI_t CPPtr,
                                              void* lib_handle) {
    const double L1 = zone_state[kL1];
    const double P = zone_state[kP];
    const double L3 = zone_state[kL3];
    const double gamma = zone_state[kGamma];
    const double h_in = ref_in[kHIn];
    const double P_in = ref_in[kPIn];

    // Pressure profile along the tube.
    const double P_out = 2.0 * P - P_in;
    const double P_12 = P_in - L1 * (P_in - P_out);
    const double P_23 = P_out + L3 * (P_in - P_out);

    // Saturation properties at the zone boundaries and their +1 Pa differences.
    const double rho_l = CPPtr("D", "P", P_23, "Q", 0.0, refr);
    const double rho_v = CPPtr("D", "P", P_12, "Q", 1.0, refr);
    const double drho_l = CPPtr("D", "P", 1.0 + P_23, "Q", 0.0, refr) - rho_l;
    const double drho_v = CPPtr("D", "P", 1.0 + P_12, "Q", 1.0, refr) - rho_v;
    const double h_l = CPPtr("H", "P", P_23, "Q", 0.0, refr);
    const double h_v = CPPtr("H", "P", P_12, "Q", 1.0, refr);
    const double dh_l = CPPtr("H", "P", 1.0 + P_23, "Q", 0.0, refr) - h_l;
    const double dh_v = CPPtr("H", "P", 1.0 + P_12, "Q", 1.0, refr) - h_v;
    const double mu_l = CPPtr("V", "P", P_23, "Q", 0.0, refr);
    const double mu_v = CPPtr("V", "P", P_12, "Q", 1.0, refr);
    const double dmu_l = CPPtr("V", "P", 1.0 + P_23, "Q", 0.0, refr) - mu_l;
    const double dmu_v = CPPtr("V", "P", 1.0 + P_12, "Q", 1.0, refr) - mu_v;

    // Two-phase zone: homogeneous mixture at the quality of the void-fraction state.
    const double x_gamma = Thom_inversa(refr, CPPtr, lib_handle, P, gamma);
    const double rho_2 = 1.0 / ((1.0 - x_gamma) / rho_l + x_gamma / rho_v);
    double s[5];
    derivadas_densidad(s, gamma, rho_l, rho_v, mu_l, mu_v);
    const double rho_2_P = s[0] * drho_l + s[1] * drho_v + s[2] * dmu_l + s[3] * dmu_v;
    const double rho_2_gamma = s[4];
    const double h_2 = (1.0 - x_gamma) * h_l + x_gamma * h_v;
    double t[7];
    derivadas_entalpia(t, gamma, rho_l, rho_v, mu_l, mu_v, h_l, h_v);
    const double h_2_P = t[0] * drho_l + t[1] * drho_v + t[2] * dmu_l + t[3] * dmu_v + t[4] * dh_l + t[5] * dh_v;
    const double h_2_gamma = t[6];

    // Superheated zone; this mean enthalpy serves only for the zone density.
    const double h1_mean = 0.5 * (h_v + h_in);
    const double P1_mean = 0.5 * (P_12 + P_in);
    const double rho_1 = CPPtr("D", "P", P1_mean, "H", h1_mean, refr);
    const double rho_1_P = CPPtr("D", "P", P1_mean + 1.0, "H", h1_mean, refr) - rho_1;
    const double rho_1_h = CPPtr("D", "P", P1_mean, "H", 1.0 + h1_mean, refr) - rho_1;

    props[M2_h_l] = h_l;
    props[M2_h_v] = h_v;
    props[M2_dh_v] = dh_v;
    props[M2_h_2] = h_2;
    props[M2_h_2_P] = h_2_P;
    props[M2_h_2_gamma] = h_2_gamma;
    props[M2_rho_1] = rho_1;
    props[M2_rho_1_P] = rho_1_P;
    props[M2_rho_1_h] = rho_1_h;
    props[M2_rho_2] = rho_2;
    props[M2_rho_2_P] = rho_2_P;
    props[M2_rho_2_gamma] = rho_2_gamma;
}
