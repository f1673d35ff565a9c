// The suction-pressure solver on scripted flow laws: the flow law and its property queries, the 1000 Pa
// search walk (turns, ties, step limit, not-a-number residuals) and the secant stage (fallback point,
// iteration limit, not-a-number errors).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "compressor.hpp"
#include "scripted_properties.hpp"

namespace {

using compressor_test::Script;
using compressor_test::ScriptedCPPtr;

constexpr const char* kFluid = "R134a";
constexpr double kP0 = 300000.0;
constexpr double kPdis = 1.0e6;
constexpr double kHsuc = 420000.0;
constexpr double kNcomp = 50.0;
constexpr double kSt = 1.0e-5;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// from, from + step, ... (count values)
std::vector<double> walk(double from, double step, int count) {
    std::vector<double> ps;
    for (int k = 0; k < count; ++k) ps.push_back(from + k * step);
    return ps;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<double> shifted(const std::vector<double>& offsets, double by) {
    std::vector<double> ps;
    for (double o : offsets) ps.push_back(by + o);
    return ps;
}

TEST(CompressorFlowLaw, ClearanceReexpansionWithSaturatedVapourExponent) {
    Script script;
    script.density = [](double p) { return p / 20000.0; };
    script.cv = 850.0;
    script.cp = 1000.0;
    ScriptedCPPtr use(script);

    const double P_suc = 250000.0, c = 0.05;
    const double flow = eval_compr_dir(kFluid, P_suc, kPdis, kHsuc, kNcomp, kSt, c);

    ASSERT_EQ(script.log.size(), 3u);
    const char* letters[3][2] = {{"D", "H"}, {"O", "Q"}, {"C", "Q"}};
    const double second[3] = {kHsuc, 1.0, 1.0};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(script.log[k].out, letters[k][0]) << k;
        EXPECT_EQ(script.log[k].in1, "P") << k;
        EXPECT_EQ(script.log[k].p, P_suc) << k;
        EXPECT_EQ(script.log[k].in2, letters[k][1]) << k;
        EXPECT_EQ(script.log[k].v2, second[k]) << k;
        EXPECT_EQ(script.log[k].fluid, kFluid) << k;
    }
    // rho * N * St * eta, eta = 1 - c ((P_dis / P_suc)^(cv/cp) - 1)
    const double rho = 12.5;
    const double eta = 1.0 - c * (std::pow(4.0, 0.85) - 1.0);
    EXPECT_NEAR(flow, rho * kNcomp * kSt * eta, 1e-15);

    const double m_ref = 0.004;
    EXPECT_NEAR(eval_compr_dir_02(kFluid, P_suc, m_ref, kPdis, kHsuc, kNcomp, kSt, c), (m_ref - flow) / m_ref, 1e-15);
}

// Flow proportional to the suction pressure (density k P, no clearance): the residual falls as the
// pressure rises and is exactly zero at the pressure whose flow was taken as the target.
class LinearFlowLaw : public ::testing::Test {
protected:
    void use_linear_law(double nan_at = std::numeric_limits<double>::quiet_NaN()) {
        script.density = [nan_at](double p) { return p == nan_at ? std::numeric_limits<double>::quiet_NaN() : 4e-5 * p; };
    }
    double target_at(double P_solution) {
        const double m = eval_compr_dir(kFluid, P_solution, kPdis, kHsuc, kNcomp, kSt, 0.0);
        script.log.clear();
        return m;
    }
    Script script;
    ScriptedCPPtr use{script};
};

TEST_F(LinearFlowLaw, SearchWalk) {
    struct Case {
        const char* what;
        bool constant_flow;      // density 10: every step is a tie
        double solution_offset;  // linear law: solution - P0; constant flow: target / flow
        double nan_offset;       // pressure - P0 at which the density is not a number
        double expected;         // result - P0, or NaN for a failed search (-1)
        std::vector<double> offsets;  // every residual evaluation, pressure - P0
    };
    const Case cases[] = {
        {"start at the solution", false, 0.0, kNaN, 2000.0, {0.0, 1000.0, 2000.0}},
        {"start above: turn, then walk down", false, -3500.0, kNaN, -4000.0,
         {0.0, 1000.0, 0.0, -1000.0, -2000.0, -3000.0, -4000.0}},
        {"start 10500 Pa below", false, 10500.0, kNaN, 11000.0, walk(0.0, 1000.0, 12)},
        {"crossing on the 100th counted step", false, 99500.0, kNaN, 100000.0, walk(0.0, 1000.0, 101)},
        {"crossing on the step that exceeds the limit", false, 100500.0, kNaN, kNaN, walk(0.0, 1000.0, 102)},
        {"unreachable walking up", false, 150000.0, kNaN, kNaN, walk(0.0, 1000.0, 102)},
        {"unreachable walking down", false, -150000.0, kNaN, kNaN,
         concat({0.0, 1000.0}, walk(0.0, -1000.0, 100))},
        {"not-a-number residual ends the walk up", false, 10500.0, 3000.0, 3000.0, walk(0.0, 1000.0, 4)},
        {"not-a-number residual ends the walk down", false, -3500.0, -2000.0, -2000.0,
         {0.0, 1000.0, 0.0, -1000.0, -2000.0}},
        {"ties turn the walk (flow above target)", true, 0.8, kNaN, kNaN, {}},
        {"ties turn the walk (flow below target)", true, 1.2, kNaN, kNaN, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double m_ref;
        std::vector<double> offsets = c.offsets;
        if (c.constant_flow) {
            script.density = [](double) { return 10.0; };
            m_ref = c.solution_offset * eval_compr_dir(kFluid, kP0, kPdis, kHsuc, kNcomp, kSt, 0.0);
            for (int k = 0; k < 102; ++k) offsets.push_back(k % 2 == 0 ? 0.0 : 1000.0);
        } else {
            use_linear_law(kP0 + c.nan_offset);
            m_ref = target_at(kP0 + c.solution_offset);
        }
        script.log.clear();

        const double P = fcn_busqueda(kFluid, kP0, m_ref, kPdis, kHsuc, kNcomp, kSt, 0.0);

        if (std::isnan(c.expected))
            EXPECT_EQ(P, -1.0);
        else
            EXPECT_EQ(P, kP0 + c.expected);
        EXPECT_EQ(script.flow_pressures(), shifted(offsets, kP0));
    }
}

TEST_F(LinearFlowLaw, SecantFromTheSolutionReturnsStartAfterOneIteration) {
    use_linear_law();
    const double m_ref = target_at(kP0);

    const double P = secant_method_Pe(kFluid, kP0, m_ref, kPdis, kHsuc, kNcomp, kSt, 0.0);

    EXPECT_EQ(P, kP0);
    // search: P0, P0 + 1000, P0 + 2000; one secant iteration: Pa, Pb, Pn
    EXPECT_EQ(script.flow_pressures(), shifted({0.0, 1000.0, 2000.0, 0.0, 2000.0, 0.0}, kP0));
}

// Only a search result of exactly -1 is replaced by 0.9 P0; any other result, even a negative pressure,
// is the second secant point.  (Exponent cv/cp = 1 keeps the law linear through negative pressures.)
TEST_F(LinearFlowLaw, SecantStartsFromTheSearchEndOrNinetyPercentOfStart) {
    struct Case {
        double P0, solution;
        std::size_t search_evaluations;
        double second_point;
    };
    const Case cases[] = {
        {kP0, kP0 + 150000.0, 102, 0.9 * kP0},  // failed walking up
        {kP0, kP0 - 150000.0, 102, 0.9 * kP0},  // failed walking down
        {1500.0, -800.0, 6, -1500.0},           // 1500, 2500, 1500, 500, -500, -1500
    };
    script.cv = script.cp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.solution);
        use_linear_law();
        const double m_ref = target_at(c.solution);

        const double P = secant_method_Pe(kFluid, c.P0, m_ref, kPdis, kHsuc, kNcomp, kSt, 0.0);

        const std::vector<double> ps = script.flow_pressures();
        ASSERT_EQ(ps.size(), c.search_evaluations + 3u) << "search, then one secant iteration on a linear law";
        EXPECT_EQ(ps[c.search_evaluations], c.P0);
        EXPECT_EQ(ps[c.search_evaluations + 1], c.second_point);
        EXPECT_EQ(ps[c.search_evaluations + 2], P);
        EXPECT_NEAR(P, c.solution, 1e-6 * std::fabs(c.solution));
    }
}

// Scripted secant stage: unit swept flow (St = N = 1, c = 0), target 2 kg/s.  The search sees a constant
// flow of 1 (ties: it fails after 102 evaluations); in the secant stage Pa's flow is 4, Pb's flow 1 and
// the new point's flow 1, except in one chosen iteration, where the new point meets the target or is not
// a number.  The points stay finite and positive throughout.
TEST(SecantStage, IterationLimitAndNotANumber) {
    struct Case {
        const char* what;
        int converge_at;   // iteration whose new point meets the target (0: none)
        int nan_at;        // iteration whose new point's flow is not a number (0: none)
        bool fails;
        std::size_t secant_flows;
    };
    const Case cases[] = {
        {"converges in iteration 999", 999, 0, false, 2997},
        {"converges in iteration 1000: the limit wins", 1000, 0, true, 3000},
        {"never reaches the target", 0, 0, true, 3000},
        {"not-a-number flow in iteration 1 ends the stage", 0, 1, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        std::size_t density_queries = 0;
        script.density = [&](double) {
            const std::size_t q = density_queries++;
            if (q < 102) return 1.0;
            const std::size_t k = q - 102;
            const int iteration = static_cast<int>(k / 3) + 1;
            switch (k % 3) {
                case 0: return 4.0;
                case 1: return 1.0;
                default:
                    if (iteration == c.converge_at) return 2.0;
                    if (iteration == c.nan_at) return std::numeric_limits<double>::quiet_NaN();
                    return 1.0;
            }
        };
        ScriptedCPPtr use(script);

        const double P = secant_method_Pe(kFluid, kP0, 2.0, kPdis, kHsuc, 1.0, 1.0, 0.0);

        const std::vector<double> ps = script.flow_pressures();
        ASSERT_EQ(ps.size(), 102u + c.secant_flows);
        EXPECT_EQ(ps[103], 0.9 * kP0);
        if (c.fails) {
            EXPECT_EQ(P, -1.0);
        } else {
            EXPECT_EQ(P, ps.back()) << "the new point of the last iteration";
            EXPECT_GT(P, 0.9 * kP0);
            EXPECT_LE(P, kP0);
        }
    }
}

}  // namespace
