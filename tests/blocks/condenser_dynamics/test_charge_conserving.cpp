// The inventory-keeping formulation's model functions on the scripted fluid: the total-mass row of both
// configurations, the zone-1 heat flow with the inflow, the fitted length's pressure sensitivity and the
// reopening length.

#include <cmath>
#include <cstring>

#include "model_fixture.hpp"
#include "twophase.hpp"

namespace {

using namespace dynamics_test;

// Temperatures and specific heats, which the scripted fluid leaves out: a saturation temperature linear
// in pressure, single-phase temperatures from constant specific heats, and air at 1006 J/(kg K).
double T_sat(double P) { return 312.0 + 1e-5 * (P - 1e6); }
bool thermal_answers(const scripted::Query& q, double& v) {
    if (q.output == "C") {
        v = q.fluid == "Air" ? 1006.0 : 1100.0;
        return true;
    }
    if (q.output == "T" && q.name2 == "Q") {
        v = T_sat(q.value1);
        return true;
    }
    if (q.output == "T" && q.name2 == "H") {
        const double P = q.value1, h = q.value2;
        if (h >= scripted::h_v(P)) v = T_sat(P) + (h - scripted::h_v(P)) / 1100.0;
        else if (h <= scripted::h_l(P)) v = T_sat(P) + (h - scripted::h_l(P)) / 1400.0;
        else v = T_sat(P);
        return true;
    }
    return false;
}

class ChargeConserving : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        std::strcpy(CondAire.tipo_intercambiador, kExchangerCrossflow);
        CondAire.A_tubos = 0.6;
        CondAire.alfa1 = 60.0;
        CondAire.alfa2 = 120.0;
        CondAire.alfa3 = 50.0;
        scripted::g_override = thermal_answers;
        u = {0.0056, 0.0086, 430e3, 1.02e6};  // 3 g/s more leave than enter
    }
    double sec[kNumSecondaryInputs] = {303.15, 0.45, 101325.0};

    double mass(double L1, double P, double h3, double L3, double gamma) {
        const double z[kNumStates] = {L1, P, h3, L3, gamma};
        return condenser_refrigerant_mass(z, u.data(), &scripted::props, scripted::kHandle);
    }
    double gamma_full(double P) {
        const double x_in = titulo_vapor_refrigerante(refr, &scripted::props, scripted::kHandle, u[kPIn], u[kHIn]);
        return Thom(refr, &scripted::props, scripted::kHandle, P, (x_in + 0.0) * 0.5);
    }
};

TEST_F(ChargeConserving, ThreeZoneRatesChangeTheInventoryByTheNetFlow) {
    for (const double m_out : {0.0086, 0.0026, 0.0056}) {
        u[kMOut] = m_out;
        E[ES_gamma_used] = gamma_full(x[kP]);
        double r[kNumStates];
        conserving_three_zone_rates(r, x.data(), u.data(), sec, E.data(), &scripted::props,
                                              scripted::kHandle);
        EXPECT_EQ(r[kL1], 0.0);
        EXPECT_EQ(r[kGamma], 0.0);
        const double ref3[3] = {u[kMIn], u[kHIn], u[kPIn]};
        const double L1 = E[ES_L1_used];
        const double lambda =
            superheated_length_pressure_slope(x.data(), ref3, sec, &scripted::props, scripted::kHandle, L1);
        // dM/dt along the rates, the fitted length and the fully condensed void fraction following P.
        const double dt = 1e-3;
        auto M_at = [&](double s) {
            const double P = x[kP] + s * r[kP];
            return mass(L1 + lambda * s * r[kP], P, x[kH3] + s * r[kH3], x[kL3] + s * r[kL3], gamma_full(P));
        };
        const double dMdt = (M_at(dt) - M_at(-dt)) / (2.0 * dt);
        EXPECT_NEAR(dMdt, u[kMIn] - u[kMOut], 1e-6 * 0.003) << "m_out " << m_out;
    }
}

TEST_F(ChargeConserving, TwoZoneRatesChangeTheInventoryByTheNetFlow) {
    x = {0.2, 1.0e6, 250e3, 0.008, 0.86};  // held subcooled length below Lmin, h3 relaxing
    E[ES_L1_used] = x[kL1];
    for (const double m_out : {0.0086, 0.0026}) {
        u[kMOut] = m_out;
        double r[kNumStates];
        conserving_two_zone_rates(r, x.data(), u.data(), E.data(), &scripted::props, scripted::kHandle);
        EXPECT_EQ(r[kL3], 0.0);
        EXPECT_DOUBLE_EQ(r[kH3], Param_sim.Kh * (scripted::h_l(2.0 * x[kP] - u[kPIn] + x[kL3] * 2.0 * (u[kPIn] - x[kP])) - x[kH3]));
        const double dt = 1e-3;
        auto M_at = [&](double s) {
            return mass(x[kL1] + s * r[kL1], x[kP] + s * r[kP], x[kH3] + s * r[kH3], x[kL3], x[kGamma] + s * r[kGamma]);
        };
        const double dMdt = (M_at(dt) - M_at(-dt)) / (2.0 * dt);
        EXPECT_NEAR(dMdt, u[kMIn] - u[kMOut], 1e-6 * 0.003) << "m_out " << m_out;
    }
}

TEST_F(ChargeConserving, FittedLengthSensitivityMatchesRefits) {
    const double ref3[3] = {u[kMIn], u[kHIn], u[kPIn]};
    const double L = metodo_ajuste_L1_condens(x.data(), ref3, sec, &scripted::props, scripted::kHandle, 0.3);
    ASSERT_GT(L, 0.0);
    const double lambda = superheated_length_pressure_slope(x.data(), ref3, sec, &scripted::props, scripted::kHandle, L);
    const double dP = 2000.0;
    auto refit = [&](double P) {
        State y = x;
        y[kP] = P;
        return metodo_ajuste_L1_condens(y.data(), ref3, sec, &scripted::props, scripted::kHandle, L);
    };
    const double by_refit = (refit(x[kP] + dP) - refit(x[kP] - dP)) / (2.0 * dP);
    ASSERT_NE(by_refit, 0.0);
    EXPECT_NEAR(lambda / by_refit, 1.0, 2e-2);
}

TEST_F(ChargeConserving, ZoneOneHeatFlowTakesTheInflow) {
    for (const char* type : {kExchangerCrossflow, kExchangerPlate}) {
        std::strcpy(CondAire.tipo_intercambiador, type);
        for (const double mode : {1.0, 2.0}) {
            const double L1 = 0.2;
            Extended e;
            e.fill(kNaN);
            extension_estado_condensador(e.data(), x.data(), u.data(), sec, &scripted::props, scripted::kHandle, L1,
                                         mode);
            // Balanced flows: the rewrite gives back the same doubles.
            RefInput balanced = u;
            balanced[kMOut] = balanced[kMIn];
            Extended same;
            same.fill(kNaN);
            extension_estado_condensador(same.data(), x.data(), balanced.data(), sec, &scripted::props,
                                         scripted::kHandle, L1, mode);
            Extended rewritten = same;
            superheated_heat_flow_of_inflow(rewritten.data(), x.data(), balanced.data(), sec, &scripted::props,
                                           scripted::kHandle, L1, mode);
            for (int k = 0; k < kExtendedStateSize; ++k)
                EXPECT_TRUE(same_bits(rewritten[k], same[k])) << type << " mode " << mode << " element " << k;

            // Unbalanced: Q1 as the NTU relation gives it for m_in, the secondary side following.
            Extended c = e;
            superheated_heat_flow_of_inflow(c.data(), x.data(), u.data(), sec, &scripted::props, scripted::kHandle, L1,
                                           mode);
            const double P_out = 2.0 * x[kP] - u[kPIn];
            const double P_12 = u[kPIn] - L1 * (u[kPIn] - P_out);
            const double h_g = scripted::h_v(P_12);
            const double cp_s = 1006.0;
            const bool cross = std::strcmp(type, kExchangerCrossflow) == 0;
            const double T_hot = cross ? T_sat(u[kPIn]) + (u[kHIn] - scripted::h_v(u[kPIn])) / 1100.0
                                       : T_sat(x[kP]) + (u[kHIn] - scripted::h_v(x[kP])) / 1100.0;
            const double Q1 = metodo_NTU(type, CondAire.A_tubos * L1, CondAire.alfa1, cross ? sec[kMSec] * L1 : sec[kMSec],
                                         cp_s, u[kMIn], 1100.0, T_hot, cross ? sec[kTSecIn] : e[ES_T_sec_b]);
            EXPECT_DOUBLE_EQ(c[ES_Q1], Q1) << type << " mode " << mode;
            EXPECT_NE(c[ES_Q1], e[ES_Q1]);
            EXPECT_DOUBLE_EQ(c[ES_Q1_ref], u[kMIn] * (u[kHIn] - h_g));
            if (cross) {
                EXPECT_DOUBLE_EQ(c[ES_T_sec_a], sec[kTSecIn] + Q1 / (sec[kMSec] * L1 * cp_s));
                EXPECT_NEAR(c[ES_T_sec_out] - e[ES_T_sec_out], L1 * (c[ES_T_sec_a] - e[ES_T_sec_a]), 1e-12);
            } else {
                EXPECT_DOUBLE_EQ(c[ES_T_sec_out], e[ES_T_sec_b] + Q1 / (sec[kMSec] * cp_s));
            }
            for (int k : {ES_h_out, ES_Q2, ES_Q3, ES_L2, ES_gamma_full, ES_Q_total})
                EXPECT_TRUE(same_bits(c[k], e[k])) << type << " mode " << mode << " element " << k;
        }
    }
}

TEST_F(ChargeConserving, ReopeningKeepsTheInventory) {
    // Two zones that have gathered liquid: the void fraction below its fully condensed value.
    u[kMOut] = 0.0026;
    double previous = kInf;
    for (const double gamma : {gamma_full(1.0e6) - 0.02, gamma_full(1.0e6) - 0.005}) {
        const State two{0.2, 1.0e6, 250e3, 0.008, gamma};
        double L1_new = kNaN, gamma_new = kNaN;
        const double L3 = conserving_subcooled_reopening(two.data(), u.data(), sec, &scripted::props,
                                                              scripted::kHandle, &L1_new, &gamma_new);
        const double ref3[3] = {u[kMIn], u[kHIn], u[kPIn]};
        EXPECT_EQ(L1_new, metodo_ajuste_L1_condens(two.data(), ref3, sec, &scripted::props, scripted::kHandle, 0.2));
        EXPECT_EQ(gamma_new, gamma_full(1.0e6));
        EXPECT_LT(L3, previous);  // the more liquid the two-phase zone held, the longer the subcooled zone
        previous = L3;
        const double before = mass(two[kL1], two[kP], two[kH3], two[kL3], two[kGamma]);
        EXPECT_NEAR(mass(L1_new, two[kP], two[kH3], L3, gamma_new) / before, 1.0, 1e-12) << "gamma " << gamma;
    }
}

}  // namespace
