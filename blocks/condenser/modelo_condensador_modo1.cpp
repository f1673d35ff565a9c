// State equations of the three-zone condenser: rates of P, h3 and L3.
//
// Mass and energy balances of the superheated, two-phase and subcooled zones, with the flows across the
// two moving boundaries eliminated, leave three linear rows in (dP/dt, dh3/dt, dL3/dt).  The zone-1
// length and the two-phase void fraction come from the latest output step (the fitted length and the
// Thom value for complete condensation), so L1 and gamma themselves do not move in this configuration.

#include "condenser_model.hpp"
#include "condenser_rows.hpp"
#include "condenser_zone_systems.hpp"

void solucion_sistema_modo1(double rates[3], double a, double b, double c, double d, double e, double f, double g,
                            double r1, double r2, double r3, double r4) {
    const double D = a * e + b * e - c * d + d * g - e * f;
    const double Pdot = (e * r1 - c * r3 + e * r2 - e * r4 + g * r3) / D;
    const double L3dot = -(a * e * r4 - a * g * r3 + b * e * r4 - c * d * r4 - b * g * r3 + c * f * r3 + d * g * r1 -
                           e * f * r1 + d * g * r2 - e * f * r2) /
                         D;
    const double h3dot = (a * r3 + b * r3 - d * r1 - d * r2 + d * r4 - f * r3) / D;
    rates[0] = Pdot;
    rates[1] = h3dot;
    rates[2] = L3dot;
}

void modelo_condensador_modo1(double dxdt[kNumStates], const double x[kNumStates],
                              const double ref_in[kNumRefrigerantInputs], const double E[kExtendedStateSize],
                              PropsSI_t CPPtr, void* lib_handle) {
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
    const double rho_1_P = props[M1_rho_1_P];
    const double rho_1_h = props[M1_rho_1_h];
    const double rho_2 = props[M1_rho_2];
    const double rho_2_P = props[M1_rho_2_P];
    const double rho_2_gamma = props[M1_rho_2_gamma];
    const double rho_3 = props[M1_rho_3];
    const double rho_3_h = props[M1_rho_3_h];

    const double h1_mean = E[ES_h1_mean];
    const double Q_1 = E[ES_Q1];
    const double Q_2 = E[ES_Q2];
    const double Q_3 = E[ES_Q3];
    const double V = CondAire.V_tubos;

    // Right-hand sides: zone-1 and zone-2 mass balances (r1, r2), zone-2 energy balance (r3), zone-3
    // mass balance (r4), with the boundary flows taken from the zone-1 and zone-3 energy balances; the
    // last two rows, and the zone-1 coefficient a, are shared with the two-zone equations (condenser_rows.hpp).
    const double r1 = (Q_1 + m_in * (h_v - h_in)) / (rho_1 * V) / (h_v - h1_mean);
    const double r2 =
        (m_in * (h_in - h1_mean) - Q_1) / (h_v - h1_mean) / (rho_2 * V) - Q_3 / (h_l - h3) / (rho_2 * V);
    const ZoneRowQuantities q = {L1,    L2,  L3,        h3,     m_in,    m_out,   h_in,  h1_mean, h_l,  h_v,
                                 dh_v,  h_2, h_2_P,     h_2_gamma, rho_1, rho_1_P, rho_1_h, rho_2, rho_3, rho_3_h,
                                 Q_1,   Q_2, Q_3,       V};
    const RateRow energy_2 = two_phase_energy_row_three_zones(q, dgamma_Th);  // d Pdot + e h3dot = r3
    const RateRow mass_3 = subcooled_mass_row(q);                             // f Pdot + g h3dot - L3dot = r4
    const double r3 = energy_2.r;
    const double r4 = mass_3.r;

    // Coefficients of the rates.
    const double a = superheated_row(q).p;  // the zone-1 coefficient of the two-zone equations
    const double b = L2 / rho_2 * rho_2_P - L1 / rho_2 / (h_v - h1_mean) - L3 / rho_2 / (h_l - h3) +
                     0.5 * dh_v * (rho_1 * L1 / (h_v - h1_mean) / rho_2) + dgamma_Th * L2 / rho_2 * rho_2_gamma;
    const double c = rho_3 * L3 / (h_l - h3) / rho_2;
    const double d = energy_2.p;
    const double e = energy_2.s;
    const double f = mass_3.p;
    const double g = mass_3.s;

    double rates[3];
    solucion_sistema_modo1(rates, a, b, c, d, e, f, g, r1, r2, r3, r4);

    dxdt[kL1] = 0.0;
    dxdt[kP] = rates[0];
    dxdt[kH3] = rates[1];
    dxdt[kL3] = rates[2];
    dxdt[kGamma] = 0.0;
}
