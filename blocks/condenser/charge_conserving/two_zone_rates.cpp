// State equations of the two-zone condenser that keep the refrigerant inventory: rates of L1, P and
// gamma, and the relaxation of h3.
//
// The refrigerant held, M = V (rho_1 L1 + rho_2 L2 + rho_3 L3) with the held subcooled length at the
// subcooled density of h3, changes by exactly what enters minus what leaves:
//   M_L1 L1dot + M_P Pdot + M_gamma gammadot = m_in - m_out - M_h3 h3dot,
// h3dot being the relaxation of h3 towards saturated liquid.  The partials are central differences of M
// (1e-6 of length, 10 Pa, 1e-6 of void fraction, 0.1 J/kg) with every zone pressure moving as the linear
// profile from the held inlet pressure makes it move.  This row takes the place of the two-phase zone's
// mass balance; zone 1's combined mass and energy balance and the two-phase zone's energy balance stay.

#include "condenser_model.hpp"
#include "condenser_rows.hpp"

void conserving_two_zone_rates(double dxdt[kNumStates], const double x[kNumStates],
                                           const double ref_in[kNumRefrigerantInputs],
                                           const double E[kExtendedStateSize], PropsSI_t CPPtr, void* lib_handle) {
    const double L1 = E[ES_L1_used];
    const double L3 = x[kL3];
    const double L2 = 1.0 - L1 - L3;
    const double P = x[kP];
    const double h3 = x[kH3];
    const double gamma = x[kGamma];
    const double m_in = ref_in[kMIn];
    const double m_out = ref_in[kMOut];
    const double h_in = ref_in[kHIn];
    const double h_out = E[ES_h_out];
    const double h1_mean = E[ES_h1_mean];
    const double Q_1 = E[ES_Q1];
    const double Q_2 = E[ES_Q2];

    double props[kMode2PropertiesSize];
    evaluacion_propiedades_condensador_modo2(props, x, ref_in, CPPtr, lib_handle);
    const double h_l = props[M2_h_l];
    const double h_v = props[M2_h_v];
    const double dh_v = props[M2_dh_v];
    const double h_2 = props[M2_h_2];
    const double h_2_P = props[M2_h_2_P];
    const double h_2_gamma = props[M2_h_2_gamma];
    const double rho_1 = props[M2_rho_1];
    const double rho_1_P = props[M2_rho_1_P];
    const double rho_1_h = props[M2_rho_1_h];
    const double rho_2 = props[M2_rho_2];
    const double V = CondAire.V_tubos;

    // Zone 1, a Pdot + L1dot = r1, and the two-phase zone's energy balance, d Pdot + e gammadot = r3,
    // are the default equations' rows.
    const ZoneRowQuantities q = {L1,    L2,  L3,    h3,        m_in,  m_out,   h_in,    h1_mean, h_l, h_v,
                                 dh_v,  h_2, h_2_P, h_2_gamma, rho_1, rho_1_P, rho_1_h, rho_2,   0.0, 0.0,
                                 Q_1,   Q_2, 0.0,   V};
    const RateRow zone_1 = superheated_row(q);
    const RateRow energy_2 = two_phase_energy_row_two_zones(q, h_out);
    const double a = zone_1.p, r1 = zone_1.r;
    const double d = energy_2.p, e = energy_2.s, r3 = energy_2.r;

    // Total mass.
    const double h3dot = Param_sim.Kh * (h_l - h3);
    // With the inlet pressure at the mean pressure the whole profile moves with P.
    auto mass = [&](double L1_, double P_, double h3_, double gamma_) {
        const double z[kNumStates] = {L1_, P_, h3_, L3, gamma_};
        const double r[kNumRefrigerantInputs] = {m_in, m_out, h_in, inlet_pressure_mean ? P_ : ref_in[kPIn]};
        return condenser_refrigerant_mass(z, r, CPPtr, lib_handle);
    };
    const double dL = 1e-6;
    const double dP = 10.0;
    const double dg = 1e-6;
    const double dh = 0.1;
    const double M_L1 = (mass(L1 + dL, P, h3, gamma) - mass(L1 - dL, P, h3, gamma)) / (2.0 * dL);
    const double M_P = (mass(L1, P + dP, h3, gamma) - mass(L1, P - dP, h3, gamma)) / (2.0 * dP);
    const double M_g = (mass(L1, P, h3, gamma + dg) - mass(L1, P, h3, gamma - dg)) / (2.0 * dg);
    const double M_h3 = L3 > 0.0 ? (mass(L1, P, h3 + dh, gamma) - mass(L1, P, h3 - dh, gamma)) / (2.0 * dh) : 0.0;
    const double r_M = m_in - m_out - M_h3 * h3dot;

    // L1dot from zone 1 into the mass row leaves two rows in Pdot and gammadot.
    const double A11 = M_P - M_L1 * a;
    const double b1 = r_M - M_L1 * r1;
    const double D = A11 * e - M_g * d;
    const double Pdot = (b1 * e - M_g * r3) / D;
    const double gammadot = (A11 * r3 - d * b1) / D;

    dxdt[kL1] = r1 - a * Pdot;
    dxdt[kP] = Pdot;
    dxdt[kH3] = h3dot;
    dxdt[kL3] = 0.0;
    dxdt[kGamma] = gammadot;
}
