// Rates of the charge-conserving condenser: every zone's mass and energy balance on the zones of
// zone_inventory.cpp (the derivation is in ../README.md).
//
// With M_i, H_i = M_i h_i and P_i the mass, enthalpy content and mean pressure of zone i as functions of
// the states, and the flows across the moving boundaries relative to them at the boundary's saturated
// enthalpy (h_v at 1/2, h_l at 2/3), the balances are the rows
//   total mass      sum_i dM_i                                  = m_in - m_out
//   zone 1          dH_1 - h_v dM_1 - V L1 dP_1                 = m_in (h_in - h_v) - Q1
//   zone 2          dH_2 - V L2 dP_2 + h_v dM_1 + h_l dM_3      = m_in h_v - m_out h_l - Q2     (three zones)
//   zone 3          dH_3 - h_l dM_3 - V L3 dP_3                 = -m_out (h_out - h_l) - Q3     (three zones)
//   zones 2 and 3   dH_2 + dH_3 - V (L2 dP_2 + L3 dP_3) + h_v dM_1 = m_in h_v - m_out h_out - Q2  (two zones)
// where d is the rate sum_k (d/dx_k) xdot_k over the states; in two zones the two-phase zone feeds the
// outlet and the held liquid of the closed subcooled zone (saturated liquid, no heat) exchanges with it
// only.  The partials are central differences (1e-6 of
// length and of void fraction, 10 Pa, 0.1 J/kg).  The zone-1 mean enthalpy closes zone 1: it relaxes
// towards the mean of the inlet and saturated-vapour enthalpies within the zone's residence time,
//   h1dot = m_in (h_in/2 + h_v/2 - h1) / (V rho_1 max(L1, Lmin)),
// and in two zones h3 (which the held liquid does not read) relaxes towards saturated liquid with the
// rate Kh and L3 is held.  The unknown
// rates are (L1, P, h3, L3) in three zones and (L1, P, gamma) in two.

#include <algorithm>
#include <cmath>

#include "condenser_model.hpp"

namespace {

constexpr double kStep[kNumConservingStates] = {1e-6, 10.0, 0.1, 1e-6, 1e-6, 0.1};  // by state index

// Solves A r = b for n <= 4 by elimination with partial pivoting; A and b are overwritten.
void solve(double A[4][4], double b[4], int n, double r[4]) {
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int i = c + 1; i < n; ++i)
            if (std::fabs(A[i][c]) > std::fabs(A[pivot][c])) pivot = i;
        if (pivot != c) {
            std::swap(b[c], b[pivot]);
            for (int j = 0; j < n; ++j) std::swap(A[c][j], A[pivot][j]);
        }
        for (int i = c + 1; i < n; ++i) {
            const double f = A[i][c] / A[c][c];
            for (int j = c; j < n; ++j) A[i][j] -= f * A[c][j];
            b[i] -= f * b[c];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < n; ++j) s -= A[i][j] * r[j];
        r[i] = s / A[i][i];
    }
}

}  // namespace

void conserving_rates(double dxdt[kNumConservingStates], const double x[kNumConservingStates], double mode,
                      const double ref_in[kNumRefrigerantInputs], const double E[kExtendedStateSize], PropsSI_t CPPtr,
                      void* lib_handle) {
    const bool three = mode == 1.0;
    const double m_in = ref_in[kMIn];
    const double m_out = ref_in[kMOut];
    const double h_in = ref_in[kHIn];
    const double V = CondAire.V_tubos;

    ConservingZones z;
    conserving_zones(x, mode, conserving_inlet_pressure(x, ref_in[kPIn]), CPPtr, lib_handle, &z);
    const double h_v = z.h_v, h_l = z.h_l;

    for (int k = 0; k < kNumConservingStates; ++k) dxdt[k] = 0.0;
    // The closures: rates that do not come from the balances.
    const double M1_floor = V * z.rho[0] * std::max(x[kL1], Param_sim.Lmin);
    dxdt[kH1] = m_in > 0.0 ? m_in * (0.5 * (h_in + h_v) - x[kH1]) / M1_floor : 0.0;
    if (!three) dxdt[kH3] = Param_sim.Kh * (h_l - x[kH3]);

    // The unknown rates; of the given ones only h1's moves the zones.
    const int unknown3[] = {kL1, kP, kH3, kL3};
    const int unknown2[] = {kL1, kP, kGamma};
    const int* unknown = three ? unknown3 : unknown2;
    const int n = three ? 4 : 3;

    // Row coefficients of state k: total mass, zone 1, zone 2, zone 3.
    auto column = [&](int k, double c[4]) {
        double xp[kNumConservingStates], xm[kNumConservingStates];
        for (int i = 0; i < kNumConservingStates; ++i) xp[i] = xm[i] = x[i];
        xp[k] += kStep[k];
        xm[k] -= kStep[k];
        ConservingZones zp, zm;
        conserving_zones(xp, mode, conserving_inlet_pressure(xp, ref_in[kPIn]), CPPtr, lib_handle, &zp);
        conserving_zones(xm, mode, conserving_inlet_pressure(xm, ref_in[kPIn]), CPPtr, lib_handle, &zm);
        const double w = 1.0 / (2.0 * kStep[k]);
        double dM[3], dH[3], dP[3];
        for (int i = 0; i < 3; ++i) {
            dM[i] = (zp.M[i] - zm.M[i]) * w;
            dH[i] = (zp.H[i] - zm.H[i]) * w;
            dP[i] = (zp.P[i] - zm.P[i]) * w;
        }
        c[0] = dM[0] + dM[1] + dM[2];
        c[1] = dH[0] - h_v * dM[0] - V * z.L[0] * dP[0];
        c[2] = three ? dH[1] - V * z.L[1] * dP[1] + h_v * dM[0] + h_l * dM[2]
                     : dH[1] + dH[2] - V * (z.L[1] * dP[1] + z.L[2] * dP[2]) + h_v * dM[0];
        c[3] = dH[2] - h_l * dM[2] - V * z.L[2] * dP[2];
    };

    double b[4] = {m_in - m_out, m_in * (h_in - h_v) - E[ES_Q1],
                   three ? m_in * h_v - m_out * h_l - E[ES_Q2] : m_in * h_v - m_out * E[ES_h_out] - E[ES_Q2],
                   -m_out * (E[ES_h_out] - h_l) - E[ES_Q3]};
    double A[4][4];
    double c[4];
    for (int j = 0; j < n; ++j) {
        column(unknown[j], c);
        for (int i = 0; i < n; ++i) A[i][j] = c[i];
    }
    if (dxdt[kH1] != 0.0) {
        column(kH1, c);
        for (int i = 0; i < n; ++i) b[i] -= c[i] * dxdt[kH1];
    }
    double r[4];
    solve(A, b, n, r);
    for (int j = 0; j < n; ++j) dxdt[unknown[j]] = r[j];
}
