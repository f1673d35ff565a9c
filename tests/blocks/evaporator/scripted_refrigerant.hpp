// A scripted property function for the evaporator's model functions: saturation properties linear in
// pressure, a superheated vapour whose density and temperature are linear in enthalpy.  The
// compressibility, expansion coefficient and specific heat it gives are those that make the model's
// thermodynamic slopes reproduce these linear laws exactly, so the partials can be checked against their
// closed forms.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>

#include "evaporator_records.hpp"

namespace scripted_evaporator {

inline double T_sat(double P) { return 270.0 + 4e-5 * (P - 3e5); }
inline double h_l(double P) { return 200e3 + 0.15 * (P - 3e5); }
inline double h_v(double P) { return 398e3 + 0.05 * (P - 3e5); }
inline double rho_l(double P) { return 1290.0 - 3e-4 * (P - 3e5); }
inline double rho_v(double P) { return 14.5 + 5e-5 * (P - 3e5); }
inline double mu_l(double) { return 2.7e-4; }
inline double mu_v(double) { return 1.05e-5; }
constexpr double kCpVapour = 900.0;
constexpr double kCpAir = 1006.0;
// Superheated vapour: density falls and temperature rises linearly with the enthalpy above h_v.
inline double rho_ph(double P, double h) { return rho_v(P) - 2e-5 * (h - h_v(P)); }
inline double T_ph(double P, double h) {
    if (h >= h_v(P)) return T_sat(P) + (h - h_v(P)) / kCpVapour;
    return T_sat(P);
}

// The slope of the saturation temperature the model takes from Clausius-Clapeyron.
inline double clapeyron(double P) { return T_sat(P) * (1 / rho_v(P) - 1 / rho_l(P)) / (h_v(P) - h_l(P)); }
constexpr double kRhoV_P = 5e-5, kRhoL_P = -3e-4, kHv_P = 0.05, kHl_P = 0.15, kRhoH = -2e-5;

inline double props(const char* out, const char* n1, double v1, const char* n2, double v2, const char* fluid) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (std::strcmp(fluid, "Air") == 0) return std::strcmp(out, "C") == 0 ? kCpAir : nan;
    if (std::strcmp(n1, "P") != 0) return nan;
    const double P = v1;
    if (std::strcmp(n2, "Q") == 0) {
        const bool vap = v2 == 1.0;
        if (std::strcmp(out, "T") == 0) return T_sat(P);
        if (v2 != 0.0 && !vap) return nan;
        if (std::strcmp(out, "D") == 0) return vap ? rho_v(P) : rho_l(P);
        if (std::strcmp(out, "H") == 0) return vap ? h_v(P) : h_l(P);
        if (std::strcmp(out, "V") == 0) return vap ? mu_v(P) : mu_l(P);
        // No expansion at saturation: the density slope is all compressibility, the enthalpy slope
        // 1/rho + c_p dT_s/dP.
        const double rho = vap ? rho_v(P) : rho_l(P);
        if (std::strcmp(out, "isobaric_expansion_coefficient") == 0) return 0.0;
        if (std::strcmp(out, "isothermal_compressibility") == 0) return (vap ? kRhoV_P : kRhoL_P) / rho;
        if (std::strcmp(out, "C") == 0) return ((vap ? kHv_P : kHl_P) - 1 / rho) / clapeyron(P);
        return nan;
    }
    if (std::strcmp(n2, "H") == 0) {
        const double h = v2;
        if (std::strcmp(out, "D") == 0) return rho_ph(P, h);
        if (std::strcmp(out, "T") == 0) return T_ph(P, h);
        if (std::strcmp(out, "C") == 0) return kCpVapour;
        // (d rho/dh)_P = -rho beta/c_p = kRhoH, (d rho/dP)_h = rho kappa + beta (1 - T beta)/c_p.
        const double rho = rho_ph(P, h), beta = -kRhoH * kCpVapour / rho;
        if (std::strcmp(out, "isobaric_expansion_coefficient") == 0) return beta;
        if (std::strcmp(out, "isothermal_compressibility") == 0)
            return (kRhoV_P - kRhoH * kHv_P - beta * (1 - T_ph(P, h) * beta) / kCpVapour) / rho;
        if (std::strcmp(out, "Q") == 0) return (h - h_l(P)) / (h_v(P) - h_l(P));
    }
    return nan;
}

// An air-cooled exchanger of 2 m2 and 4.6 litres on the scripted refrigerant.
inline evaporator::EvaporatorParams params(const char* type = "CRO_UNMIX_MIX_1") {
    evaporator::EvaporatorParams p;
    p.N_pasos = 2;
    p.N_tubos = 20;
    p.L_tubos = 1.8;
    p.D_tubos = 0.009;
    p.alfa1 = 60.0;
    p.alfa2 = 30.0;
    std::strcpy(p.tipo_intercambiador, type);
    p.area = M_PI * p.N_pasos * p.N_tubos * p.D_tubos * p.L_tubos;
    p.volume = p.area * p.D_tubos / 4.0;
    std::strcpy(p.refrigerant, "Scripted");
    std::strcpy(p.secondary, "Air");
    p.Lmin = 0.02;
    p.band = 0.02;
    p.tau_gamma = 5.0;
    return p;
}

inline evaporator::Fluids fluids(const evaporator::EvaporatorParams& p) { return evaporator::fluids_of(p, &props); }

}  // namespace scripted_evaporator
