// Three-zone condenser: zone properties, state equations and the closed-form solution of their rows.

#include <functional>
#include <random>
#include <vector>

#include "condenser_zone_systems.hpp"
#include "model_fixture.hpp"
#include "twophase.hpp"

namespace {

using namespace dynamics_test;
using scripted::Query;

// Runs the three-zone property evaluation on the scripted property library, so a test can compare
// both the record it returns and the ordered list of queries it makes. With an inlet at 1.02 MPa
// and a mean pressure of 1 MPa, the pressure drop along the tube is 0.04 MPa. Tests edit zone or u
// first and then call evaluate(), which reads them at that moment.
class Mode1Properties : public ModelTest {
protected:
    // The zone state as the mode-1 equations assemble it.
    State zone{0.2, 1.0e6, 245e3, 0.15, 0.82};

    // The record is filled with NaN first, so an element the evaluation does not write fails its
    // value comparison instead of passing on a leftover number.
    std::array<double, kMode1PropertiesSize> evaluate() {
        std::array<double, kMode1PropertiesSize> p;
        p.fill(kNaN);
        evaluacion_propiedades_condensador_modo1(p.data(), zone.data(), u.data(), &scripted::props, scripted::kHandle);
        return p;
    }
};

// The whole query log is compared, so an extra, repeated or reordered call fails as well as a
// wrong argument.
TEST_F(Mode1Properties, QueriesInOrderAtBoundaryAndMeanPressures) {
    // A superheated inlet asks for its quality with two queries, a two-phase inlet with three.
    for (const double h_in : {430e3, 380e3}) {
        SCOPED_TRACE(h_in);
        // Without the reset the second inlet would be compared with the queries of both passes.
        scripted::reset();
        u[kHIn] = h_in;
        const double P = zone[kP], P_in = u[kPIn];
        // P is the midpoint of inlet and outlet pressure, which fixes P_out. The drop is linear
        // along the tube, with L1 measured from the inlet and L3 from the outlet.
        const double P_out = 2.0 * P - P_in;                              // 0.98 MPa
        const double P_12 = P_in - zone[kL1] * (P_in - P_out);            // 1.012 MPa
        const double P_23 = P_out + zone[kL3] * (P_in - P_out);           // 0.986 MPa
        // Zone 1 is represented by the average of its two ends, saturated vapour and inlet. Zone 3
        // has no such average: its enthalpy is the state h3 itself.
        const double h1_mean = 0.5 * (scripted::h_v(P_12) + h_in);
        const double P1_mean = 0.5 * (P_12 + P_in);
        const double P3_mean = 0.5 * (P_23 + P_out);
        const double h3 = zone[kH3];
        const std::string f = "R134a";

        // Liquid properties belong to the zone 2/3 boundary and vapour properties to the zone 1/2
        // boundary, each followed by the same pair at +1 Pa for the differences. The last two
        // queries, at P_in, bracket the inlet enthalpy between the saturation states.
        std::vector<Query> expected = {
            {"D", "P", P_23, "Q", 0.0, f}, {"D", "P", P_12, "Q", 1.0, f},
            {"D", "P", 1.0 + P_23, "Q", 0.0, f}, {"D", "P", 1.0 + P_12, "Q", 1.0, f},
            {"H", "P", P_23, "Q", 0.0, f}, {"H", "P", P_12, "Q", 1.0, f},
            {"H", "P", 1.0 + P_23, "Q", 0.0, f}, {"H", "P", 1.0 + P_12, "Q", 1.0, f},
            {"V", "P", P_23, "Q", 0.0, f}, {"V", "P", P_12, "Q", 1.0, f},
            {"V", "P", 1.0 + P_23, "Q", 0.0, f}, {"V", "P", 1.0 + P_12, "Q", 1.0, f},
            {"H", "P", P_in, "Q", 0.0, f}, {"H", "P", P_in, "Q", 1.0, f}};
        // Below the saturated vapour the quality must be asked for, and it has to be known before
        // the Thom void fraction that depends on it.
        if (h_in < scripted::h_v(P_in)) expected.push_back({"Q", "P", P_in, "H", h_in, f});
        for (const double p : {P, 1.0 + P, P})  // Thom at P and P + 1 Pa, then Thom_inversa at P
            for (const Query& q : scripted::thom_queries(p, f)) expected.push_back(q);
        // Zone 1 needs a pressure and an enthalpy difference, zone 3 an enthalpy difference alone,
        // hence three queries and two.
        const std::vector<Query> zones = {
            {"D", "P", P1_mean, "H", h1_mean, f}, {"D", "P", P1_mean + 1.0, "H", h1_mean, f},
            {"D", "P", P1_mean, "H", 1.0 + h1_mean, f}, {"D", "P", P3_mean, "H", h3, f},
            {"D", "P", P3_mean, "H", 1.0 + h3, f}};
        expected.insert(expected.end(), zones.begin(), zones.end());

        evaluate();
        EXPECT_EQ(scripted::g_queries, expected);
    }
}

// Values passed straight through from a query are compared exactly. Differences get a tolerance,
// because subtracting two nearly equal large numbers loses digits.
TEST_F(Mode1Properties, RecordHoldsBoundaryPropertiesAndRawOneUnitDifferences) {
    const auto p = evaluate();
    const double P_12 = 1.012e6, P_23 = 0.986e6, P_out = 0.98e6;
    EXPECT_EQ(p[M1_h_l], scripted::h_l(P_23));
    EXPECT_EQ(p[M1_h_v], scripted::h_v(P_12));
    // Differences over +1 Pa / +1 J/kg, not divided: the slopes of the scripted laws.
    EXPECT_NEAR(p[M1_dh_v], 0.01, 1e-7);
    // Pressure moves while h1_mean stays fixed, so the slope has two parts: 5e-5 plus the enthalpy
    // slope 1e-4 times the 0.01 by which h_v rises per Pa, together 5.1e-5.
    EXPECT_NEAR(p[M1_rho_1_P], 5e-5 + 1e-4 * 0.01, 1e-9);
    EXPECT_NEAR(p[M1_rho_1_h], -1e-4, 1e-9);
    EXPECT_NEAR(p[M1_rho_3_h], -2e-3, 1e-9);
    EXPECT_EQ(p[M1_rho_3], scripted::density_ph(0.5 * (P_23 + P_out), zone[kH3]));
    // A superheated inlet: the Thom void fraction of complete condensation at quality 0.5.
    EXPECT_EQ(p[M1_gamma_Th], Thom(refr, &scripted::props, nullptr, 1.0e6, 0.5));
    // The quality stays at 0.5 while the pressure rises by 1 Pa. Exact equality holds because the
    // same two values are subtracted in the same order.
    EXPECT_EQ(p[M1_dgamma_Th], Thom(refr, &scripted::props, nullptr, 1.0e6 + 1.0, 0.5) - p[M1_gamma_Th]);

    // Zone-2 pressure sensitivities at fixed gamma: the change of the mixture density and enthalpy when
    // the boundary saturation properties move by +1 Pa.
    const double g = zone[kGamma];
    // Independent reference for zone 2. K combines the density and viscosity ratios, and X solves
    // gamma = 1 / (1 + K (1 - X) / X) for the quality; with K = 1 and gamma = 0.5 it gives X =
    // 0.5. The density then follows from mass-weighted specific volumes and the enthalpy from
    // mass-weighted enthalpies. It needs gamma above zero, since gamma is a divisor.
    auto mixture = [g](double rl, double rv, double ml, double mv, double hl, double hv) {
        const double K = std::pow(rv / rl, 0.89) * std::pow(ml / mv, 0.18);
        const double X = 1.0 / (1.0 + (1.0 - g) / (g * K));
        return std::array<double, 2>{1.0 / (X / rv + (1.0 - X) / rl), (1.0 - X) * hl + X * hv};
    };
    using namespace scripted;
    const auto base = mixture(rho_l(P_23), rho_v(P_12), mu_l(P_23), mu_v(P_12), h_l(P_23), h_v(P_12));
    // Both boundaries move together by 1 Pa while gamma is held, so the quality shifts too,
    // through K.
    const auto moved = mixture(rho_l(P_23 + 1.0), rho_v(P_12 + 1.0), mu_l(P_23 + 1.0), mu_v(P_12 + 1.0),
                               h_l(P_23 + 1.0), h_v(P_12 + 1.0));
    // The tolerance is relative to the difference itself, not to the much larger density.
    EXPECT_NEAR(p[M1_rho_2_P], moved[0] - base[0], 1e-6 * std::fabs(moved[0] - base[0]));
    EXPECT_NEAR(p[M1_h_2_P], moved[1] - base[1], 1e-6 * std::fabs(moved[1] - base[1]));
    // The mixture itself is taken at the quality of gamma at the mean pressure, between the boundary
    // saturation states.
    const double X = Thom_inversa(refr, &scripted::props, nullptr, 1.0e6, g);
    EXPECT_DOUBLE_EQ(p[M1_rho_2], 1.0 / ((1.0 - X) / rho_l(P_23) + X / rho_v(P_12)));
    EXPECT_DOUBLE_EQ(p[M1_h_2], (1.0 - X) * h_l(P_23) + X * h_v(P_12));
}

TEST_F(Mode1Properties, VoidFractionEndsGiveThePureSaturatedPhases) {
    zone[kGamma] = 1.0;
    auto p = evaluate();
    EXPECT_DOUBLE_EQ(p[M1_rho_2], scripted::rho_v(1.012e6));
    EXPECT_DOUBLE_EQ(p[M1_h_2], scripted::h_v(1.012e6));
    zone[kGamma] = 0.0;
    p = evaluate();
    EXPECT_DOUBLE_EQ(p[M1_rho_2], scripted::rho_l(0.986e6));
    EXPECT_DOUBLE_EQ(p[M1_h_2], scripted::h_l(0.986e6));
}

TEST_F(Mode1Properties, BoundaryPressuresAtTheTubeEnds) {
    // L1 = 0 puts the vapour boundary at the inlet, L3 = 0 the liquid boundary at the outlet.
    zone[kL1] = 0.0;
    // With both lengths zero, P_12 = 1.02 - 0 * 0.04 MPa and P_23 = 0.98 + 0 * 0.04 MPa, which are
    // exact, so the saturation enthalpies can be compared with EXPECT_EQ.
    zone[kL3] = 0.0;
    auto p = evaluate();
    EXPECT_EQ(p[M1_h_v], scripted::h_v(1.02e6));
    EXPECT_EQ(p[M1_h_l], scripted::h_l(0.98e6));
    // No pressure drop: every boundary and mean pressure is P_in.
    zone[kL1] = 0.2;
    zone[kL3] = 0.15;
    // P_out = 2 P - P_in then equals P_in, and the restored nonzero lengths multiply a zero drop.
    u[kPIn] = zone[kP];
    // Drops the queries of the first evaluation, whose pressures of 0.98 and 1.02 MPa would fail
    // the loop below.
    scripted::reset();
    evaluate();
    for (const Query& q : scripted::g_queries) EXPECT_TRUE(q.value1 == 1.0e6 || q.value1 == 1.0e6 + 1.0) << q;
}

TEST_F(Mode1Properties, RefrigerantFlowsHaveNoInfluence) {
    const auto base = evaluate();
    u[kMIn] = 1.0;
    // A NaN would spread through any arithmetic that used the outlet flow, so unchanged bits show
    // that it does not enter the record.
    u[kMOut] = kNaN;
    const auto changed = evaluate();
    for (int i = 0; i < kMode1PropertiesSize; ++i) EXPECT_TRUE(same_bits(base[i], changed[i])) << i;
}

// ---- state equations --------------------------------------------------------------------------------------

using Mode1Model = ModelTest;

// The rates are computed first and their query log kept; a direct property evaluation must then
// reproduce that log. A second evaluation inside the model would lengthen the log and fail.
TEST_F(Mode1Model, EvaluatesThePropertiesOnceAtTheZoneStateOfTheOutputStep) {
    const auto r = run_mode1();
    const std::vector<Query> model_queries = scripted::g_queries;
    for (int i : {kP, kH3, kL3}) EXPECT_TRUE(std::isfinite(r[i])) << i;

    scripted::reset();
    // L1 and gamma come from the output step's buffer, while P, h3 and L3 come from the state
    // vector.
    const State zone{E[ES_L1_used], x[kP], x[kH3], x[kL3], E[ES_gamma_used]};
    double props[kMode1PropertiesSize];
    evaluacion_propiedades_condensador_modo1(props, zone.data(), u.data(), &scripted::props, scripted::kHandle);
    EXPECT_EQ(model_queries, scripted::g_queries);
}

TEST_F(Mode1Model, StateL1AndGammaHaveNoInfluenceWhileTheOutputStepsValuesDo) {
    const auto base = run_mode1();
    x[kL1] = 0.9;
    x[kGamma] = kNaN;
    const auto same = run_mode1();
    for (int i = 0; i < kNumStates; ++i) EXPECT_TRUE(same_bits(base[i], same[i])) << i;

    x[kL1] = 0.37;
    x[kGamma] = 0.55;
    E[ES_L1_used] = 0.25;
    const auto moved_l1 = run_mode1();
    // L1 goes back to its base value, so the second difference is due to gamma alone.
    E[ES_L1_used] = 0.2;
    E[ES_gamma_used] = 0.8;
    const auto moved_gamma = run_mode1();
    for (int i : {kP, kH3, kL3}) {
        EXPECT_NE(moved_l1[i], base[i]) << i;
        EXPECT_NE(moved_gamma[i], base[i]) << i;
    }
}

// The two rates must be set to zero, not obtained by multiplying with zero: 0 * NaN is NaN, and
// zero times a negative number is -0.0, which the positive-zero check rejects.
TEST_F(Mode1Model, L1AndGammaRatesAreExactlyZeroForAnyInput) {
    const State x0 = x;
    const RefInput u0 = u;
    const Extended E0 = E;
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The changes are lambdas, so each one acts on the inputs restored just before it in the loop,
    // not on those left by the previous case.
    const std::vector<Case> cases = {
        {"nominal", [] {}},
        {"L3 = 0", [this] { x[kL3] = 0.0; }},
        {"h3 on the saturated liquid", [this] { x[kH3] = scripted::h_l(0.986e6); }},
        {"no two-phase zone", [this] { E[ES_L1_used] = 0.85; }},
        {"properties all NaN", [] { scripted::g_override = [](const Query&, double& v) { v = kNaN; return true; }; }},
        {"properties infinite", [] { scripted::g_override = [](const Query&, double& v) { v = kInf; return true; }; }},
        {"inputs NaN", [this] { x.fill(kNaN); u.fill(kNaN); E.fill(kNaN); }},
        {"inputs infinite", [this] { x.fill(kInf); u.fill(-kInf); E.fill(kInf); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::reset();
        x = x0;
        u = u0;
        E = E0;
        c.change();
        const auto r = run_mode1();
        EXPECT_TRUE(is_positive_zero(r[kL1])) << r[kL1];
        EXPECT_TRUE(is_positive_zero(r[kGamma])) << r[kGamma];
    }
}

// Without a subcooled length the coefficients of the h3 rate vanish and the determinant with them.
// The rates are then non-finite, with no fallback value.
TEST_F(Mode1Model, NoSubcooledLengthLeavesTheSystemSingular) {
    x[kL3] = 0.0;
    const auto r = run_mode1();
    EXPECT_TRUE(std::isnan(r[kP]));
    EXPECT_TRUE(std::isnan(r[kL3]));
    EXPECT_FALSE(std::isfinite(r[kH3]));
}

// ---- closed-form solution -----------------------------------------------------------------------------------

struct Mode1System {
    // Rows, with rates Pdot, h3dot, L3dot: (a + b) Pdot + c h3dot - L3dot = r1 + r2; d Pdot + e
    // h3dot = r3; f Pdot + g h3dot - L3dot = r4. The declaration order is the argument order of
    // the solver, and the generator fills the eleven values in that order.
    double a, b, c, d, e, f, g, r1, r2, r3, r4;
};

std::vector<Mode1System> mode1_systems() {
    std::vector<Mode1System> systems = {
        // Magnitudes of a working condenser (rates in Pa/s, J/(kg s), 1/s).
        {2.1e-7, 3.4e-6, 5.2e-4, 1.9e-11, 1.3e-8, -1.4e-3, 0.17, 0.41, -0.39, 7.5e-4, 0.021},
        {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.5, 1.0, -2.0, 0.5, 3.0},
    };
    // The fixed seed makes a failing system reproducible.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 40; ++i) {
        Mode1System s{};
        double* v = &s.a;
        for (int k = 0; k < 11; ++k) v[k] = unit(rng);
        systems.push_back(s);
    }
    return systems;
}

TEST(Mode1ClosedForm, SatisfiesTheThreeRowsAndAgreesWithADirectSolve) {
    for (const Mode1System& s : mode1_systems()) {
        const double D = s.a * s.e + s.b * s.e - s.c * s.d + s.d * s.g - s.e * s.f;
        // Summing the magnitudes measures how much D cancels, not how small it is. The first
        // system has terms near 1e-11 and smaller, which an absolute limit would discard.
        const double scale = std::fabs(s.a * s.e) + std::fabs(s.b * s.e) + std::fabs(s.c * s.d) +
                             std::fabs(s.d * s.g) + std::fabs(s.e * s.f);
        if (std::fabs(D) < 1e-3 * scale) continue;  // too close to singular for a rounding-level comparison
        double rates[3];
        solucion_sistema_modo1(rates, s.a, s.b, s.c, s.d, s.e, s.f, s.g, s.r1, s.r2, s.r3, s.r4);
        const double Pdot = rates[0], h3dot = rates[1], L3dot = rates[2];

        // A row may cancel to a small value, so the rounding allowance scales with its terms and
        // right-hand side, not with the result.
        auto expect_row = [](double lhs_terms[3], double rhs, const char* row) {
            const double lhs = lhs_terms[0] + lhs_terms[1] + lhs_terms[2];
            const double size = std::fabs(lhs_terms[0]) + std::fabs(lhs_terms[1]) + std::fabs(lhs_terms[2]) +
                                std::fabs(rhs);
            EXPECT_NEAR(lhs, rhs, 1e-12 * size) << row;
        };
        double row1[3] = {(s.a + s.b) * Pdot, s.c * h3dot, -L3dot};
        double row2[3] = {s.d * Pdot, s.e * h3dot, 0.0};
        double row3[3] = {s.f * Pdot, s.g * h3dot, -L3dot};
        expect_row(row1, s.r1 + s.r2, "row I");
        expect_row(row2, s.r3, "row II");
        expect_row(row3, s.r4, "row III");

        // The augmented matrix keeps the column order Pdot, h3dot, L3dot, matching rates element
        // by element.
        const auto direct = solve3({{{s.a + s.b, s.c, -1.0, s.r1 + s.r2}, {s.d, s.e, 0.0, s.r3}, {s.f, s.g, -1.0, s.r4}}});
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rates[i], direct[i], 1e-10 * (std::fabs(direct[i]) + std::fabs(rates[i])) + 1e-300) << i;
    }
}

TEST(Mode1ClosedForm, ZeroRightHandSidesGiveZeroRatesAndZeroDeterminantNoFiniteRates) {
    double rates[3];
    solucion_sistema_modo1(rates, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.5, 0.0, 0.0, 0.0, 0.0);
    for (double r : rates) EXPECT_EQ(r, 0.0);
    // c = e = f = g = 0, as with no subcooled zone.
    solucion_sistema_modo1(rates, 1.0, 2.0, 0.0, 4.0, 0.0, 0.0, 0.0, 1.0, -2.0, 0.5, 3.0);
    // Cramer's rule gives 0 / 0 for Pdot, hence NaN. For h3dot the numerator is 3 * 0.5 - 4 * (-1
    // - 3) = 17.5 over zero, which is infinite, so that check asks for non-finite instead of NaN.
    EXPECT_TRUE(std::isnan(rates[0]));
    EXPECT_FALSE(std::isfinite(rates[1]));
    EXPECT_TRUE(std::isnan(rates[2]));
}

}  // namespace
