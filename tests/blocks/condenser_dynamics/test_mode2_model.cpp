// Two-zone condenser: zone properties, state equations and the closed-form solution of their rows.

#include <functional>
#include <random>
#include <vector>

#include "condenser_zone_systems.hpp"
#include "model_fixture.hpp"

namespace {

using namespace dynamics_test;
using scripted::Query;

// Runs the two-zone properties and rates on a known state. Here the properties read the state
// vector x directly, L1 and gamma included, whereas the output step's buffer supplies the L1 used
// in the coefficients of the state equations.
class Mode2Test : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // Assigned after the base set-up so that these values stand. With the inlet at 1.02 MPa
        // they put the zone boundaries at 1.012 and 0.986 MPa, the pressures written as literals
        // in the tests below.
        x = {0.2, 1.0e6, 245e3, 0.15, 0.82};
    }
    // Prefilled with NaN so that an unwritten element cannot match an expected value by chance.
    std::array<double, kMode2PropertiesSize> evaluate() {
        std::array<double, kMode2PropertiesSize> p;
        p.fill(kNaN);
        evaluacion_propiedades_condensador_modo2(p.data(), x.data(), u.data(), &scripted::props, scripted::kHandle);
        return p;
    }
};

// Compared with three zones, this list has no inlet quality queries and no zone 3 densities,
// because the two-zone equations use neither.
TEST_F(Mode2Test, PropertyQueriesInOrder) {
    const double P = x[kP], P_in = u[kPIn];
    const double P_out = 2.0 * P - P_in;
    const double P_12 = P_in - x[kL1] * (P_in - P_out);
    const double P_23 = P_out + x[kL3] * (P_in - P_out);
    const double h1_mean = 0.5 * (scripted::h_v(P_12) + u[kHIn]);
    const double P1_mean = 0.5 * (P_12 + P_in);
    const std::string f = "R134a";
    std::vector<Query> expected = {
        {"D", "P", P_23, "Q", 0.0, f}, {"D", "P", P_12, "Q", 1.0, f},
        {"D", "P", 1.0 + P_23, "Q", 0.0, f}, {"D", "P", 1.0 + P_12, "Q", 1.0, f},
        {"H", "P", P_23, "Q", 0.0, f}, {"H", "P", P_12, "Q", 1.0, f},
        {"H", "P", 1.0 + P_23, "Q", 0.0, f}, {"H", "P", 1.0 + P_12, "Q", 1.0, f},
        {"V", "P", P_23, "Q", 0.0, f}, {"V", "P", P_12, "Q", 1.0, f},
        {"V", "P", 1.0 + P_23, "Q", 0.0, f}, {"V", "P", 1.0 + P_12, "Q", 1.0, f}};
    // One group of Thom queries is expected, for turning gamma into a quality at the mean
    // pressure. The void fraction of complete condensation and its pressure difference are not
    // evaluated here.
    for (const Query& q : scripted::thom_queries(P, f)) expected.push_back(q);
    const std::vector<Query> zone1 = {{"D", "P", P1_mean, "H", h1_mean, f},
                                      {"D", "P", P1_mean + 1.0, "H", h1_mean, f},
                                      {"D", "P", P1_mean, "H", 1.0 + h1_mean, f}};
    expected.insert(expected.end(), zone1.begin(), zone1.end());
    evaluate();
    EXPECT_EQ(scripted::g_queries, expected);
}

// Both evaluations receive the same state and inputs, so the shared elements must agree to the
// last bit and not merely within a tolerance.
TEST_F(Mode2Test, RecordAgreesWithTheThreeZoneEvaluationOnTheSharedProperties) {
    const auto p2 = evaluate();
    double p1[kMode1PropertiesSize];
    evaluacion_propiedades_condensador_modo1(p1, x.data(), u.data(), &scripted::props, scripted::kHandle);
    // The two records order their elements differently, so each pair maps a two-zone index to its
    // three-zone counterpart.
    const std::pair<int, int> shared[] = {
        {M2_h_l, M1_h_l},         {M2_h_v, M1_h_v},         {M2_dh_v, M1_dh_v},           {M2_h_2, M1_h_2},
        {M2_h_2_P, M1_h_2_P},     {M2_h_2_gamma, M1_h_2_gamma}, {M2_rho_1, M1_rho_1},     {M2_rho_1_P, M1_rho_1_P},
        {M2_rho_1_h, M1_rho_1_h}, {M2_rho_2, M1_rho_2},     {M2_rho_2_P, M1_rho_2_P},     {M2_rho_2_gamma, M1_rho_2_gamma}};
    for (const auto& [i2, i1] : shared) EXPECT_TRUE(same_bits(p2[i2], p1[i1])) << "element " << i2;
    // Agreement alone would also hold if both evaluations used the wrong boundary, so two elements
    // are tied to the scripted laws at known pressures.
    EXPECT_EQ(p2[M2_h_l], scripted::h_l(0.986e6));
    EXPECT_EQ(p2[M2_h_v], scripted::h_v(1.012e6));
}

TEST_F(Mode2Test, StateL1FeedsThePropertiesWhileTheOutputStepsL1FeedsTheCoefficients) {
    // Makes the state's L1 differ from the buffer's, otherwise the queries could not show which of
    // the two was used.
    x[kL1] = 0.25;
    const auto base = run_mode2();
    // A copy is needed because the log is cleared and refilled below.
    const std::vector<Query> model_queries = scripted::g_queries;
    for (int i : {kL1, kP, kGamma}) EXPECT_TRUE(std::isfinite(base[i])) << i;

    // The model evaluates the properties once, on the state vector itself.
    scripted::reset();
    evaluate();
    EXPECT_EQ(model_queries, scripted::g_queries);
    // The second query is the saturated vapour density at P_12, here 1.02 - 0.25 * 0.04 = 1.01
    // MPa.
    EXPECT_EQ(model_queries[1].value1, 1.02e6 - 0.25 * 0.04e6);  // P_12 from the state's L1

    // The buffer's L1 changes the rates but not a single query.
    scripted::reset();
    // The properties are now unchanged, so a difference in the rates can come from the
    // coefficients alone.
    E[ES_L1_used] = 0.22;
    const auto moved = run_mode2();
    EXPECT_EQ(model_queries, scripted::g_queries);
    for (int i : {kL1, kP, kGamma}) EXPECT_NE(moved[i], base[i]) << i;
}

TEST_F(Mode2Test, InfluenceOfStateAndBufferElements) {
    const auto base = run_mode2();
    // Buffer elements 14 (Q3) and 19 (gamma_used) are not read in two-zone operation.
    E[ES_Q3] = kNaN;
    // NaN in an element that took part in the arithmetic would reach the rates, so identical bits
    // show that neither value is used.
    E[ES_gamma_used] = kNaN;
    const auto same = run_mode2();
    for (int i = 0; i < kNumStates; ++i) EXPECT_TRUE(same_bits(base[i], same[i])) << i;
    // State elements 0 and 4 act through the properties.
    for (int element : {kL1, kGamma}) {
        SCOPED_TRACE(element);
        // A step of 0.01 in L1 lowers P_12 by 0.01 * 0.04 MPa = 400 Pa. The same step in gamma
        // changes the zone 2 mixture from void fraction 0.82 to 0.83.
        x[element] += 0.01;
        const auto moved = run_mode2();
        x[element] -= 0.01;
        EXPECT_NE(moved[kP], base[kP]);
        EXPECT_NE(moved[kGamma], base[kGamma]);
    }
}

// The rate of L3 must be a plain zero even when other inputs are NaN or infinite. The rate of h3
// is Kh times its distance from the saturated liquid enthalpy, so it has a fixed point there.
TEST_F(Mode2Test, SubcooledLengthIsHeldAndH3RelaxesToTheSaturatedLiquid) {
    const auto x0 = x;
    const RefInput u0 = u;
    const Extended E0 = E;
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // In the last case L1 + L3 = 0.85 + 0.15 = 1, which leaves no length for zone 2.
    const std::vector<Case> cases = {
        {"nominal", [] {}},
        {"properties NaN", [] { scripted::g_override = [](const Query&, double& v) { v = kNaN; return true; }; }},
        {"inputs NaN", [this] { x.fill(kNaN); u.fill(kNaN); E.fill(kNaN); }},
        {"inputs infinite", [this] { x.fill(kInf); u.fill(kInf); E.fill(-kInf); }},
        {"no two-phase zone", [this] { E[ES_L1_used] = 0.85; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::reset();
        x = x0;
        u = u0;
        E = E0;
        c.change();
        EXPECT_TRUE(is_positive_zero(run_mode2()[kL3]));
    }

    x = x0;
    u = u0;
    E = E0;
    // Also removes the NaN override of the property values; the expectations below need finite
    // ones.
    scripted::reset();
    // Target: the saturated liquid at the zone 2/3 boundary, which uses the held L3 ...
    EXPECT_EQ(run_mode2()[kH3], Param_sim.Kh * (scripted::h_l(0.986e6) - x[kH3]));
    // On the target the difference is exactly zero, so no tolerance is needed.
    x[kH3] = scripted::h_l(0.986e6);
    EXPECT_EQ(run_mode2()[kH3], 0.0);
    // ... and is the outlet when there is no subcooled length.
    x[kL3] = 0.0;
    // With L3 = 0 the boundary pressure falls from 0.986 to the outlet's 0.98 MPa, and the target
    // enthalpy follows it.
    x[kH3] = 245e3;
    EXPECT_EQ(run_mode2()[kH3], Param_sim.Kh * (scripted::h_l(0.98e6) - 245e3));
    // Without gain h3 stands still.
    Param_sim.Kh = 0.0;
    // The values lie below and far above the target. Above it, zero gain times a negative
    // difference gives -0.0, which EXPECT_EQ accepts as 0.0.
    for (double h3 : {245e3, -5.0, 1e9}) {
        x[kH3] = h3;
        EXPECT_EQ(run_mode2()[kH3], 0.0) << h3;
    }
}

// Every system that is not nearly singular is checked twice: by putting the rates back into the
// rows, and against a general 3x3 solve.
TEST(Mode2ClosedForm, SatisfiesTheThreeRowsAndAgreesWithADirectSolve) {
    struct System {
        // Rows: a Pdot + L1dot = r1; b Pdot + c gdot - L1dot = r2; d Pdot + e gdot = r3. The order
        // matches the solver's arguments.
        double a, b, c, d, e, r1, r2, r3;
    };
    std::vector<System> systems = {
        {2.1e-7, 3.4e-6, 0.41, 1.9e-11, -2.2e-6, 0.012, -0.3, 1.1e-6},
        {1.0, 2.0, 3.0, 4.0, 5.0, 1.0, -2.0, 0.5},
    };
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 40; ++i) {
        System s{};
        double* v = &s.a;
        for (int k = 0; k < 8; ++k) v[k] = unit(rng);
        systems.push_back(s);
    }
    for (const System& s : systems) {
        const double D = s.a * s.e + s.b * s.e - s.c * s.d;
        if (std::fabs(D) < 1e-3 * (std::fabs(s.a * s.e) + std::fabs(s.b * s.e) + std::fabs(s.c * s.d))) continue;
        double rates[3];
        solucion_sistema_modo2(rates, s.a, s.b, s.c, s.d, s.e, s.r1, s.r2, s.r3);
        // The solver returns L1dot first, then Pdot and the gamma rate; the matrix columns below
        // use the same order.
        const double L1dot = rates[0], Pdot = rates[1], gdot = rates[2];
        // Sums the magnitudes in a row, so the tolerance stays meaningful when the terms nearly
        // cancel.
        auto size = [](double p, double q, double r, double rhs) {
            return std::fabs(p) + std::fabs(q) + std::fabs(r) + std::fabs(rhs);
        };
        EXPECT_NEAR(s.a * Pdot + L1dot, s.r1, 1e-12 * size(s.a * Pdot, L1dot, 0.0, s.r1)) << "row I";
        EXPECT_NEAR(s.b * Pdot + s.c * gdot - L1dot, s.r2, 1e-12 * size(s.b * Pdot, s.c * gdot, L1dot, s.r2))
            << "row II";
        EXPECT_NEAR(s.d * Pdot + s.e * gdot, s.r3, 1e-12 * size(s.d * Pdot, s.e * gdot, 0.0, s.r3)) << "row III";
        const auto direct = solve3({{{1.0, s.a, 0.0, s.r1}, {-1.0, s.b, s.c, s.r2}, {0.0, s.d, s.e, s.r3}}});
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rates[i], direct[i], 1e-10 * (std::fabs(direct[i]) + std::fabs(rates[i])) + 1e-300) << i;
    }
}

}  // namespace
