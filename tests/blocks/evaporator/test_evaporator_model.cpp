// The evaporator's model functions on the scripted refrigerant: the Thom mean and its inverse, the zone
// partials, the heat flows, the rates' balances and the hand-over at a switch.
#include <gtest/gtest.h>

#include <cmath>

#include "evaporator_model.hpp"
#include "scripted_refrigerant.hpp"
#include "twophase.hpp"

namespace {

using namespace evaporator;
namespace sc = scripted_evaporator;

// Reference for the closed form: averages x / (K + (1 - K) x) over a..b numerically. Needs a != b,
// since it divides by the width; the one-quality zone is therefore checked separately.
double quadrature_mean(double K, double a, double b) {
    const int n = 20000;  // Simpson's rule, n even
    const double h = (b - a) / n;
    double s = 0.0;
    for (int i = 0; i <= n; ++i) {
        const double x = a + i * h;
        const double g = x / (K + (1.0 - K) * x);
        // Simpson weights 1, 4, 2, ..., 4, 1; the factor h / 3 follows in the return.
        s += (i == 0 || i == n) ? g : (i % 2 ? 4.0 * g : 2.0 * g);
    }
    return s * h / 3.0 / (b - a);
}

TEST(ThomMean, ClosedFormMatchesQuadratureAndInvertsExactly) {
    const struct {
        double K, a, b;
    } cases[] = {{0.05, 0.2, 1.0}, {0.05, 0.0, 1.0}, {0.2, 0.3, 0.7}, {0.02, 0.25, 0.25 + 2e-5}, {0.1, 0.4, 1.3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "K " << c.K << " x " << c.a << ".." << c.b);
        const double mean = thom_mean_void_fraction(c.K, c.a, c.b);
        EXPECT_NEAR(mean, quadrature_mean(c.K, c.a, c.b), 1e-11);
        // Round trip: the upper quality must come back from the lower one and the mean.
        EXPECT_NEAR(outlet_quality_for_mean(c.K, c.a, mean, 0.5), c.b, 1e-11);
    }
    // Without slip (K = 1) the void fraction is the quality and its mean the mean quality.
    EXPECT_NEAR(thom_mean_void_fraction(1.0, 0.2, 0.8), 0.5, 1e-15);
    // A zone of one quality has that quality's Thom void fraction.
    const double K = 0.05;
    EXPECT_NEAR(thom_mean_void_fraction(K, 0.3, 0.3), 0.3 / (K + (1 - K) * 0.3), 1e-15);
}

TEST(ZoneProperties, PartialsAreTheClosedFormsOnTheLinearFluid) {
    const auto p = sc::params();
    const Fluids f = sc::fluids(p);
    const double P = 3.2e5, gamma = 0.9, h_out = 405e3;
    const Saturation s = saturation_at(f, P);
    // The script has no expansion at saturation, so the slope reduces to density times
    // compressibility, which it defines as exactly -3e-4.
    EXPECT_NEAR(s.rho_l_P, -3e-4, 1e-12);
    EXPECT_NEAR(s.h_v_P, 0.05, 1e-9);
    const TwoPhaseZone z1 = two_phase_zone(s, gamma);
    // At 3.2e5 Pa the densities are 15.5 and 1284, so the zone has 0.9 * 15.5 + 0.1 * 1284 =
    // 142.35 kg/m3.
    EXPECT_DOUBLE_EQ(z1.rho, gamma * sc::rho_v(P) + (1 - gamma) * sc::rho_l(P));
    // 4.5e-5 - 3e-5 = 1.5e-5: the two phases pull in opposite directions, so a wrong weight or
    // sign shows clearly.
    EXPECT_NEAR(z1.rho_P, gamma * 5e-5 + (1 - gamma) * -3e-4, 1e-12);
    EXPECT_DOUBLE_EQ(z1.rho_gamma, sc::rho_v(P) - sc::rho_l(P));
    const SuperheatedZone z2 = superheated_zone(f, s, h_out);
    // rho(P, (h_v(P) + h_out)/2) = rho_v(P) - 2e-5 (h_out - h_v(P))/2.
    EXPECT_NEAR(z2.rho_P, 5e-5 + 1e-5 * 0.05, 1e-12);
    // Half the vapour's slope of -2e-5, because the zone's mean enthalpy moves by half of any
    // change at the outlet.
    EXPECT_NEAR(z2.rho_h, -1e-5, 1e-12);
}

TEST(Inventory, PartialsMatchDifferencesOfTheInventoryInBothModes) {
    const auto p = sc::params();
    const Fluids f = sc::fluids(p);
    for (const double mode : {kTwoZones, kFlooded}) {
        // State order is L1, pressure, outlet enthalpy, mean void fraction. A flooded evaporator
        // has L1 = 1.
        const double x[kNumStates] = {mode == kFlooded ? 1.0 : 0.8, 3.2e5, 405e3, 0.9};
        const Inventory inv = inventory_at(p, f, mode, x);
        // One step per state, sized to its magnitude: small enough for the curvature, large enough
        // that the difference is not lost in rounding.
        const double steps[kNumStates] = {1e-4, 10.0, 10.0, 1e-5};
        for (int j = 0; j < kNumStates; ++j) {
            double xp[kNumStates], xm[kNumStates];
            for (int i = 0; i < kNumStates; ++i) xp[i] = xm[i] = x[i];
            xp[j] += steps[j];
            xm[j] -= steps[j];
            const Inventory a = inventory_at(p, f, mode, xp), b = inventory_at(p, f, mode, xm);
            SCOPED_TRACE(testing::Message() << "mode " << mode << " state " << j);
            // The term M / P keeps the tolerance above zero where a partial itself is zero; the
            // energy check does the same with U / P.
            EXPECT_NEAR(inv.M_x[j], (a.M - b.M) / (2 * steps[j]), 1e-7 * (std::fabs(inv.M_x[j]) + inv.M / x[kP]));
            EXPECT_NEAR(inv.U_x[j], (a.U - b.U) / (2 * steps[j]), 1e-7 * (std::fabs(inv.U_x[j]) + inv.U / x[kP]));
        }
    }
}

TEST(HeatFlows, EffectivenessNtuPerZoneAndTheSecondaryBalance) {
    const double sec[kNumSecondaryInputs] = {298.15, 0.3, 101325.0};
    const double T_sat = 275.0, L1 = 0.8, m2 = 0.013, cp2 = 900.0;
    for (const char* type : {kExchangerCrossflow, kExchangerPlate}) {
        SCOPED_TRACE(type);
        const auto p = sc::params(type);
        const HeatFlows h = heat_flows(p, sc::fluids(p), L1, T_sat, m2, cp2, sec);
        // The secondary gives exactly what the zones take.
        EXPECT_NEAR(sec[kMSec] * sc::kCpAir * (sec[kTSecIn] - h.T_sec_out), h.Q1 + h.Q2, 1e-9 * (h.Q1 + h.Q2));
        if (std::string(type) == kExchangerCrossflow) {
            // In crossflow the air is split by length: C1 = 0.3 * 0.8 * 1006 = 241.4 W/K. L1
            // cancels in the exponent, leaving an effectiveness of about 0.333 and Q1 of about
            // 1.86 kW.
            const double C1 = sec[kMSec] * L1 * sc::kCpAir;
            EXPECT_NEAR(h.Q1, (1 - std::exp(-p.alfa1 * p.area * L1 / C1)) * C1 * (sec[kTSecIn] - T_sat), 1e-9);
        } else {
            // The superheated zone meets the air first, the two-phase zone takes what is left.
            const double C = sec[kMSec] * sc::kCpAir;
            // In the plate arrangement the zones lie in series on the air side, so each sees the
            // full air flow, and zone 1 starts from T_sec_2 instead of the inlet temperature.
            EXPECT_NEAR(h.Q1, (1 - std::exp(-p.alfa1 * p.area * L1 / C)) * C * (h.T_sec_2 - T_sat), 1e-9);
            EXPECT_NEAR(h.T_sec_2, sec[kTSecIn] - h.Q2 / C, 1e-12);
        }
    }
    // The flooded evaporator: one zone over the whole tube, nothing in the empty superheated zone.
    const auto p = sc::params();
    // Length, flow and specific heat of the superheated zone are all zero here; its heat must be
    // exactly 0, not the not-a-number a division of zeros would give.
    const HeatFlows h = heat_flows(p, sc::fluids(p), 1.0, T_sat, 0.0, 0.0, sec);
    EXPECT_EQ(h.Q2, 0.0);
    EXPECT_GT(h.Q1, 0.0);
}

TEST(Rates, AddUpToTheMassAndEnergyBalancesInBothModes) {
    const auto p = sc::params();
    const Fluids f = sc::fluids(p);
    const double sec[kNumSecondaryInputs] = {298.15, 0.3, 101325.0};
    for (const double mode : {kTwoZones, kFlooded}) {
        // Balanced, draining by 6.7 g/s and filling by 8.3 g/s.
        for (const double m_out : {0.0133, 0.02, 0.005}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " m_out " << m_out);
            const double ref[kNumRefrigerantInputs] = {0.0133, m_out, 256e3};
            // The outlet enthalpy suits the mode: saturated vapour is at 399e3 J/kg here, so 405e3
            // is superheated and 370e3 is wet.
            const double x[kNumStates] = {mode == kFlooded ? 1.0 : 0.8, 3.2e5, mode == kFlooded ? 370e3 : 405e3, 0.93};
            const Evaluation ev = evaluate_evaporator(p, f, mode, x, ref, sec);
            double dx[kNumStates];
            evaporator_rates(dx, p, ev, mode, x, ref);
            double dM = 0.0, dU = 0.0;
            for (int j = 0; j < kNumStates; ++j) {
                // Chain rule: the inventory's partials times the state rates give its rate of
                // change, which must equal what flows in less what flows out. The partials are
                // checked against differences in the Inventory test.
                dM += ev.inv.M_x[j] * dx[j];
                dU += ev.inv.U_x[j] * dx[j];
            }
            // Refrigerant leaves with the outlet enthalpy state, and both zone heats count as
            // gains.
            const double energy = ref[kMIn] * ref[kHIn] - m_out * x[kHOut] + ev.q.Q1 + ev.q.Q2;
            EXPECT_NEAR(dM, ref[kMIn] - m_out, 1e-12);
            EXPECT_NEAR(dU, energy, 1e-9 * std::fabs(ref[kMIn] * ref[kHIn]));
            if (mode == kFlooded) {
                // The flooded zone keeps the full length, so L1 is frozen exactly. The outlet
                // enthalpy then relaxes towards its target, whereas with two zones it is the void
                // fraction that relaxes.
                EXPECT_EQ(dx[kL1], 0.0);
                EXPECT_DOUBLE_EQ(dx[kHOut], (ev.h_out_target - x[kHOut]) / p.tau_gamma);
            } else {
                EXPECT_DOUBLE_EQ(dx[kGamma], (ev.gamma_target - x[kGamma]) / p.tau_gamma);
            }
        }
    }
}

TEST(Switching, ThresholdsAndHandOverKeepMassAndEnergy) {
    const auto p = sc::params();
    const Fluids f = sc::fluids(p);
    const double P = 3.2e5;
    // Two zones switch when the superheated zone is down to Lmin, the flooded one at saturated vapour.
    const double short_zone[kNumStates] = {0.99, P, 402e3, 0.95};
    const double long_zone[kNumStates] = {0.9, P, 402e3, 0.95};
    EXPECT_EQ(next_mode(p, f, kTwoZones, short_zone), kFlooded);
    EXPECT_EQ(next_mode(p, f, kTwoZones, long_zone), kTwoZones);
    const double wet[kNumStates] = {1.0, P, sc::h_v(P) - 1.0, 0.95};
    // Exactly at saturated vapour, so the threshold itself must count as dry; 1 J/kg below it does
    // not.
    const double dry[kNumStates] = {1.0, P, sc::h_v(P), 0.95};
    EXPECT_EQ(next_mode(p, f, kFlooded, wet), kFlooded);
    EXPECT_EQ(next_mode(p, f, kFlooded, dry), kTwoZones);

    double flooded[kNumStates], back[kNumStates];
    // A negative return stops the test before the output array is read.
    ASSERT_GE(hand_over(p, f, kTwoZones, kFlooded, short_zone, flooded), 0.0);
    // Starts from the dry state, not from the flooded result above, so the two directions are
    // checked independently.
    ASSERT_GE(hand_over(p, f, kFlooded, kTwoZones, dry, back), 0.0);
    const struct {
        double from, to;
        const double* x;
        const double* y;
    } switches[] = {{kTwoZones, kFlooded, short_zone, flooded}, {kFlooded, kTwoZones, dry, back}};
    for (const auto& s : switches) {
        // Each state is evaluated under its own mode: the state vector changes at a switch, while
        // mass and energy must not.
        const Inventory a = inventory_at(p, f, s.from, s.x), b = inventory_at(p, f, s.to, s.y);
        EXPECT_NEAR(b.M, a.M, 1e-12 * a.M);
        EXPECT_NEAR(b.U, a.U, 1e-12 * std::fabs(a.U));
    }
    EXPECT_EQ(flooded[kL1], 1.0);
    const Saturation s = saturation_at(f, flooded[kP]);
    // The new outlet quality is 1 - 0.02 = 0.98, short of the saturated vapour at which the
    // flooded mode would end.
    EXPECT_NEAR((flooded[kHOut] - s.h_l) / (s.h_v - s.h_l), 1.0 - p.band, 1e-12);
    // The new superheated zone is 0.02 + 0.02 = 0.04 long, twice Lmin. The band thus separates the
    // state after a switch from the threshold for the reverse one, and without it the modes could
    // chatter.
    EXPECT_DOUBLE_EQ(back[kL1], 1.0 - (p.Lmin + p.band));
    // Neither new state switches straight back.
    EXPECT_EQ(next_mode(p, f, kFlooded, flooded), kFlooded);
    EXPECT_EQ(next_mode(p, f, kTwoZones, back), kTwoZones);
}

}  // namespace
