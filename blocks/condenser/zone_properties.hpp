// Pieces shared by the zone-property evaluations of both configurations.
//
// The pressure falls linearly along the tube from P_in to the outlet pressure 2 P - P_in; the saturated
// liquid is taken at the zone 2/3 boundary and the saturated vapour at the zone 1/2 boundary.  Pressure
// and enthalpy sensitivities are forward differences over exactly +1 Pa or +1 J/kg, the raw difference
// standing for the derivative per unit.  Each helper makes its property queries in the order written.
#pragma once

#include "condenser_records.hpp"
#include "property_library.hpp"
#include "twophase.hpp"

struct BoundaryPressures {
    double P_out;  // outlet
    double P_12;   // end of the superheated zone
    double P_23;   // start of the subcooled zone
};

inline BoundaryPressures boundary_pressures(double P, double P_in, double L1, double L3) {
    const double P_out = 2.0 * P - P_in;
    return {P_out, P_in - L1 * (P_in - P_out), P_out + L3 * (P_in - P_out)};
}

// Saturated liquid at P_23 and saturated vapour at P_12, with their +1 Pa differences.
struct BoundarySaturation {
    double rho_l, rho_v, drho_l, drho_v;
    double h_l, h_v, dh_l, dh_v;
    double mu_l, mu_v, dmu_l, dmu_v;
};

inline BoundarySaturation boundary_saturation(const BoundaryPressures& p, PropsSI_t CPPtr) {
    BoundarySaturation s;
    s.rho_l = CPPtr("D", "P", p.P_23, "Q", 0.0, refr);
    s.rho_v = CPPtr("D", "P", p.P_12, "Q", 1.0, refr);
    s.drho_l = CPPtr("D", "P", 1.0 + p.P_23, "Q", 0.0, refr) - s.rho_l;
    s.drho_v = CPPtr("D", "P", 1.0 + p.P_12, "Q", 1.0, refr) - s.rho_v;
    s.h_l = CPPtr("H", "P", p.P_23, "Q", 0.0, refr);
    s.h_v = CPPtr("H", "P", p.P_12, "Q", 1.0, refr);
    s.dh_l = CPPtr("H", "P", 1.0 + p.P_23, "Q", 0.0, refr) - s.h_l;
    s.dh_v = CPPtr("H", "P", 1.0 + p.P_12, "Q", 1.0, refr) - s.h_v;
    s.mu_l = CPPtr("V", "P", p.P_23, "Q", 0.0, refr);
    s.mu_v = CPPtr("V", "P", p.P_12, "Q", 1.0, refr);
    s.dmu_l = CPPtr("V", "P", 1.0 + p.P_23, "Q", 0.0, refr) - s.mu_l;
    s.dmu_v = CPPtr("V", "P", 1.0 + p.P_12, "Q", 1.0, refr) - s.mu_v;
    return s;
}

// Two-phase zone: the homogeneous mixture at the quality x_gamma of its void fraction gamma, with the
// pressure sensitivities at fixed gamma (chain rule over the saturation differences) and the gamma ones.
struct TwoPhaseZone {
    double rho_2, rho_2_P, rho_2_gamma;
    double h_2, h_2_P, h_2_gamma;
};

inline TwoPhaseZone two_phase_zone(const BoundarySaturation& s, double x_gamma, double gamma) {
    TwoPhaseZone z;
    z.rho_2 = 1.0 / ((1.0 - x_gamma) / s.rho_l + x_gamma / s.rho_v);
    double d[5];
    derivadas_densidad(d, gamma, s.rho_l, s.rho_v, s.mu_l, s.mu_v);
    z.rho_2_P = d[0] * s.drho_l + d[1] * s.drho_v + d[2] * s.dmu_l + d[3] * s.dmu_v;
    z.rho_2_gamma = d[4];
    z.h_2 = (1.0 - x_gamma) * s.h_l + x_gamma * s.h_v;
    double t[7];
    derivadas_entalpia(t, gamma, s.rho_l, s.rho_v, s.mu_l, s.mu_v, s.h_l, s.h_v);
    z.h_2_P = t[0] * s.drho_l + t[1] * s.drho_v + t[2] * s.dmu_l + t[3] * s.dmu_v + t[4] * s.dh_l + t[5] * s.dh_v;
    z.h_2_gamma = t[6];
    return z;
}

// Superheated zone between the inlet and the saturated-vapour boundary: density at its mean pressure and
// mean enthalpy, and its +1 Pa and +1 J/kg differences.
struct SuperheatedZone {
    double rho_1, rho_1_P, rho_1_h;
};

inline SuperheatedZone superheated_zone(double h_v, double h_in, double P_12, double P_in, PropsSI_t CPPtr) {
    const double h1_mean = 0.5 * (h_v + h_in);
    const double P1_mean = 0.5 * (P_12 + P_in);
    SuperheatedZone z;
    z.rho_1 = CPPtr("D", "P", P1_mean, "H", h1_mean, refr);
    z.rho_1_P = CPPtr("D", "P", P1_mean + 1.0, "H", h1_mean, refr) - z.rho_1;
    z.rho_1_h = CPPtr("D", "P", P1_mean, "H", 1.0 + h1_mean, refr) - z.rho_1;
    return z;
}
