// Zone 1 of the evaporator: the two-phase mixture at mean void fraction gamma, the phases weighted by
// the volume they fill.
#include "evaporator_model.hpp"

namespace evaporator {

TwoPhaseZone two_phase_zone(const Saturation& s, double gamma) {
    TwoPhaseZone z;
    const double el = s.rho_l * s.h_l, ev = s.rho_v * s.h_v;
    z.rho = gamma * s.rho_v + (1.0 - gamma) * s.rho_l;
    z.e = gamma * ev + (1.0 - gamma) * el;
    z.h = z.e / z.rho;
    z.rho_P = gamma * s.rho_v_P + (1.0 - gamma) * s.rho_l_P;
    z.rho_gamma = s.rho_v - s.rho_l;
    z.e_P = gamma * (s.rho_v_P * s.h_v + s.rho_v * s.h_v_P) + (1.0 - gamma) * (s.rho_l_P * s.h_l + s.rho_l * s.h_l_P);
    z.e_gamma = ev - el;
    return z;
}

}  // namespace evaporator
