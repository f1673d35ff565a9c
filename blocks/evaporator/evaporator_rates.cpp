// State equations of the evaporator: the rates of (L1, P, h_out, gamma) in both modes.
//
// Mode 1 solves three rows for (L1', P', h_out') with gamma' the relaxation of gamma:
//   total mass     M_x . x' = m_in - m_out
//   total energy   U_x . x' = m_in h_in - m_out h_out + Q1 + Q2
//   zone 1         V [-(1 - gamma) rho_l h_lv L1' + L1 (e_1,P - h_v rho_1,P - 1) P' + L1 rho_l h_lv gamma']
//                      = m_in (h_in - h_v) + Q1
// Mode 2 solves the mass and energy rows for (P', gamma'); h_out relaxes towards the outlet enthalpy whose
// Thom mean is gamma and L1 is held.  M_x and U_x are the exact partials of the inventory the block
// reports, so its mass changes by m_in - m_out and its energy by the net enthalpy and heat flows.
#include "evaporator_model.hpp"

namespace evaporator {

namespace {

double det3(const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// Cramer's rule on a 3x3 system.
void solve3(const double a[3][3], const double b[3], double out[3]) {
    const double D = det3(a);
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = j == k ? b[i] : a[i][j];
        out[k] = det3(m) / D;
    }
}

}  // namespace

void evaporator_rates(double dxdt[kNumStates], const EvaporatorParams& p, const Evaluation& ev, double mode,
                      const double x[kNumStates], const double ref_in[kNumRefrigerantInputs]) {
    const double m_in = ref_in[kMIn], m_out = ref_in[kMOut], h_in = ref_in[kHIn];
    const double h_out = x[kHOut], gamma = x[kGamma];
    const Inventory& inv = ev.inv;
    const double mass_rate = m_in - m_out;
    const double energy_rate = m_in * h_in - m_out * h_out + ev.q.Q1 + ev.q.Q2;

    if (mode == kFlooded) {
        const double h_dot = (ev.h_out_target - h_out) / p.tau_gamma;
        const double a11 = inv.M_x[kP], a12 = inv.M_x[kGamma];
        const double a21 = inv.U_x[kP], a22 = inv.U_x[kGamma];
        const double D = a11 * a22 - a12 * a21;
        dxdt[kL1] = 0.0;
        dxdt[kP] = (mass_rate * a22 - a12 * energy_rate) / D;
        dxdt[kHOut] = h_dot;
        dxdt[kGamma] = (a11 * energy_rate - a21 * mass_rate) / D;
        return;
    }

    const double gamma_dot = (ev.gamma_target - gamma) / p.tau_gamma;
    const Saturation& s = ev.sat;
    const double V = p.volume, L1 = ev.L1;
    const double latent = s.h_v - s.h_l;
    const double a[3][3] = {
        {inv.M_x[kL1], inv.M_x[kP], inv.M_x[kHOut]},
        {inv.U_x[kL1], inv.U_x[kP], inv.U_x[kHOut]},
        {-V * (1.0 - gamma) * s.rho_l * latent, V * L1 * (ev.z1.e_P - s.h_v * ev.z1.rho_P - 1.0), 0.0},
    };
    const double b[3] = {
        mass_rate - inv.M_x[kGamma] * gamma_dot,
        energy_rate - inv.U_x[kGamma] * gamma_dot,
        m_in * (h_in - s.h_v) + ev.q.Q1 - V * L1 * s.rho_l * latent * gamma_dot,
    };
    double r[3];
    solve3(a, b, r);
    dxdt[kL1] = r[0];
    dxdt[kP] = r[1];
    dxdt[kHOut] = r[2];
    dxdt[kGamma] = gamma_dot;
}

}  // namespace evaporator
