// Rows of the condenser's zone balances that more than one formulation uses.
//
// The default three-zone and two-zone equations share these rows: each helper evaluates one row's
// coefficients and right-hand side exactly as the default equations always have, term by term in the
// same order, so that both read one source.  The
// quantities come from the zone-property record of the configuration and the latest output step.
#pragma once

// What the rows read: zone lengths, saturation and zone properties, heat flows and flows.
struct ZoneRowQuantities {
    double L1, L2, L3;        // zone lengths (fractions of the tube)
    double h3;                // subcooled-zone enthalpy state
    double m_in, m_out, h_in; // refrigerant inputs
    double h1_mean;           // zone-1 mean enthalpy of the output step
    double h_l, h_v, dh_v;    // saturated liquid and vapour at the boundaries, dh_v over +1 Pa
    double h_2, h_2_P, h_2_gamma;
    double rho_1, rho_1_P, rho_1_h;
    double rho_2, rho_3, rho_3_h;
    double Q_1, Q_2, Q_3;     // zone heat flows
    double V;                 // refrigerant volume of the exchanger
};

// A row  p Pdot + s (the second rate) = r.
struct RateRow {
    double p, s, r;
};

// Three zones, two-phase zone energy balance:  d Pdot + e h3dot = r3.
inline RateRow two_phase_energy_row_three_zones(const ZoneRowQuantities& q, double dgamma_Th) {
    const double L1 = q.L1, L2 = q.L2, L3 = q.L3, h3 = q.h3, m_in = q.m_in, h_in = q.h_in, h1_mean = q.h1_mean;
    const double h_l = q.h_l, h_v = q.h_v, dh_v = q.dh_v, h_2 = q.h_2, h_2_P = q.h_2_P, h_2_gamma = q.h_2_gamma;
    const double rho_1 = q.rho_1, rho_2 = q.rho_2, rho_3 = q.rho_3, Q_1 = q.Q_1, Q_2 = q.Q_2, Q_3 = q.Q_3, V = q.V;
    const double r3 = (-Q_2 / (rho_2 * V * L2) +
                       (m_in * (h_in - h1_mean) - Q_1) * (h_v - h_2) / (h_v - h1_mean) / (rho_2 * V * L2) -
                       Q_3 * (h_l - h_2) / (h_l - h3) / (rho_2 * V * L2)) /
                      (h_v - h_l);
    const double d = (h_2_P - 1.0 / rho_2 - L1 / (h_v - h1_mean) * (h_v - h_2) / (rho_2 * L2) -
                      L3 / (h_l - h3) * (h_l - h_2) / (rho_2 * L2) +
                      0.5 * dh_v * (rho_1 * L1) / (h_v - h1_mean) * (h_v - h_2) / (rho_2 * L2) + dgamma_Th * h_2_gamma) /
                     (h_v - h_l);
    const double e = (rho_3 * L3 / (h_l - h3) * (h_l - h_2) / (rho_2 * L2)) / (h_v - h_l);
    return {d, e, r3};
}

// Three zones, subcooled zone mass balance:  f Pdot + g h3dot - L3dot = r4.
inline RateRow subcooled_mass_row(const ZoneRowQuantities& q) {
    const double L3 = q.L3, h3 = q.h3, h_l = q.h_l, rho_3 = q.rho_3, rho_3_h = q.rho_3_h;
    const double r4 = (q.m_out * (h_l - h3) - q.Q_3) / (rho_3 * q.V) / (h_l - h3);
    const double f = -L3 / (h_l - h3) / rho_3;
    const double g = -(L3 * rho_3_h) / rho_3 + L3 / (h_l - h3);
    return {f, g, r4};
}

// Superheated zone, its mass and energy balances combined:  a Pdot + L1dot = r1.  (In three-zone
// operation the same a enters the sum of the zone-1 and zone-2 volume rows.)
inline RateRow superheated_row(const ZoneRowQuantities& q) {
    const double L1 = q.L1, h_v = q.h_v, h1_mean = q.h1_mean, rho_1 = q.rho_1;
    const double r1 = (q.Q_1 + q.m_in * (h_v - q.h_in)) / ((h_v - h1_mean) * (rho_1 * q.V));
    const double a =
        L1 / rho_1 * q.rho_1_P + L1 / rho_1 / (h_v - h1_mean) + 0.5 * q.dh_v * (L1 / rho_1 * q.rho_1_h - L1 / (h_v - h1_mean));
    return {a, 1.0, r1};
}

// Two zones, two-phase zone energy balance with the outflow at the outlet enthalpy h_out:
// d Pdot + e gammadot = r3.
inline RateRow two_phase_energy_row_two_zones(const ZoneRowQuantities& q, double h_out) {
    const double L1 = q.L1, L2 = q.L2, m_in = q.m_in, h_in = q.h_in, h1_mean = q.h1_mean;
    const double h_l = q.h_l, h_v = q.h_v, dh_v = q.dh_v, h_2 = q.h_2, rho_1 = q.rho_1, rho_2 = q.rho_2, V = q.V;
    const double r3 = ((-q.Q_2 - q.m_out * (h_out - h_2)) / (rho_2 * V * L2) +
                       (m_in * (h_in - h1_mean) - q.Q_1) / (h_v - h1_mean) * (h_v - h_2) / (rho_2 * V * L2)) /
                      (h_v - h_l);
    const double d = (q.h_2_P - 1.0 / rho_2 - L1 / (h_v - h1_mean) * (h_v - h_2) / (rho_2 * L2) +
                      0.5 * dh_v * (rho_1 * L1) / (h_v - h1_mean) * (h_v - h_2) / (rho_2 * L2)) /
                     (h_v - h_l);
    const double e = q.h_2_gamma / (h_v - h_l);
    return {d, e, r3};
}
