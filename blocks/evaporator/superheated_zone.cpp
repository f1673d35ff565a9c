// Zone 2 of the evaporator: superheated vapour between the saturated-vapour boundary and the outlet, at
// the mean enthalpy h_mean = (h_v + h_out)/2 and the evaporator pressure.
//
// The density's partials at the mean state follow from its compressibility kappa_T, expansion coefficient
// beta, specific heat c_p and temperature T:
//   (d rho/dh)_P = -rho beta / c_p,     (d rho/dP)_h = rho kappa_T + beta (1 - T beta) / c_p,
// and in the states (P, h_out), h_mean moving with h_v(P):
//   rho_P = (d rho/dP)_h + (d rho/dh)_P h_v'/2,     rho_h = (d rho/dh)_P / 2.
#include "evaporator_model.hpp"

namespace evaporator {

SuperheatedZone superheated_zone(const Fluids& f, const Saturation& s, double h_out) {
    const char* r = f.refrigerant;
    SuperheatedZone z;
    z.h = 0.5 * (s.h_v + h_out);
    z.rho = f.props("D", "P", s.P, "H", z.h, r);
    z.cp = f.props("C", "P", s.P, "H", z.h, r);
    const double T = f.props("T", "P", s.P, "H", z.h, r);
    const double kappa = f.props("isothermal_compressibility", "P", s.P, "H", z.h, r);
    const double beta = f.props("isobaric_expansion_coefficient", "P", s.P, "H", z.h, r);
    const double rho_dh = -z.rho * beta / z.cp;
    const double rho_dP = z.rho * kappa + beta * (1.0 - T * beta) / z.cp;
    z.rho_P = rho_dP + rho_dh * 0.5 * s.h_v_P;
    z.rho_h = 0.5 * rho_dh;
    z.e = z.rho * z.h;
    z.e_P = z.rho_P * z.h + z.rho * 0.5 * s.h_v_P;
    z.e_h = z.rho_h * z.h + z.rho * 0.5;
    return z;
}

}  // namespace evaporator
