// State equations of the three-zone condenser that keep the refrigerant inventory: rates of P, h3, L3.
//
// The refrigerant held, M = V (rho_1 L1 + rho_2 L2 + rho_3 L3) on the zone state the equations use,
// changes by exactly what enters minus what leaves:
//   M_P Pdot + M_h3 h3dot + M_L3 L3dot = m_in - m_out.
// L1 and gamma are the fitted length and the fully condensed void fraction, so M_P is the derivative
// along the pressure with both following it (dL1/dP from the fit's residual, gamma by the Thom relation)
// and every zone pressure moving as the linear profile from the held inlet pressure makes it move.  The
// partials are central differences of M (10 Pa, 0.1 J/kg, 1e-6 of length).  The other two rows are the
// two-phase zone's energy balance and the subcooled zone's mass balance of the three-zone equations,
// with the flow across the zone 1/2 boundary from zone 1's energy balance.

#include "condenser_model.hpp"
#include "condenser_rows.hpp"
#include "twophase.hpp"

void conserving_three_zone_rates(double dxdt[kNumStates], const double x[kNumStates],
                                           const double ref_in[kNumRefrigerantInputs],
                                           const double sec_in[kNumSecondaryInputs],
                                           const double E[kExtendedStateSize], PropsSI_t CPPtr, void* lib_handle) {
    const double L1 = E[ES_L1_used];
    const double L3 = x[kL3];
    const double L2 = 1.0 - L1 - L3;
    const double P = x[kP];
    const double h3 = x[kH3];
    const double gamma = E[ES_gamma_used];
    const double m_in = ref_in[kMIn];
    const double m_out = ref_in[kMOut];
    const double h_in = ref_in[kHIn];

    const double zone_state[kNumStates] = {L1, P, h3, L3, gamma};
    double props[kMode1PropertiesSize];
    evaluacion_propiedades_condensador_modo1(props, zone_state, ref_in, CPPtr, lib_handle);
    const double h_l = props[M1_h_l];
    const double h_v = props[M1_h_v];
    const double dh_v = props[M1_dh_v];
    const double h_2 = props[M1_h_2];
    const double h_2_P = props[M1_h_2_P];
    const double h_2_gamma = props[M1_h_2_gamma];
    const double dgamma_Th = props[M1_dgamma_Th];
    const double rho_1 = props[M1_rho_1];
    const double rho_2 = props[M1_rho_2];
    const double rho_3 = props[M1_rho_3];
    const double rho_3_h = props[M1_rho_3_h];

    const double h1_mean = E[ES_h1_mean];
    const double Q_1 = E[ES_Q1];
    const double Q_2 = E[ES_Q2];
    const double Q_3 = E[ES_Q3];
    const double V = CondAire.V_tubos;

    // Total-mass row.
    const double ref3[3] = {m_in, h_in, ref_in[kPIn]};
    const double lambda_P = superheated_length_pressure_slope(x, ref3, sec_in, CPPtr, lib_handle, L1);
    const double x_m = 0.5 * titulo_vapor_refrigerante(refr, CPPtr, lib_handle, ref_in[kPIn], h_in);
    // With the inlet pressure at the mean pressure the whole profile moves with P.
    auto mass = [&](double L1_, double P_, double h3_, double L3_, double gamma_) {
        const double z[kNumStates] = {L1_, P_, h3_, L3_, gamma_};
        const double r[kNumRefrigerantInputs] = {m_in, m_out, h_in, inlet_pressure_mean ? P_ : ref_in[kPIn]};
        return condenser_refrigerant_mass(z, r, CPPtr, lib_handle);
    };
    const double dP = 10.0;
    const double dh = 0.1;
    const double dL = 1e-6;
    const double M_P = (mass(L1 + lambda_P * dP, P + dP, h3, L3, Thom(refr, CPPtr, lib_handle, P + dP, x_m)) -
                        mass(L1 - lambda_P * dP, P - dP, h3, L3, Thom(refr, CPPtr, lib_handle, P - dP, x_m))) /
                       (2.0 * dP);
    const double M_h3 = (mass(L1, P, h3 + dh, L3, gamma) - mass(L1, P, h3 - dh, L3, gamma)) / (2.0 * dh);
    const double M_L3 = (mass(L1, P, h3, L3 + dL, gamma) - mass(L1, P, h3, L3 - dL, gamma)) / (2.0 * dL);
    const double r_M = m_in - m_out;

    // The two-phase zone's energy balance, d Pdot + e h3dot = r3, and the subcooled zone's mass balance,
    // f Pdot + g h3dot - L3dot = r4, are the default equations' rows.
    const ZoneRowQuantities q = {L1,    L2,  L3,    h3,        m_in,  m_out, h_in, h1_mean, h_l,   h_v,
                                 dh_v,  h_2, h_2_P, h_2_gamma, rho_1, 0.0,   0.0,  rho_2,   rho_3, rho_3_h,
                                 Q_1,   Q_2, Q_3,   V};
    const RateRow energy_2 = two_phase_energy_row_three_zones(q, dgamma_Th);
    const RateRow mass_3 = subcooled_mass_row(q);
    const double d = energy_2.p, e = energy_2.s, r3 = energy_2.r;
    const double f = mass_3.p, g = mass_3.s, r4 = mass_3.r;

    // L3dot from the subcooled row into the mass row leaves two rows in Pdot and h3dot.
    const double A11 = M_P + M_L3 * f;
    const double A12 = M_h3 + M_L3 * g;
    const double b1 = r_M + M_L3 * r4;
    const double D = A11 * e - A12 * d;
    const double Pdot = (b1 * e - A12 * r3) / D;
    const double h3dot = (A11 * r3 - d * b1) / D;
    const double L3dot = f * Pdot + g * h3dot - r4;

    dxdt[kL1] = 0.0;
    dxdt[kP] = Pdot;
    dxdt[kH3] = h3dot;
    dxdt[kL3] = L3dot;
    dxdt[kGamma] = 0.0;
}
