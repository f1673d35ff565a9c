// Analytic partials of the mean density and enthalpy of a two-phase zone at a given void fraction.
#include <gtest/gtest.h>

#include <cmath>

#include "scripted_saturation.hpp"

namespace {

constexpr double kP = 8.5e5;

// Saturation state; the argument order of the partials is rho_l, rho_v, mu_l, mu_v, h_l, h_v.
struct Saturation {
    double rho_l, rho_v, mu_l, mu_v, h_l, h_v;
};

const Saturation kWorkedExample{1100.0, 60.0, 2e-4, 1.3e-5, 2.5e5, 4.2e5};

// Quality at gamma as the inverse Thom relation gives it for these saturation properties.
double quality(double gamma, const Saturation& s) {
    SaturationScript script;
    script.rho_l = s.rho_l;
    script.rho_v = s.rho_v;
    script.mu_l = s.mu_l;
    script.mu_v = s.mu_v;
    reset_script(script);
    return Thom_inversa(kFluid, scripted_props, kNoHandle, kP, gamma);
}

double mean_density(double gamma, const Saturation& s) {
    const double X = quality(gamma, s);
    return 1 / (X / s.rho_v + (1 - X) / s.rho_l);
}

double mean_enthalpy(double gamma, const Saturation& s) {
    const double X = quality(gamma, s);
    return (1 - X) * s.h_l + X * s.h_v;
}

// Central difference of f in argument k (0..5 the saturation properties in order, 6 gamma).
template <class F>
double central_difference(F f, double gamma, Saturation s, int k) {
    double* fields[] = {&s.rho_l, &s.rho_v, &s.mu_l, &s.mu_v, &s.h_l, &s.h_v};
    double& arg = k == 6 ? gamma : *fields[k];
    const double base = arg;
    const double step = 1e-5 * std::fabs(base);
    arg = base + step;
    const double up = f(gamma, s);
    arg = base - step;
    const double down = f(gamma, s);
    return (up - down) / (2 * step);
}

TEST(VoidFractionSensitivities, WorkedExampleAtFullVoidFraction) {
    const Saturation& s = kWorkedExample;
    const double K = std::pow(s.rho_v / s.rho_l, 0.89) * std::pow(s.mu_l / s.mu_v, 0.18);

    double density[5];
    derivadas_densidad(density, 1.0, s.rho_l, s.rho_v, s.mu_l, s.mu_v);
    EXPECT_EQ(density[0], 0.0);
    EXPECT_DOUBLE_EQ(density[1], 1.0);
    EXPECT_EQ(density[2], 0.0);
    EXPECT_EQ(density[3], 0.0);
    EXPECT_NEAR(density[4], -461.744, 5e-4);
    EXPECT_DOUBLE_EQ(density[4], -s.rho_v * s.rho_v * (1 / s.rho_v - 1 / s.rho_l) / K);

    double enthalpy[7];
    derivadas_entalpia(enthalpy, 1.0, s.rho_l, s.rho_v, s.mu_l, s.mu_v, s.h_l, s.h_v);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(enthalpy[i], 0.0) << i;
    EXPECT_EQ(enthalpy[5], 1.0);
    EXPECT_NEAR(enthalpy[6], 1383751.8, 0.05);
    EXPECT_DOUBLE_EQ(enthalpy[6], (s.h_v - s.h_l) / K);
}

// At gamma = 0 the formulas meet 0/0 and inf*0; the direct evaluation is returned.
TEST(VoidFractionSensitivities, ZeroVoidFractionGivesTheDirectEvaluation) {
    const Saturation& s = kWorkedExample;
    double density[5];
    derivadas_densidad(density, 0.0, s.rho_l, s.rho_v, s.mu_l, s.mu_v);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(density[i])) << i;

    double enthalpy[7];
    derivadas_entalpia(enthalpy, 0.0, s.rho_l, s.rho_v, s.mu_l, s.mu_v, s.h_l, s.h_v);
    for (int i : {0, 1, 2, 3, 6}) EXPECT_TRUE(std::isnan(enthalpy[i])) << i;
    EXPECT_EQ(enthalpy[4], 1.0);
    EXPECT_EQ(enthalpy[5], 0.0);
}

// Saturation states from low to high reduced pressure, each at several void fractions inside (0, 1).
const Saturation kStates[] = {
    kWorkedExample,
    {1295.0, 14.4, 2.7e-4, 1.07e-5, 2.0e5, 3.98e5},
    {1020.0, 110.0, 1.2e-4, 1.45e-5, 3.1e5, 4.25e5},
    {680.0, 310.0, 5.5e-5, 2.2e-5, 3.8e5, 4.0e5},
};
const double kVoidFractions[] = {0.02, 0.3, 0.7, 0.95, 0.999};

TEST(VoidFractionSensitivities, AgreeWithCentralDifferences) {
    for (const Saturation& s : kStates) {
        for (double gamma : kVoidFractions) {
            SCOPED_TRACE(::testing::Message() << "rho_l " << s.rho_l << ", gamma " << gamma);
            double density[5];
            derivadas_densidad(density, gamma, s.rho_l, s.rho_v, s.mu_l, s.mu_v);
            const int density_args[5] = {0, 1, 2, 3, 6};
            for (int i = 0; i < 5; ++i) {
                const double numeric = central_difference(mean_density, gamma, s, density_args[i]);
                EXPECT_NEAR(density[i], numeric, 1e-6 * std::fabs(numeric)) << "density partial " << i;
            }

            double enthalpy[7];
            derivadas_entalpia(enthalpy, gamma, s.rho_l, s.rho_v, s.mu_l, s.mu_v, s.h_l, s.h_v);
            for (int i = 0; i < 7; ++i) {
                const double numeric = central_difference(mean_enthalpy, gamma, s, i);
                EXPECT_NEAR(enthalpy[i], numeric, 1e-6 * std::fabs(numeric)) << "enthalpy partial " << i;
            }
        }
    }
}

// The enthalpy weights are 1 - X and X, with X the quality of the inverse Thom relation.
TEST(VoidFractionSensitivities, EnthalpyWeightsAreTheInverseThomQuality) {
    for (const Saturation& s : kStates) {
        for (double gamma : {0.02, 0.5, 0.999, 1.0}) {
            SCOPED_TRACE(::testing::Message() << "rho_l " << s.rho_l << ", gamma " << gamma);
            double enthalpy[7];
            derivadas_entalpia(enthalpy, gamma, s.rho_l, s.rho_v, s.mu_l, s.mu_v, s.h_l, s.h_v);
            EXPECT_DOUBLE_EQ(enthalpy[4] + enthalpy[5], 1.0);
            EXPECT_DOUBLE_EQ(enthalpy[5], quality(gamma, s));
        }
    }
}

}  // namespace
