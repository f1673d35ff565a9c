// Fit of the superheated-zone length (metodo_ajuste_L1_condens) with a scripted property function.
//
// The fixture makes the zone-1 heat flow a known function of the length.  With a huge secondary heat
// capacity and A * alfa1 a hundred times the secondary capacity per unit length, the relation sees an
// unbounded larger capacity and an effectiveness of exactly 1, so that for a temperature difference of
// 1 K the zone passes Q(L) = min(1e11 * L, C_r) W, C_r = m * cp_1 being the refrigerant capacity rate.
// The script sets, per iteration, the target heat (through the saturated-vapour enthalpy, with h_in = 0
// and m = 1) and the knee C_r (through cp_1), which is how each case steers the false-position steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "condenser_model.hpp"
#include "scripted_properties.hpp"
#include "twophase.hpp"

namespace {

constexpr double kSlope = 1e11;     // W per unit length below the knee
constexpr double kNoKnee = 1e20;    // a refrigerant capacity rate no length reaches
constexpr double kL0 = 0.5;

struct Step {
    double target;  // Q_t of the iteration, W
    double knee;    // refrigerant capacity rate m * cp_1 of the iteration, W/K
};

struct FitCase {
    std::string name;
    std::vector<Step> steps;  // iteration n uses steps[n - 1]; the last one repeats
    double L0 = kL0;
    int iterations;           // expected number of iterations
    double result;            // expected return value (NaN: not a number)
    double tolerance = 1e-12;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class SuperheatedLengthFit : public ::testing::TestWithParam<FitCase> {
protected:
    void SetUp() override {
        scripted::reset();
        std::memset(&CondAire, 0, sizeof CondAire);
        CondAire.A_tubos = 1e13;
        CondAire.alfa1 = 1.0;
        std::strcpy(CondAire.tipo_intercambiador, kExchangerCrossflow);
        std::strcpy(refr, scripted::kRefrigerant);
        std::strcpy(secflux, scripted::kSecondary);
    }
    void TearDown() override { scripted::reset(); }

    int iteration_ = 0;

    double run(const FitCase& c) {
        const std::vector<Step>& steps = c.steps;
        scripted::g_override = [this, &steps](const scripted::Query& q, double& answer) {
            if (q.output == "H") ++iteration_;  // one saturated-vapour query per iteration
            const std::size_t n = static_cast<std::size_t>(std::max(iteration_, 1));
            const Step& s = steps[std::min(n, steps.size()) - 1];
            if (q.output == "T") answer = 301.0;                               // T_in, 1 K above T_sec_in
            else if (q.output == "C" && q.name2 == "T") answer = kSlope;       // secondary cp, m_sec = 1
            else if (q.output == "H") answer = -s.target;                      // Q_t = 1 * (0 - h_g)
            else if (q.output == "C" && q.name2 == "H") answer = s.knee;       // cp_1, m = 1
            else return false;
            return true;
        };
        const double x[kNumStates] = {c.L0, 1.0e6, 2.5e5, 0.1, 0.8};
        const double ref3[3] = {1.0, 0.0, 1.0e6};
        const double sec[kNumSecondaryInputs] = {300.0, 1.0, 1.0e5};
        return metodo_ajuste_L1_condens(x, ref3, sec, scripted::kProps, nullptr, c.L0);
    }
};

TEST_P(SuperheatedLengthFit, EndsAndReturnsAsTheIterationRuleSays) {
    const FitCase& c = GetParam();
    const double L = run(c);
    EXPECT_EQ(iteration_, c.iterations);
    if (std::isnan(c.result)) {
        EXPECT_TRUE(std::isnan(L)) << L;
    } else {
        EXPECT_NEAR(L, c.result, c.tolerance);
    }
    // Queries per iteration: the saturated vapour at the end of zone 1, then cp_1; two before.
    EXPECT_EQ(scripted::g_queries.size(), 2u + 2u * static_cast<std::size_t>(c.iterations));
}

// n - 1 iterations whose new point overshoots a knee just below it (residual about 3e-4, the lower point
// moves up each time), then one on a straight line, which converges at once.
std::vector<Step> converging_in(int n) {
    std::vector<Step> steps;
    for (int k = 1; k <= n; ++k) {
        const double L_target = 1.0 + k * 1e-3;
        steps.push_back({kSlope * L_target, k < n ? kSlope * (L_target - 5e-4) : kNoKnee});
    }
    return steps;
}

// A target just above the plateau that L0 already sits on: the new point lands on the plateau and the
// residual is (target - plateau) / plateau.  The second step, if reached, converges on a straight line.
std::vector<Step> plateau_residual(double r) {
    const double plateau = 2e10;  // knee at L = 0.2, below L0
    return {{plateau + plateau * r, plateau}, {kSlope * 0.6, kNoKnee}};
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, SuperheatedLengthFit,
    ::testing::Values(
        // The new point of the first iteration meets the tolerance: it is returned, not L0.
        FitCase{"new_point_after_one_iteration", {{kSlope * 0.3, kNoKnee}}, kL0, 1, 0.3},
        // The lower point moves in the last iteration (Q_new < Q_t by 1e-7): the new point is returned.
        FitCase{"lower_point_moved_last", {{kSlope * 0.8, kSlope * 0.8 * (1.0 - 1e-7)}}, kL0, 1, 0.8},
        // Target equal to the plateau at L0: the new point is L0 itself and the residual exactly 0.
        FitCase{"exact_zero_residual", {{2e10, 2e10}}, kL0, 1, kL0, 0.0},
        // A residual of 1e-6 (1 + 2e-8) rounds to the single-precision value below 1e-6: the fit ends.
        FitCase{"single_precision_residual_ends", plateau_residual(1e-6 * (1.0 + 2e-8)), kL0, 1, kL0, 1e-6},
        // 1e-6 (1 + 2e-7) stays above 1e-6 in single precision: a second iteration follows.
        FitCase{"single_precision_residual_goes_on", plateau_residual(1e-6 * (1.0 + 2e-7)), kL0, 2, 0.6, 1e-9},
        // A not-a-number residual ends the fit; the new point is returned as it is.
        FitCase{"nan_residual_ends", {{kNaN, kNoKnee}}, kL0, 1, kNaN},
        FitCase{"converges_in_iteration_999", converging_in(999), kL0, 999, 1.999, 1e-9},
        FitCase{"converges_in_iteration_1000_fails", converging_in(1000), kL0, 1000, -1.0, 0.0}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return info.param.name; });

// The residual is rounded to single precision before the test: check the two plateau cases straddle
// the tolerance the way their names say.
TEST(SuperheatedLengthFitFixture, PlateauResidualsStraddleTheSinglePrecisionTolerance) {
    for (double r : {1e-6 * (1.0 + 2e-8), 1e-6 * (1.0 + 2e-7)}) {
        const double plateau = 2e10, target = plateau + plateau * r;
        const double residual = std::fabs((target - plateau) / plateau);
        EXPECT_GE(residual, 1e-6);
        EXPECT_EQ(static_cast<double>(static_cast<float>(residual)) < 1e-6, r < 1e-6 * (1.0 + 1e-7));
    }
}

}  // namespace
