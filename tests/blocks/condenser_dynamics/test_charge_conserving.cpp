// The inventory-keeping formulation's model functions on the scripted fluid: the rates of both
// configurations move the inventory by the net flow (and, with a flat profile in three zones, the
// internal energy by the net enthalpy flow less the heat), the zone-1 heat flow with the inflow, and the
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
    void TearDown() override {
        inlet_pressure_mean = 0;
        ModelTest::TearDown();
    }
    double sec[kNumSecondaryInputs] = {303.15, 0.45, 101325.0};
    // Three zones at 1 MPa with a 40 kPa drop: L1, P, h3, L3, gamma, h1.
    using Conserving = std::array<double, kNumConservingStates>;
    Conserving y{0.2, 1.0e6, 250e3, 0.1, 0.82, 424e3};

    double P_in(const Conserving& s) const { return conserving_inlet_pressure(s.data(), u[kPIn]); }
    ConservingZones zones(const Conserving& s, double mode) const {
        ConservingZones z;
        conserving_zones(s.data(), mode, P_in(s), &scripted::props, scripted::kHandle, &z);
        return z;
    }
    // The states moved by s seconds along the rates r.
    Conserving along(const Conserving& r, double s) const {
        Conserving z = y;
        for (int i = 0; i < kNumConservingStates; ++i) z[i] += s * r[i];
        return z;
    }
};

TEST_F(ChargeConserving, RatesChangeTheInventoryByTheNetFlow) {
    for (const int mean : {0, 1})
        for (const double mode : {1.0, 2.0})
            for (const double m_out : {0.0086, 0.0026, 0.0056}) {
                SCOPED_TRACE(testing::Message() << "mean " << mean << ", mode " << mode << ", m_out " << m_out);
                inlet_pressure_mean = mean;
                u[kMOut] = m_out;
                y[kL3] = mode == 1.0 ? 0.1 : 0.008;  // the held subcooled length of two zones below Lmin
                Conserving r;
                r.fill(kNaN);
                conserving_rates(r.data(), y.data(), mode, u.data(), E.data(), &scripted::props, scripted::kHandle);
                for (double v : r) ASSERT_TRUE(std::isfinite(v));
                // The closures: zone 1's mean enthalpy towards its inlet-to-vapour mean, and in two zones
                // the held length and h3 towards saturated liquid.
                const ConservingZones z = zones(y, mode);
                EXPECT_DOUBLE_EQ(r[kH1], u[kMIn] * (0.5 * (u[kHIn] + z.h_v) - y[kH1]) / z.M[0]);
                if (mode == 1.0) {
                    EXPECT_EQ(r[kGamma], 0.0);
                } else {
                    EXPECT_EQ(r[kL3], 0.0);
                    EXPECT_DOUBLE_EQ(r[kH3], Param_sim.Kh * (z.h_l - y[kH3]));
                }
                const double dt = 1e-3;
                auto M_at = [&](double s) {
                    const Conserving w = along(r, s);
                    return conserving_mass(w.data(), mode, P_in(w), &scripted::props, scripted::kHandle);
                };
                EXPECT_NEAR((M_at(dt) - M_at(-dt)) / (2.0 * dt), u[kMIn] - u[kMOut], 1e-6 * 0.003);
                if (mean == 1) {
                    // A flat profile: U = sum of H_i - V P moves by the enthalpy flows less the heat (in two
                    // zones the outflow leaves the two-phase zone at h_out, the held liquid takes no heat).
                    auto U_at = [&](double s) {
                        const ConservingZones w = zones(along(r, s), mode);
                        return w.H[0] + w.H[1] + w.H[2] - CondAire.V_tubos * along(r, s)[kP];
                    };
                    const double dUdt = (U_at(dt) - U_at(-dt)) / (2.0 * dt);
                    const double Q3 = mode == 1.0 ? E[ES_Q3] : 0.0;
                    const double flows = u[kMIn] * u[kHIn] - u[kMOut] * E[ES_h_out] - E[ES_Q1] - E[ES_Q2] - Q3;
                    EXPECT_NEAR(dUdt, flows, 1e-6 * 1000.0);
                }
            }
}

TEST_F(ChargeConserving, TheInventoryReadsNoInputButTheInletPressure) {
    // A flat profile: no input at all.  The zone densities are those of the states.
    inlet_pressure_mean = 1;
    const ConservingZones z = zones(y, 1.0);
    EXPECT_DOUBLE_EQ(z.rho[0], scripted::density_ph(y[kP], y[kH1]));
    EXPECT_DOUBLE_EQ(z.rho[2], scripted::density_ph(y[kP], y[kH3]));
    EXPECT_DOUBLE_EQ(z.L[1], 1.0 - y[kL1] - y[kL3]);
    // Three zones condense completely: the state gamma is not read, the Thom value at quality 1/2 is used.
    Conserving other = y;
    other[kGamma] = 0.5;
    EXPECT_EQ(zones(other, 1.0).M[1], z.M[1]);
    EXPECT_EQ(z.gamma, Thom(refr, &scripted::props, scripted::kHandle, y[kP], 0.5));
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

TEST_F(ChargeConserving, HandOverLengthKeepsTheInventory) {
    // Two zones that have gathered liquid (the void fraction below its fully condensed value) reopen the
    // subcooled zone; three zones whose subcooled zone closes hold its liquid as saturated liquid.
    const double gamma_full = conserving_full_void_fraction(1.0e6, &scripted::props, scripted::kHandle);
    double previous = kInf;
    for (const double gamma : {gamma_full - 0.02, gamma_full - 0.005}) {
        y = {0.2, 1.0e6, 250e3, 0.008, gamma, 424e3};
        const double before = conserving_mass(y.data(), 2.0, P_in(y), &scripted::props, scripted::kHandle);
        const double L3 =
            conserving_length_holding(y.data(), 1.0, P_in(y), before, y[kL3], &scripted::props, scripted::kHandle);
        EXPECT_LT(L3, previous);  // the more liquid the two-phase zone held, the longer the subcooled zone
        EXPECT_GT(L3, y[kL3]);
        previous = L3;
        Conserving three = y;
        three[kL3] = L3;
        EXPECT_NEAR(conserving_mass(three.data(), 1.0, P_in(three), &scripted::props, scripted::kHandle) / before, 1.0,
                    1e-12)
            << "gamma " << gamma;
    }
    y = {0.2, 1.0e6, 250e3, 0.0099, 0.5, 424e3};
    const double three = conserving_mass(y.data(), 1.0, P_in(y), &scripted::props, scripted::kHandle);
    Conserving two = y;
    two[kGamma] = gamma_full;
    const double L3 = conserving_length_holding(two.data(), 2.0, P_in(two), three, y[kL3], &scripted::props, scripted::kHandle);
    EXPECT_GT(L3, y[kL3]);  // subcooled liquid is denser than saturated liquid
    two[kL3] = L3;
    EXPECT_NEAR(conserving_mass(two.data(), 2.0, P_in(two), &scripted::props, scripted::kHandle) / three, 1.0, 1e-12);
    // The held liquid does not read h3.
    Conserving warmer = two;
    warmer[kH3] += 5e3;
    EXPECT_EQ(conserving_mass(warmer.data(), 2.0, P_in(warmer), &scripted::props, scripted::kHandle),
              conserving_mass(two.data(), 2.0, P_in(two), &scripted::props, scripted::kHandle));
}

}  // namespace
