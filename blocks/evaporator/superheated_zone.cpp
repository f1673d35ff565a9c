// Zone 2 of the evaporator: superheated vapour between the saturated-vapour boundary and the outlet, at
// the mean enthalpy (h_v + h_out)/2 and the evaporator pressure.
#include "evaporator_model.hpp"

namespace evaporator {

SuperheatedZone superheated_zone(const Fluids& f, const Saturation& s, double h_out) {
    const char* r = f.refrigerant;
    SuperheatedZone z;
    z.h = 0.5 * (s.h_v + h_out);
    z.rho = f.props("D", "P", s.P, "H", z.h, r);
    z.cp = f.props("C", "P", s.P, "H", z.h, r);
    // d rho / dP with h_out fixed: the mean enthalpy moves with h_v.
    const double Pm = s.P - s.dP, Pp = s.P + s.dP;
    z.rho_P = (f.props("D", "P", Pp, "H", 0.5 * (s.h_v_plus + h_out), r) -
               f.props("D", "P", Pm, "H", 0.5 * (s.h_v_minus + h_out), r)) /
              (Pp - Pm);
    // d rho / d h_out = (1/2) d rho / d h_mean.
    const double dh = kRelativePressureStep * z.h;
    const double hm = z.h - dh, hp = z.h + dh;
    z.rho_h = 0.5 * (f.props("D", "P", s.P, "H", hp, r) - f.props("D", "P", s.P, "H", hm, r)) / (hp - hm);
    z.e = z.rho * z.h;
    z.e_P = z.rho_P * z.h + z.rho * 0.5 * s.h_v_P;
    z.e_h = z.rho_h * z.h + z.rho * 0.5;
    return z;
}

}  // namespace evaporator
