// Extended state of the moving-boundary condenser: outlet condition, zone heat flows by the
// effectiveness-NTU method, secondary-fluid temperatures and the refrigerant-side zone balances.
//
// The tube runs from the refrigerant inlet (0) to the outlet (1): zone 1 (superheated) spans [0, L1],
// zone 3 (subcooled, mode 1 only) [1 - L3, 1] and zone 2 (two-phase) lies between.  The pressure falls
// linearly from P_in to P_out = 2 P - P_in, and the zone-boundary pressures are read off that line.
//
// Two arrangements of the secondary flow:
//   "CRO_UNMIX_MIX_1"  each zone receives the share m_sec * L of the secondary flow, all at T_sec_in;
//                      the outlet is the length-weighted mixture of the shares.  A zone of zero length
//                      passes no heat and leaves its (empty) share at T_sec_in, so that its 0/0 outlet
//                      temperature cannot spoil the mixed outlet through its zero weight.  In mode 2
//                      the held subcooled length passes no heat and its share leaves at T_sec_in.
//   "PLATE_1_1_CU_1"   the whole secondary flow passes the zones in turn against the refrigerant
//                      (subcooled zone first, superheated zone last).
// Any other type text computes no heat flow: Q1, Q2, Q3 and the secondary temperatures (elements 4, 6,
// 7, 8, 12, 13, 14) are left as not-a-number.  The block refuses such a type when it reads its
// parameters, so this only guards direct callers.

#include <cmath>
#include <cstring>
#include <limits>

#include "condenser_model.hpp"
#include "twophase.hpp"

namespace {

// Outlet temperature of a crossflow zone's secondary share.  A zone of zero length has no share and
// passes no heat: its share stays at the inlet temperature.
double crossflow_share_outlet(double T_sec_in, double Q, double m_sec, double L, double cp_s) {
    if (L == 0.0) return T_sec_in;
    return T_sec_in + Q / ((m_sec * L) * cp_s);
}

}  // namespace

void extension_estado_condensador(double E[kExtendedStateSize], const double x[kNumStates],
                                  const double ref_in[kNumRefrigerantInputs], const double sec_in[kNumSecondaryInputs],
                                  PropsSI_t CPPtr, void* lib_handle, double L1, double mode) {
    const double modo = std::trunc(mode);
    if (!(modo == 1.0 || modo == 2.0)) return;  // only the two configurations are evaluated

    const double P = x[kP];
    const double h3 = x[kH3];
    const double L3 = x[kL3];
    const double gamma = x[kGamma];
    const double m_in = ref_in[kMIn];
    const double m_out = ref_in[kMOut];
    const double h_in = ref_in[kHIn];
    const double P_in = ref_in[kPIn];
    const double T_sec_in = sec_in[kTSecIn];
    const double m_sec = sec_in[kMSec];
    const double P_sec = sec_in[kPSec];

    const double A = CondAire.A_tubos;
    const char* tipo = CondAire.tipo_intercambiador;
    const bool crossflow = std::strcmp(tipo, kExchangerCrossflow) == 0;
    const bool plate = !crossflow && std::strcmp(tipo, kExchangerPlate) == 0;
    // Refrigerant specific heat that makes the two-phase zone's capacity rate unbounded.
    const double cp_two_phase_cross = std::pow(10.0, 12.0);
    const double cp_two_phase_plate_mode1 = std::pow(10.0, 15.0);

    // Pressures along the tube.
    const double P_out = (P + P) - P_in;
    const double P_12 = P_in - L1 * (P_in - P_out);  // end of zone 1
    const double P_23 = P_out + L3 * (P_in - P_out);  // start of zone 3

    const double h_l23 = CPPtr("H", "P", P_23, "Q", 0.0, refr);
    double h_g12 = CPPtr("H", "P", P_12, "Q", 1.0, refr);
    const double cp_s = CPPtr("C", "P", P_sec, "T", T_sec_in, secflux);
    const double h1_mean = (h_g12 + h_in) * 0.5;
    const double cp_1 = CPPtr("C", "P", (P_12 + P_in) * 0.5, "H", h1_mean, refr);
    const double x_in = titulo_vapor_refrigerante(refr, CPPtr, lib_handle, P_in, h_in);
    // Void fraction of a two-phase zone that condenses completely: mean quality x_in / 2.
    const double gamma_full = Thom(refr, CPPtr, lib_handle, P, (x_in + 0.0) * 0.5);

    double h3_mean = 0.0;
    double cp_3 = 0.0;
    double x_out = 0.0;
    if (modo == 1.0) {
        h3_mean = 0.5 * (h3 + h_l23);
        cp_3 = CPPtr("C", "P", 0.5 * (P_23 + P_out), "H", h3_mean, refr);
    } else {
        h3_mean = CPPtr("H", "P", P_out, "Q", 0.0, refr);
        const double x_mean = Thom_inversa(refr, CPPtr, lib_handle, P, gamma);
        x_out = 2.0 * x_mean - x_in;
        if (x_out > 1.0) x_out = 1.0;
        if (x_out < 0.0) x_out = 0.0;
    }

    const double L2 = (1.0 - L1) - L3;
    const double m = (m_in + m_out) * 0.5;

    const double nan = std::numeric_limits<double>::quiet_NaN();
    double Q1 = nan, Q2 = nan, Q3 = nan;
    double T_sec_a = nan, T_sec_b = nan, T_sec_c = nan, T_sec_out = nan;
    double h_out = nan;

    // Two-phase mixture leaving at P_out with quality x_out.
    auto mixture_outlet_enthalpy = [&]() {
        const double h_lo_out = CPPtr("H", "P", P_out, "Q", 0.0, refr);
        const double h_vo_out = CPPtr("H", "P", P_out, "Q", 1.0, refr);
        return (1.0 - x_out) * h_lo_out + x_out * h_vo_out;
    };

    if (modo == 1.0) {
        if (crossflow) {
            const double T_in = CPPtr("T", "P", P_in, "H", h_in, refr);
            Q1 = metodo_NTU(tipo, A * L1, CondAire.alfa1, m_sec * L1, cp_s, m, cp_1, T_in, T_sec_in);
            T_sec_a = crossflow_share_outlet(T_sec_in, Q1, m_sec, L1, cp_s);

            const double T_l23_sat = CPPtr("T", "P", P_23, "Q", 0.0, refr);
            const double T_g12_sat = CPPtr("T", "P", P_12, "Q", 1.0, refr);
            const double T_2 = 0.5 * (T_l23_sat + T_g12_sat);
            Q2 = metodo_NTU(tipo, A * L2, CondAire.alfa2, m_sec * L2, cp_s, m, cp_two_phase_cross, T_2, T_sec_in);
            T_sec_b = crossflow_share_outlet(T_sec_in, Q2, m_sec, L2, cp_s);

            const double T_l23 = CPPtr("T", "P", P_23, "Q", 0.0, refr);
            Q3 = metodo_NTU(tipo, A * L3, CondAire.alfa3, m_sec * L3, cp_s, m, cp_3, T_l23, T_sec_in);
            T_sec_c = crossflow_share_outlet(T_sec_in, Q3, m_sec, L3, cp_s);

            T_sec_out = (L1 * T_sec_a + L2 * T_sec_b) + L3 * T_sec_c;
        } else if (plate) {
            const double T_l = CPPtr("T", "P", P, "Q", 0.0, refr);
            Q3 = metodo_NTU(tipo, A * L3, CondAire.alfa3, m_sec, cp_s, m, cp_3, T_l, T_sec_in);
            T_sec_a = T_sec_in + Q3 / (m_sec * cp_s);

            const double T_m = CPPtr("T", "P", P, "Q", 0.5, refr);
            Q2 = metodo_NTU(tipo, A * L2, CondAire.alfa2, m_sec, cp_s, m, cp_two_phase_plate_mode1, T_m, T_sec_a);
            T_sec_b = T_sec_a + Q2 / (m_sec * cp_s);

            const double T_1 = CPPtr("T", "P", P, "H", h_in, refr);
            Q1 = metodo_NTU(tipo, A * L1, CondAire.alfa1, m_sec, cp_s, m, cp_1, T_1, T_sec_b);
            T_sec_c = T_sec_b + Q1 / (m_sec * cp_s);

            T_sec_out = T_sec_c;
        }
        h_out = h3;
    } else {
        if (crossflow) {
            const double T_in = CPPtr("T", "P", P_in, "H", h_in, refr);
            Q1 = metodo_NTU(tipo, A * L1, CondAire.alfa1, m_sec * L1, cp_s, m, cp_1, T_in, T_sec_in);
            T_sec_a = crossflow_share_outlet(T_sec_in, Q1, m_sec, L1, cp_s);

            h_out = mixture_outlet_enthalpy();

            const double T_outlet = CPPtr("T", "P", P_out, "H", h_out, refr);
            const double T_g12_sat = CPPtr("T", "P", P_12, "Q", 1.0, refr);
            const double T_2 = 0.5 * (T_outlet + T_g12_sat);
            Q2 = metodo_NTU(tipo, A * L2, CondAire.alfa2, m_sec * L2, cp_s, m, cp_two_phase_cross, T_2, T_sec_in);
            T_sec_b = crossflow_share_outlet(T_sec_in, Q2, m_sec, L2, cp_s);

            // The held subcooled length passes no heat in this mode, but its share of the secondary
            // flow still reaches the outlet, at the inlet temperature.  With L3 = 0 this is exactly the
            // two-share mixture.
            Q3 = 0.0;
            T_sec_out = (L1 * T_sec_a + L2 * T_sec_b) + L3 * T_sec_in;
            T_sec_c = T_sec_out;
        } else if (plate) {
            const double T_2 = CPPtr("T", "P", P, "Q", 0.5 * (x_in + x_out), refr);
            Q2 = metodo_NTU(tipo, A * L2, CondAire.alfa2, m_sec, cp_s, m, cp_two_phase_cross, T_2, T_sec_in);
            T_sec_b = T_sec_in + Q2 / (m_sec * cp_s);

            const double T_1 = CPPtr("T", "P", P, "H", h_in, refr);
            Q1 = metodo_NTU(tipo, A * L1, CondAire.alfa1, m_sec, cp_s, m, cp_1, T_1, T_sec_b);
            T_sec_out = T_sec_b + Q1 / (m_sec * cp_s);

            Q3 = 0.0;
            T_sec_a = T_sec_in;
            T_sec_c = T_sec_out;

            h_out = mixture_outlet_enthalpy();
        } else {
            h_out = mixture_outlet_enthalpy();
        }
    }

    // Refrigerant-side balances of zones 1 and 2; h_g12 is asked of the library once more.
    h_g12 = CPPtr("H", "P", P_12, "Q", 1.0, refr);
    const double Q1_ref = m * (h_in - h_g12);
    double Q2_ref;
    if (modo == 1.0) {
        const double h_l23_again = CPPtr("H", "P", P_23, "Q", 0.0, refr);
        Q2_ref = m * (h_g12 - h_l23_again);
    } else {
        Q2_ref = m * (h_g12 - h_out);
    }

    // Outlet condition.
    const double T_sat = CPPtr("T", "P", P_out, "Q", 0.0, refr);
    const double h_lo = CPPtr("H", "P", P_out, "Q", 0.0, refr);
    const double T_out = CPPtr("T", "P", P_out, "H", h_out, refr);
    const double dT_sub = (h_lo > h_out) ? T_sat - T_out : 0.0;
    const double Q_total = m * (h_in - h_out);

    E[ES_h_out] = h_out;
    E[ES_T_out] = T_out;
    E[ES_dT_sub] = dT_sub;
    E[ES_Q_total] = Q_total;
    E[ES_T_sec_out] = T_sec_out;
    E[ES_gamma_full] = gamma_full;
    E[ES_T_sec_a] = T_sec_a;
    E[ES_T_sec_b] = T_sec_b;
    E[ES_T_sec_c] = T_sec_c;
    E[ES_h1_mean] = h1_mean;
    E[ES_h3_mean] = h3_mean;
    E[ES_L2] = L2;
    E[ES_Q1] = Q1;
    E[ES_Q2] = Q2;
    E[ES_Q3] = Q3;
    E[ES_Q1_ref] = Q1_ref;
    E[ES_Q2_ref] = Q2_ref;
    E[ES_L1_used] = P_out;  // the output step moves the outlet pressure to its own element
}
