// Switching between the three-zone (mode 1) and the two-zone (mode 2) condenser configuration.
//
// Three zones become two when the subcooled zone is shorter than the minimum length and still
// shrinking.  Two zones become three when the mean void fraction of the two-phase zone has fallen below
// its value for complete condensation by more than a threshold, weighted by the two-phase length, and is
// still falling: liquid accumulates and a subcooled zone forms, reopened at the minimum length.  Every
// comparison is false when an operand is not a number, so such a state never switches.

#include <cmath>

#include "condenser_model.hpp"
#include "twophase.hpp"

double seleccion_modo_condensador(const double x_saved[kNumStates], const double dxdt_saved[kNumStates],
                                  double x_live[kNumStates], const double ref_prev[kNumRefrigerantInputs],
                                  const double E_saved[kSavedExtendedStateSize], double* reopen_flag,
                                  PropsSI_t CPPtr, void* lib_handle, double mode) {
    const double k = std::trunc(mode);
    double result = mode;

    if (k == 1.0) {
        if (Param_sim.Lmin > x_saved[kL3] && 0.0 > dxdt_saved[kL3]) result = 2.0;
    } else if (k == 2.0) {
        const double x_in = titulo_vapor_refrigerante(refr, CPPtr, lib_handle, ref_prev[kPIn], ref_prev[kHIn]);
        const double gamma_full = Thom(refr, CPPtr, lib_handle, x_saved[kP], (0.0 + x_in) * 0.5);
        const double d = E_saved[ES_L2] * (gamma_full - x_saved[kGamma]);
        if (d > Param_sim.Lmin_gamma && 0.0 > dxdt_saved[kGamma]) {
            if (Param_sim.Lmin >= x_live[kL3]) {
                x_live[kL3] = Param_sim.Lmin;
                *reopen_flag = 1.0;
            }
            result = 1.0;
        }
    } else {
        result = 0.0;
    }
    return result;
}
