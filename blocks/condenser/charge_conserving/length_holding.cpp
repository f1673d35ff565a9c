// Subcooled length at which the condenser holds a given refrigerant inventory: the hand-over of a switch.
//
// A switch changes what the two-phase zone and the subcooled zone hold at the same states: on 2 -> 1 the
// two-phase zone returns to complete condensation (mean quality 1/2) and the liquid it held beyond that
// becomes the subcooled zone; on 1 -> 2 the subcooled liquid is held as saturated liquid.  Every other
// state stays, and the subcooled length L3' is the one at which the new configuration holds what the old
// one held, M_new(L3') = M_target, found by Newton steps (the slope by central differences, 1e-6 of
// length) from the start L0.  Returns not-a-number when the inventory is not a number or the steps do
// not settle to 1e-12 of it.

#include <cmath>

#include "condenser_model.hpp"

double conserving_length_holding(const double x[kNumConservingStates], double mode, double P_in, double M_target,
                                 double L0, PropsSI_t CPPtr, void* lib_handle) {
    double y[kNumConservingStates];
    for (int i = 0; i < kNumConservingStates; ++i) y[i] = x[i];
    auto mass = [&](double L3) {
        y[kL3] = L3;
        return conserving_mass(y, mode, P_in, CPPtr, lib_handle);
    };
    double L3 = L0;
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
