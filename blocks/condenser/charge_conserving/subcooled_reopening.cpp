// Subcooled length at which a two-zone condenser reopens its subcooled zone without gaining or losing
// refrigerant.
//
// On the return to three zones the two-phase zone condenses completely (mean quality 1/2); the liquid it
// held beyond that becomes the subcooled zone.  L1, P, h1 and h3 are states and stay; the length L3' is
// the one at which the three-zone inventory M_3z(L3') equals the two-zone inventory M_2z of the state x,
// found by Newton steps from the linear estimate
//   L3' = L3 + L2 (rho_2(gamma) - rho_2,full) / (rho_3 - rho_2,full).
// Returns not-a-number when the inventory is not a number or the steps do not settle to 1e-12 of it.

#include <cmath>

#include "condenser_model.hpp"

double conserving_subcooled_reopening(const double x[kNumConservingStates], double P_in, PropsSI_t CPPtr,
                                      void* lib_handle) {
    ConservingZones two, three;
    conserving_zones(x, 2.0, P_in, CPPtr, lib_handle, &two);
    conserving_zones(x, 1.0, P_in, CPPtr, lib_handle, &three);
    const double M_target = two.M[0] + two.M[1] + two.M[2];

    double y[kNumConservingStates];
    for (int i = 0; i < kNumConservingStates; ++i) y[i] = x[i];
    auto mass = [&](double L3) {
        y[kL3] = L3;
        return conserving_mass(y, 1.0, P_in, CPPtr, lib_handle);
    };

    double L3 = x[kL3] + two.L[1] * (two.rho[1] - three.rho[1]) / (three.rho[2] - three.rho[1]);
    const double dL = 1e-6;
    for (int n = 0; n < 20; ++n) {
        const double r = mass(L3) - M_target;
        if (!std::isfinite(r)) return std::nan("");
        const double step = r / ((mass(L3 + dL) - mass(L3 - dL)) / (2.0 * dL));
        L3 -= step;
        if (std::fabs(step) <= 1e-13) break;
    }
    // Settled when what is left of the difference is rounding.
    return std::fabs(mass(L3) - M_target) <= 1e-12 * M_target ? L3 : std::nan("");
}
