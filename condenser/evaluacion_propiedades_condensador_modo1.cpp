// Zone properties of the three-zone condenser (superheated, two-phase, subcooled).
//
// The pressure falls linearly along the tube from P_in to the outlet pressure 2 P - P_in; the saturated
// liquid is taken at the zone 2/3 boundary and the saturated vapour at the zone 1/2 boundary.  Pressure
// and enthalpy sensitivities are forward differences over exactly +1 Pa or +1 J/kg, the raw difference
// standing for the derivative per unit.  The two-phase zone's mean density and enthalpy follow the
// homogeneous mixture at the quality that the Thom relation gives for the zone's void fraction.

#include "condenser_model.hpp"
#include "twophase.hpp"

void evaluacion_propiedades_condensador_modo1(double props[kMode1PropertiesSize], const double zone_state[kNumStates],
                                              const double ref_in[kNumRefrigerantInputs], PropsSI_t CPPtr,
                                              void* lib_handle) {
    const double L1 = zone_state[kL1];
    const double P = zone_state[kP];
    const double h3 = zone_state[kH3];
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

    // Thom void fraction of a two-phase zone running from the inlet quality down to saturated liquid,
    // at the mean pressure, and its change over +1 Pa at fixed mean quality.
    const double x_in = titulo_vapor_refrigerante(refr, CPPtr, lib_handle, P_in, h_in);
    const double x_m = 0.5 * (0.0 + x_in);
    const double gamma_Th = Thom(refr, CPPtr, lib_handle, P, x_m);
    const double dgamma_Th = Thom(refr, CPPtr, lib_handle, 1.0 + P, x_m) - gamma_Th;

    // Two-phase zone: homogeneous mixture at the quality of the void fraction gamma.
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

    // Superheated zone between the inlet and the saturated-vapour boundary.
    const double h1_mean = 0.5 * (h_v + h_in);
    const double P1_mean = 0.5 * (P_12 + P_in);
    const double rho_1 = CPPtr("D", "P", P1_mean, "H", h1_mean, refr);
    const double rho_1_P = CPPtr("D", "P", P1_mean + 1.0, "H", h1_mean, refr) - rho_1;
    const double rho_1_h = CPPtr("D", "P", P1_mean, "H", 1.0 + h1_mean, refr) - rho_1;

    // Subcooled zone between the saturated-liquid boundary and the outlet, at the state enthalpy h3.
    const double P3_mean = 0.5 * (P_23 + P_out);
    const double rho_3 = CPPtr("D", "P", P3_mean, "H", h3, refr);
    const double rho_3_h = CPPtr("D", "P", P3_mean, "H", 1.0 + h3, refr) - rho_3;

    props[M1_h_l] = h_l;
    props[M1_h_v] = h_v;
    props[M1_dh_v] = dh_v;
    props[M1_h_2] = h_2;
    props[M1_h_2_P] = h_2_P;
    props[M1_h_2_gamma] = h_2_gamma;
    props[M1_gamma_Th] = gamma_Th;
    props[M1_dgamma_Th] = dgamma_Th;
    props[M1_rho_1] = rho_1;
    props[M1_rho_1_P] = rho_1_P;
    props[M1_rho_1_h] = rho_1_h;
    props[M1_rho_2] = rho_2;
    props[M1_rho_2_P] = rho_2_P;
    props[M1_rho_2_gamma] = rho_2_gamma;
    props[M1_rho_3] = rho_3;
    props[M1_rho_3_h] = rho_3_h;
}
