// State equations of the two-zone condenser: rates of L1, P and gamma, and the relaxation of h3.
//
// Mass balances of the superheated and two-phase zones and the energy balance of the two-phase zone,
// with the flow across the zone 1/2 boundary eliminated, leave three linear rows in
// (dL1/dt, dP/dt, dgamma/dt).  The refrigerant leaves the two-phase zone at m_out with the outlet
// enthalpy of the latest output step.  The subcooled length is held, and h3 relaxes towards the
// saturated-liquid enthalpy at the zone 2/3 boundary with the rate Kh.

#include "condenser_model.hpp"
#include "condenser_rows.hpp"
#include "condenser_zone_systems.hpp"

void solucion_sistema_modo2(double rates[3], double a, double b, double c, double d, double e, double r1, double r2,
                            double r3) {
    const double D = a * e + b * e - c * d;
    const double L1dot = (a * c * r3 - a * e * r2 + b * e * r1 - c * d * r1) / D;
    const double Pdot = (e * r1 - c * r3 + e * r2) / D;
    const double gammadot = (a * r3 + b * r3 - d * r1 - d * r2) / D;
    rates[0] = L1dot;
    rates[1] = Pdot;
    rates[2] = gammadot;
}

void modelo_condensador_modo2(double dxdt[kNumStates], const double x[kNumStates],
                              const double ref_in[kNumRefrigerantInputs], const double E[kExtendedStateSize],
                              PropsSI_t CPPtr, void* lib_handle) {
    const double L1 = E[ES_L1_used];
    const double L3 = x[kL3];
    const double L2 = 1.0 - L1 - L3;
    const double h3 = x[kH3];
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
    const double rho_2_P = props[M2_rho_2_P];
    const double rho_2_gamma = props[M2_rho_2_gamma];

    const double V = CondAire.V_tubos;

    // Right-hand sides: zone-1 mass balance (r1), zone-2 mass balance (r2), zone-2 energy balance (r3);
    // the zone-1 row (a, r1) and the zone-2 energy row (d, e, r3) are shared rows (condenser_rows.hpp).
    const ZoneRowQuantities q = {L1,    L2,  L3,    h3,        m_in,  m_out,   h_in,    h1_mean, h_l, h_v,
                                 dh_v,  h_2, h_2_P, h_2_gamma, rho_1, rho_1_P, rho_1_h, rho_2,   0.0, 0.0,
                                 Q_1,   Q_2, 0.0,   V};
    const RateRow zone_1 = superheated_row(q);
    const RateRow energy_2 = two_phase_energy_row_two_zones(q, h_out);
    const double r1 = zone_1.r;
    const double r2 = -m_out / (rho_2 * V) + (m_in * (h_in - h1_mean) - Q_1) / (h_v - h1_mean) / (rho_2 * V);
    const double r3 = energy_2.r;

    // Coefficients of the rates.
    const double a = zone_1.p;
    const double b = L2 / rho_2 * rho_2_P - L1 / (h_v - h1_mean) / rho_2 +
                     0.5 * dh_v * (rho_1 * L1 / (h_v - h1_mean) / rho_2);
    const double c = L2 / rho_2 * rho_2_gamma;
    const double d = energy_2.p;
    const double e = energy_2.s;

    double rates[3];
    solucion_sistema_modo2(rates, a, b, c, d, e, r1, r2, r3);

    dxdt[kL1] = rates[0];
    dxdt[kP] = rates[1];
    dxdt[kH3] = Param_sim.Kh * (h_l - h3);
    dxdt[kL3] = 0.0;
    dxdt[kGamma] = rates[2];
}
