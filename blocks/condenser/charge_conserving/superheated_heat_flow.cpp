// Zone-1 heat flow with the inflow as the refrigerant's capacity rate.
//
// The superheated zone carries what enters it: its heat flow by the effectiveness-NTU relation takes
// m_in cp_1 as the refrigerant's capacity rate, and its refrigerant-side balance is m_in (h_in - h_g12).
// Rewrites Q1 and Q1_ref of an extended state evaluated for the superheated length L1, and the
// secondary temperatures that follow from Q1 (the zone-1 share and the mixed outlet in the crossflow
// arrangement, the last pass and the outlet in the plate arrangement); every other element is kept.

#include <cmath>
#include <cstring>

#include "condenser_model.hpp"
#include "twophase.hpp"

void superheated_heat_flow_of_inflow(double E[kExtendedStateSize], const double x[kNumStates],
                                    const double ref_in[kNumRefrigerantInputs],
                                    const double sec_in[kNumSecondaryInputs], PropsSI_t CPPtr, void* lib_handle,
                                    double L1, double mode) {
    (void)lib_handle;
    const double modo = std::trunc(mode);
    if (!(modo == 1.0 || modo == 2.0)) return;
    const char* tipo = CondAire.tipo_intercambiador;
    const bool crossflow = std::strcmp(tipo, kExchangerCrossflow) == 0;
    const bool plate = !crossflow && std::strcmp(tipo, kExchangerPlate) == 0;
    if (!crossflow && !plate) return;

    const double P = x[kP];
    const double m_in = ref_in[kMIn];
    const double h_in = ref_in[kHIn];
    const double P_in = ref_in[kPIn];
    const double T_sec_in = sec_in[kTSecIn];
    const double m_sec = sec_in[kMSec];
    const double A = CondAire.A_tubos;

    const double P_out = (P + P) - P_in;
    const double P_12 = P_in - L1 * (P_in - P_out);
    const double h_g12 = CPPtr("H", "P", P_12, "Q", 1.0, refr);
    const double cp_s = CPPtr("C", "P", sec_in[kPSec], "T", T_sec_in, secflux);
    const double cp_1 = CPPtr("C", "P", (P_12 + P_in) * 0.5, "H", (h_g12 + h_in) * 0.5, refr);

    if (crossflow) {
        const double T_in = CPPtr("T", "P", P_in, "H", h_in, refr);
        const double Q1 = metodo_NTU(tipo, A * L1, CondAire.alfa1, m_sec * L1, cp_s, m_in, cp_1, T_in, T_sec_in);
        const double T_sec_a = (L1 == 0.0) ? T_sec_in : T_sec_in + Q1 / ((m_sec * L1) * cp_s);
        // The outlet mixes the zone shares by length: only the zone-1 share changes.
        E[ES_T_sec_out] += L1 * (T_sec_a - E[ES_T_sec_a]);
        if (modo == 2.0) E[ES_T_sec_c] = E[ES_T_sec_out];
        E[ES_T_sec_a] = T_sec_a;
        E[ES_Q1] = Q1;
    } else {
        // Zone 1 is the last pass of the secondary flow, entering at T_sec_b.
        const double T_1 = CPPtr("T", "P", P, "H", h_in, refr);
        const double T_sec_b = E[ES_T_sec_b];
        const double Q1 = metodo_NTU(tipo, A * L1, CondAire.alfa1, m_sec, cp_s, m_in, cp_1, T_1, T_sec_b);
        const double T_sec_out = T_sec_b + Q1 / (m_sec * cp_s);
        E[ES_T_sec_c] = T_sec_out;
        E[ES_T_sec_out] = T_sec_out;
        E[ES_Q1] = Q1;
    }
    E[ES_Q1_ref] = m_in * (h_in - h_g12);
}
