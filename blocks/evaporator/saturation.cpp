// Saturated liquid and vapour of the refrigerant at one pressure, with their slopes along the saturation
// line (central differences over a relative pressure step).
#include "evaporator_model.hpp"

namespace evaporator {

Saturation saturation_at(const Fluids& f, double P) {
    const char* r = f.refrigerant;
    Saturation s;
    s.P = P;
    s.dP = kRelativePressureStep * P;
    s.T_sat = f.props("T", "P", P, "Q", 1.0, r);
    s.rho_l = f.props("D", "P", P, "Q", 0.0, r);
    s.rho_v = f.props("D", "P", P, "Q", 1.0, r);
    s.h_l = f.props("H", "P", P, "Q", 0.0, r);
    s.h_v = f.props("H", "P", P, "Q", 1.0, r);
    s.mu_l = f.props("V", "P", P, "Q", 0.0, r);
    s.mu_v = f.props("V", "P", P, "Q", 1.0, r);
    const double Pm = P - s.dP, Pp = P + s.dP, two_dP = Pp - Pm;
    s.rho_l_P = (f.props("D", "P", Pp, "Q", 0.0, r) - f.props("D", "P", Pm, "Q", 0.0, r)) / two_dP;
    s.rho_v_P = (f.props("D", "P", Pp, "Q", 1.0, r) - f.props("D", "P", Pm, "Q", 1.0, r)) / two_dP;
    s.h_l_P = (f.props("H", "P", Pp, "Q", 0.0, r) - f.props("H", "P", Pm, "Q", 0.0, r)) / two_dP;
    s.h_v_minus = f.props("H", "P", Pm, "Q", 1.0, r);
    s.h_v_plus = f.props("H", "P", Pp, "Q", 1.0, r);
    s.h_v_P = (s.h_v_plus - s.h_v_minus) / two_dP;
    return s;
}

}  // namespace evaporator
