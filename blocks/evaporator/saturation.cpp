// Saturated liquid and vapour of the refrigerant at one pressure, with their exact slopes along the
// saturation line.
//
// Clausius-Clapeyron gives the slope of the saturation temperature,
//   dT_s/dP = T_s (1/rho_v - 1/rho_l) / (h_v - h_l),
// and each phase moves along the line as a single-phase state moved by dP and dT_s:
//   d rho/dP = rho kappa_T - rho beta dT_s/dP,     dh/dP = (1 - T_s beta)/rho + c_p dT_s/dP,
// with the phase's isothermal compressibility kappa_T, isobaric expansion coefficient beta and specific
// heat c_p at saturation (state outputs of the property library, as cheap as a density).
#include "evaporator_model.hpp"

namespace evaporator {

namespace {

struct PhaseSlopes {
    double rho_P, h_P;
};

PhaseSlopes phase_slopes(const Fluids& f, double P, double q, double rho, double T_s, double dT_dP) {
    const char* r = f.refrigerant;
    const double kappa = f.props("isothermal_compressibility", "P", P, "Q", q, r);
    const double beta = f.props("isobaric_expansion_coefficient", "P", P, "Q", q, r);
    const double cp = f.props("C", "P", P, "Q", q, r);
    return {rho * kappa - rho * beta * dT_dP, (1.0 - T_s * beta) / rho + cp * dT_dP};
}

}  // namespace

Saturation saturation_at(const Fluids& f, double P) {
    const char* r = f.refrigerant;
    Saturation s;
    s.P = P;
    s.T_sat = f.props("T", "P", P, "Q", 1.0, r);
    s.rho_l = f.props("D", "P", P, "Q", 0.0, r);
    s.rho_v = f.props("D", "P", P, "Q", 1.0, r);
    s.h_l = f.props("H", "P", P, "Q", 0.0, r);
    s.h_v = f.props("H", "P", P, "Q", 1.0, r);
    s.mu_l = f.props("V", "P", P, "Q", 0.0, r);
    s.mu_v = f.props("V", "P", P, "Q", 1.0, r);
    s.T_sat_P = s.T_sat * (1.0 / s.rho_v - 1.0 / s.rho_l) / (s.h_v - s.h_l);
    const PhaseSlopes l = phase_slopes(f, P, 0.0, s.rho_l, s.T_sat, s.T_sat_P);
    const PhaseSlopes v = phase_slopes(f, P, 1.0, s.rho_v, s.T_sat, s.T_sat_P);
    s.rho_l_P = l.rho_P;
    s.h_l_P = l.h_P;
    s.rho_v_P = v.rho_P;
    s.h_v_P = v.h_P;
    return s;
}

}  // namespace evaporator
