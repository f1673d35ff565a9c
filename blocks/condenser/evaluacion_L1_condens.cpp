// Output-step evaluation of the condenser's extended state for a given superheated length.
//
// The output step hands the refrigerant input as the triple [m, h_in, P_in], m being already the mean of
// the inlet and outlet flows; the evaluation wants the four inputs [m_in, m_out, h_in, P_in], so both
// flows are given as m.  Elements 0-16 and 18 (the outlet pressure) of the evaluation reach the caller's
// record; element 17 of that record is left as it is.

#include <limits>

#include "condenser_model.hpp"

void evaluacion_L1_condens(double E[kExtendedStateSize], const double x[kNumStates], const double ref_in3[3],
                           const double sec_in[kNumSecondaryInputs], const double* mode, PropsSI_t CPPtr,
                           void* lib_handle, double L1) {
    const double ref_in[kNumRefrigerantInputs] = {ref_in3[kMMean3], ref_in3[kMMean3], ref_in3[kHIn3],
                                                  ref_in3[kPIn3]};
    double result[kExtendedStateSize];
    for (double& v : result) v = std::numeric_limits<double>::quiet_NaN();
    extension_estado_condensador(result, x, ref_in, sec_in, CPPtr, lib_handle, L1, *mode);
    for (int k = 0; k <= ES_Q2_ref; ++k) E[k] = result[k];
    E[ES_L1_used] = result[ES_L1_used];
}
