// The orifice law of the ExpansionValve: the square-root law above the linear band, a join with a
// continuous value and slope, linear at zero, no reverse flow, the clamped opening and the rating.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "valve_flow.hpp"

namespace {

using valve::orifice_flow_density;

constexpr double kRho = 1200.0;     // kg/m3, liquid R134a
constexpr double kBand = 5000.0;    // Pa

// Central difference, so dP - h must stay positive to keep clear of the zero-flow side; the
// smallest use below is dP = 25 Pa with h = 0.5 Pa.
double slope(double dP, double h) {
    return (orifice_flow_density(kRho, dP + h, kBand) - orifice_flow_density(kRho, dP - h, kBand)) / (2.0 * h);
}

TEST(OrificeLaw, FollowsTheSquareRootAboveTheBandAndIsLinearAtZero) {
    struct Case {
        double dP, expected;
    };
    const double S = std::sqrt(2.0 * kRho * kBand);
    // With r = dP / kBand, the law inside the band is S r (5 - r^2) / 4: r = 0.5 gives 0.59375 S,
    // and r = 1 gives S, where the square root takes over.
    const Case cases[] = {
        {kBand, S},
        {4.0 * kBand, 2.0 * S},
        {6.0e5, std::sqrt(2.0 * kRho * 6.0e5)},
        {0.5 * kBand, S * 0.5 * (5.0 - 0.25) / 4.0},
        {0.0, 0.0},
        {-1.0, 0.0},
        {-6.0e5, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(orifice_flow_density(kRho, c.dP, kBand), c.expected) << c.dP;
    // NaN must come through rather than fall into the zero returned for reverse pressure.
    EXPECT_TRUE(std::isnan(orifice_flow_density(kRho, std::nan(""), kBand)));

    // Linear at zero with slope 5/4 S / band.
    EXPECT_NEAR(orifice_flow_density(kRho, 1e-3, kBand) / 1e-3, 1.25 * S / kBand, 1e-9 * S / kBand);
}

TEST(OrificeLaw, JoinsTheSquareRootWithAContinuousSlopeAndRisesMonotonically) {
    const double below = orifice_flow_density(kRho, kBand * (1.0 - 1e-12), kBand);
    const double above = orifice_flow_density(kRho, kBand, kBand);
    EXPECT_NEAR(below, above, 1e-9 * above);

    // The tolerance is tied to this step: curvature puts the left quotient about 1.5e-3 above the
    // common slope and the right one 2.5e-4 below, a gap of 1.75e-3 against the 2e-3 allowed. A
    // larger h would fail even with a smooth join.
    const double h = 1e-3 * kBand;
    const double left = (orifice_flow_density(kRho, kBand, kBand) - orifice_flow_density(kRho, kBand - h, kBand)) / h;
    const double right = (orifice_flow_density(kRho, kBand + h, kBand) - orifice_flow_density(kRho, kBand, kBand)) / h;
    EXPECT_NEAR(left, right, 2e-3 * right);
    EXPECT_NEAR(right, std::sqrt(2.0 * kRho / kBand) / 2.0, 2e-3 * right);

    // Samples run from 0.005 to 2 bands, with the join at k = 200, so both branches are covered.
    double previous = 0.0;
    for (int k = 1; k <= 400; ++k) {
        const double dP = k * 0.005 * kBand;
        const double g = orifice_flow_density(kRho, dP, kBand);
        EXPECT_GT(g, previous) << dP;
        EXPECT_GT(slope(dP, 1e-4 * kBand), 0.0) << dP;
        previous = g;
    }
}

TEST(ValveFlow, ClampsTheOpeningAndScalesWithTheArea) {
    struct Case {
        double u, used;
    };
    for (const Case& c : {Case{-0.3, 0.0}, Case{0.0, 0.0}, Case{0.4, 0.4}, Case{1.0, 1.0}, Case{1.7, 1.0}}) {
        EXPECT_EQ(valve::clamped_opening(c.u), c.used) << c.u;
        // The 7e5 Pa drop is far above the band, so the plain square root applies.
        EXPECT_DOUBLE_EQ(valve::valve_mass_flow(2e-6, c.u, kRho, 10e5, 3e5, kBand),
                         2e-6 * c.used * std::sqrt(2.0 * kRho * 7e5))
            << c.u;
    }
    EXPECT_TRUE(std::isnan(valve::clamped_opening(std::nan(""))));
    EXPECT_EQ(valve::valve_mass_flow(2e-6, 0.5, kRho, 3e5, 10e5, kBand), 0.0) << "reversed: no flow";
}

TEST(ValveFlow, TheRatingGivesTheAreaThatPassesIt) {
    // The rated drop equals the 9e5 - 3e5 Pa used below, giving an area near 3.23e-7 m2.
    const double Cd_A = valve::area_from_rating(0.012, 6e5, 1150.0);
    EXPECT_DOUBLE_EQ(valve::valve_mass_flow(Cd_A, 1.0, 1150.0, 9e5, 3e5, kBand), 0.012);
}

}  // namespace
