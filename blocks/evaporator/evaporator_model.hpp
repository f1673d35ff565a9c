// Model functions of the moving-boundary evaporator.
//
// Plain functions on doubles and caller-provided records; the property function travels in Fluids and
// the block's parameters in EvaporatorParams.  The equations are derived in README.md.
#pragma once

#include "evaporator_records.hpp"

namespace evaporator {

// ---- saturation along the pressure ---------------------------------------------------------------------

// Saturated liquid and vapour at P and their exact slopes along the saturation line (Clausius-Clapeyron
// and each phase's compressibility, expansion coefficient and specific heat).
struct Saturation {
    double P = 0.0;
    double T_sat = 0.0, T_sat_P = 0.0;
    double rho_l = 0.0, rho_v = 0.0, h_l = 0.0, h_v = 0.0, mu_l = 0.0, mu_v = 0.0;
    double rho_l_P = 0.0, rho_v_P = 0.0, h_l_P = 0.0, h_v_P = 0.0;  // d/dP along saturation
};
Saturation saturation_at(const Fluids& f, double P);

// ---- zone 1: two-phase, mean void fraction gamma ----------------------------------------------------------

// Volume-weighted mixture of the saturated phases: rho = gamma rho_v + (1 - gamma) rho_l,
// e = rho h = gamma rho_v h_v + (1 - gamma) rho_l h_l, and their partials in P (along saturation) and gamma.
struct TwoPhaseZone {
    double rho = 0.0, e = 0.0, h = 0.0;
    double rho_P = 0.0, rho_gamma = 0.0, e_P = 0.0, e_gamma = 0.0;
};
TwoPhaseZone two_phase_zone(const Saturation& s, double gamma);

// ---- zone 2: superheated vapour, mean enthalpy (h_v + h_out)/2 ------------------------------------------

// Density at (P, h_mean) with its partials in the states P (h_v moving with P) and h_out, the energy
// density e = rho h_mean with its partials, and the specific heat at the mean state.
struct SuperheatedZone {
    double h = 0.0, rho = 0.0, e = 0.0, cp = 0.0;
    double rho_P = 0.0, rho_h = 0.0, e_P = 0.0, e_h = 0.0;
};
SuperheatedZone superheated_zone(const Fluids& f, const Saturation& s, double h_out);

// ---- inventory ----------------------------------------------------------------------------------------------

// Refrigerant mass M = V (L1 rho_1 + L2 rho_2) and internal energy U = V (L1 e_1 + L2 e_2 - P), with
// their partials in the four states (L1, P, h_out, gamma).  In mode 2 the two-phase zone fills the tube:
// M = V rho_1, U = V (e_1 - P), whatever the held L1.
struct Inventory {
    double M = 0.0, U = 0.0;
    double M_x[kNumStates] = {0.0, 0.0, 0.0, 0.0};
    double U_x[kNumStates] = {0.0, 0.0, 0.0, 0.0};
};
Inventory inventory_of(double volume, double mode, double L1, double P, const TwoPhaseZone& z1,
                       const SuperheatedZone& z2);
// The same from the states alone (queries the saturation and, in mode 1, the superheated zone).
Inventory inventory_at(const EvaporatorParams& p, const Fluids& f, double mode, const double x[kNumStates]);

// ---- mean void fraction --------------------------------------------------------------------------------------

// Thom slip factor K of gamma(x) = x / (x + K (1 - x)) at the saturation state s.
double thom_slip_factor(const Saturation& s);
// Mean of the Thom void fraction over qualities x_a..x_b (quality linear along the zone).
double thom_mean_void_fraction(double K, double x_a, double x_b);
// Outlet quality x_b whose mean void fraction from x_a is gamma, in [0, 2]; `seed` starts the search.
double outlet_quality_for_mean(double K, double x_a, double gamma, double seed);

// ---- heat transfer ----------------------------------------------------------------------------------------------

// Zone heat flows (W, from the secondary fluid into the refrigerant) by the effectiveness-NTU method and
// the secondary temperatures.  L1 is the two-phase length (1 in mode 2), T_sat the refrigerant's
// saturation temperature, cp_2 and m_2 the superheated zone's specific heat and flow.
struct HeatFlows {
    double Q1 = 0.0, Q2 = 0.0;
    double T_sec_out = 0.0, T_sec_1 = 0.0, T_sec_2 = 0.0;
    double cp_sec = 0.0;
};
HeatFlows heat_flows(const EvaporatorParams& p, const Fluids& f, double L1, double T_sat, double m_2, double cp_2,
                     const double sec_in[kNumSecondaryInputs]);

// ---- evaluation, rates, switching --------------------------------------------------------------------------------

// Everything the output and derivative steps need at one state and input.
struct Evaluation {
    Saturation sat;
    TwoPhaseZone z1;
    SuperheatedZone z2;
    Inventory inv;
    HeatFlows q;
    double L1 = 0.0;            // two-phase length in use (1 in mode 2)
    double x_in = 0.0;          // inlet quality at the evaporator pressure
    double K = 0.0;             // Thom slip factor
    double gamma_target = 0.0;  // Thom mean void fraction of zone 1 for x_in..x_end
    double h_out_target = 0.0;  // mode 2: outlet enthalpy whose Thom mean is gamma
    double T_out = 0.0;
};
Evaluation evaluate_evaporator(const EvaporatorParams& p, const Fluids& f, double mode, const double x[kNumStates],
                               const double ref_in[kNumRefrigerantInputs], const double sec_in[kNumSecondaryInputs]);

// Time derivatives of the four states: the mass, energy and zone-1 rows of README.md.
void evaporator_rates(double dxdt[kNumStates], const EvaporatorParams& p, const Evaluation& ev, double mode,
                      const double x[kNumStates], const double ref_in[kNumRefrigerantInputs]);

// The mode the update step moves to from `mode` at the state x: 2 when the superheated zone has shrunk
// to Lmin, 1 when the flooded outlet reaches saturated vapour, else `mode`.
double next_mode(const EvaporatorParams& p, const Fluids& f, double mode, const double x[kNumStates]);

// The state of the new configuration holding the same mass and energy as x in the old one.  Returns the
// relative mass mismatch left (about 1e-15), or -1 when no such state was found (x_new then equals x).
double hand_over(const EvaporatorParams& p, const Fluids& f, double from_mode, double to_mode,
                 const double x[kNumStates], double x_new[kNumStates]);

}  // namespace evaporator
