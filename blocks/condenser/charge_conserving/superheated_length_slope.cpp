// Rate at which the fitted superheated length moves with the condenser pressure, dL1/dP at fixed inputs.
//
// The fit balances zone 1 with the inflow: F(L, P) = Q_NTU(L, P) - m_in (h_in - h_g(P_12)) = 0, the
// zone's specific heat and the saturated-vapour enthalpy taken at the end of the zone of length L as the
// fit takes them.  dL1/dP = -F_P / F_L, both by central differences (10 Pa and 1e-5 of the length) at the
// fitted length: the fit itself stops at a single-precision residual, too coarse to difference directly.

#include "condenser_model.hpp"
#include "twophase.hpp"

double superheated_length_pressure_slope(const double x[kNumStates], const double ref_in3[3],
                                       const double sec_in[kNumSecondaryInputs], PropsSI_t CPPtr, void* lib_handle,
                                       double L1) {
    (void)lib_handle;
    const double m = ref_in3[kMMean3];
    const double h_in = ref_in3[kHIn3];
    const double P_in_held = ref_in3[kPIn3];
    const double T_sec_in = sec_in[kTSecIn];
    const double m_sec = sec_in[kMSec];
    const char* tipo = CondAire.tipo_intercambiador;
    const double A = CondAire.A_tubos;
    const double alfa1 = CondAire.alfa1;

    const double T_in_held = CPPtr("T", "P", P_in_held, "H", h_in, refr);
    const double cp_s = CPPtr("C", "P", sec_in[kPSec], "T", T_sec_in, secflux);

    // With the inlet pressure at the mean pressure, the inlet moves with P as well.
    auto residual = [&](double L, double P) {
        const double P_in = inlet_pressure_mean ? P : P_in_held;
        const double T_in = inlet_pressure_mean ? CPPtr("T", "P", P_in, "H", h_in, refr) : T_in_held;
        const double P_out = 2.0 * P - P_in;
        const double P_12 = P_in - L * (P_in - P_out);
        const double h_g = CPPtr("H", "P", P_12, "Q", 1.0, refr);
        const double cp_1 = CPPtr("C", "P", 0.5 * (P_12 + P_in), "H", 0.5 * (h_g + h_in), refr);
        return metodo_NTU(tipo, A * L, alfa1, m_sec * L, cp_s, m, cp_1, T_in, T_sec_in) - m * (h_in - h_g);
    };
    const double P = x[kP];
    const double dP = 10.0;
    const double dL = 1e-5 * L1;
    const double F_P = (residual(L1, P + dP) - residual(L1, P - dP)) / (2.0 * dP);
    const double F_L = (residual(L1 + dL, P) - residual(L1 - dL, P)) / (2.0 * dL);
    return -F_P / F_L;
}
