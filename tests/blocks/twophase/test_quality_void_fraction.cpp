// Vapour quality from (P, h), the Thom void fraction and its inverse, against a scripted property function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "scripted_saturation.hpp"

namespace {

constexpr double kP = 8.5e5;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<PropertyQuery> enthalpy_queries(double P) {
    return {{"H", "P", P, "Q", 0, kFluid}, {"H", "P", P, "Q", 1, kFluid}};
}

class QualityTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_script(); }
};

// Outside the open dome the result is decided by the two enthalpy queries alone.
TEST_F(QualityTest, OutsideTheDomeUsesOnlyTheSaturationEnthalpies) {
    struct Case {
        double h;
        double expected;
    };
    const SaturationScript s;
    const Case cases[] = {{s.h_v, 1.0}, {s.h_v + 1e4, 1.0}, {s.h_l, 0.0}, {s.h_l - 1e4, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        reset_script();
        EXPECT_EQ(titulo_vapor_refrigerante(kFluid, scripted_props, kNoHandle, kP, c.h), c.expected);
        EXPECT_EQ(g_queries, enthalpy_queries(kP));
    }
}

// Strictly inside the dome the library's quality is asked for at (P, h) and returned unclamped.
TEST_F(QualityTest, InsideTheDomeReturnsTheLibraryQualityUnclamped) {
    for (double library_quality : {0.37, 1.0000001, -0.002}) {
        SCOPED_TRACE(library_quality);
        SaturationScript s;
        s.quality = library_quality;
        reset_script(s);
        const double h = 3.1e5;
        EXPECT_EQ(titulo_vapor_refrigerante(kFluid, scripted_props, kNoHandle, kP, h), library_quality);
        std::vector<PropertyQuery> expected = enthalpy_queries(kP);
        expected.push_back({"Q", "P", kP, "H", h, kFluid});
        EXPECT_EQ(g_queries, expected);
    }
}

// Where the saturation enthalpies cross (h_l above h_v) both end tests hold; the subcooled reading wins.
TEST_F(QualityTest, SubcooledReadingWinsWhereBothEndTestsHold) {
    SaturationScript s;
    s.h_l = 4.0e5;
    s.h_v = 3.0e5;
    reset_script(s);
    EXPECT_EQ(titulo_vapor_refrigerante(kFluid, scripted_props, kNoHandle, kP, 3.5e5), 0.0);
    EXPECT_EQ(g_queries.size(), 2u);
}

TEST_F(QualityTest, UndecidableComparisonGivesNaNWithoutAskingForTheQuality) {
    EXPECT_TRUE(std::isnan(titulo_vapor_refrigerante(kFluid, scripted_props, kNoHandle, kP, kNaN)));
    EXPECT_EQ(g_queries, enthalpy_queries(kP));

    SaturationScript s;
    s.h_l = kNaN;
    s.h_v = kNaN;
    reset_script(s);
    EXPECT_TRUE(std::isnan(titulo_vapor_refrigerante(kFluid, scripted_props, kNoHandle, kP, 3.1e5)));
    EXPECT_EQ(g_queries.size(), 2u);
}

class ThomTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_script(); }
    static double thom(double x) { return Thom(kFluid, scripted_props, kNoHandle, kP, x); }
    static double inverse(double gamma) { return Thom_inversa(kFluid, scripted_props, kNoHandle, kP, gamma); }
};

TEST_F(ThomTest, WorkedExampleAndItsInverse) {
    const double gamma = thom(0.5);
    EXPECT_NEAR(gamma, 0.8905874, 5e-8);
    EXPECT_EQ(g_queries, thom_queries(kP));

    g_queries.clear();
    EXPECT_NEAR(inverse(gamma), 0.5, 1e-15);
    EXPECT_EQ(g_queries, thom_queries(kP));
}

// The factors are taken from the left as written; at these points regrouping them changes the last bit.
TEST_F(ThomTest, FactorsAreTakenInTheWrittenOrder) {
    const double density_factor = std::pow(60.0 / 1100.0, 0.89);
    const double viscosity_factor = std::pow(2e-4 / 1.3e-5, 0.18);

    const double x = 0.03;
    double S = 1.0 * std::pow((1 - x) / x, 1.0);
    S = S * density_factor;
    S = S * viscosity_factor;
    const double written_gamma = 1 / (1 + S);
    ASSERT_NE(written_gamma, 1 / (1 + (1 - x) / x * (density_factor * viscosity_factor)));
    EXPECT_EQ(thom(x), written_gamma);

    const double gamma = 0.01;
    const double Y = gamma * 1.0 * density_factor * viscosity_factor;
    const double written_x = 1 / (1 + std::pow((1 - gamma) / Y, 1 / 1.0));
    ASSERT_NE(written_x, 1 / (1 + (1 - gamma) / (gamma * (density_factor * viscosity_factor))));
    EXPECT_EQ(inverse(gamma), written_x);
}

TEST_F(ThomTest, EndPointsAreExact) {
    EXPECT_EQ(thom(0.0), 0.0);
    EXPECT_EQ(thom(1.0), 1.0);
    EXPECT_EQ(inverse(0.0), 0.0);
    EXPECT_EQ(inverse(1.0), 1.0);
}

// The inverse undoes the correlation inside and outside [0, 1]; nothing is clamped on the way.
TEST_F(ThomTest, InverseUndoesTheCorrelationInsideAndOutsideTheUnitInterval) {
    for (double x : {-0.3, -0.01, 1e-4, 0.05, 0.3, 0.5, 0.8, 0.999, 1.001, 1.3}) {
        SCOPED_TRACE(x);
        const double gamma = thom(x);
        if (x > 1) {
            EXPECT_GT(gamma, 1.0);
        } else if (x < 0) {
            EXPECT_TRUE(gamma < 0.0 || gamma > 1.0) << gamma;
        } else {
            EXPECT_GT(gamma, 0.0);
            EXPECT_LT(gamma, 1.0);
        }
        EXPECT_NEAR(inverse(gamma), x, 1e-13 * std::fabs(x));
    }
}

}  // namespace
