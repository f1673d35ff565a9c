// Heat flow of one exchanger zone by the effectiveness-NTU method.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "twophase.hpp"

namespace {

struct Zone {
    double area, alfa, m_sec, cp_sec, m_ref, cp_ref, T_hot_in, T_cold_in;
};

double heat_flow(const char* type, const Zone& z) {
    return metodo_NTU(type, z.area, z.alfa, z.m_sec, z.cp_sec, z.m_ref, z.cp_ref, z.T_hot_in, z.T_cold_in);
}

const char* const kTypes[] = {kExchangerPlate, kExchangerCrossflow};

// Powers of e as the relation forms them, and the shorter form it must not use.
double power_of_e(double x) { return std::pow(std::exp(1.0), x); }
double exp_form(double x) { return std::exp(x); }

// The effectiveness relations as written, for a given NTU and capacity ratio.
double plate_effectiveness(double NTU, double Cr, double (*E)(double)) {
    if (Cr == 0) return 1 - 1 / E(NTU);
    return (E(NTU * (1 - Cr)) - 1) / (E(NTU * (1 - Cr)) - Cr);
}

double crossflow_effectiveness(double NTU, double Cr, double (*E)(double)) {
    if (Cr == 0) return 1 - 1 / E(NTU);
    const double a = 1 - E(-NTU * Cr / 4);
    const double b = 1 - a / 2;
    const double S = (a / 2) * (b + a * a / 4) + a * b * (1 - (2 * a / Cr) * b) * E(2 * a / Cr) +
                     b * b * b * E(4 * a / Cr);
    return 1 - 1 / S;
}

double effectiveness(const std::string& type, double NTU, double Cr, double (*E)(double) = power_of_e) {
    return type == kExchangerPlate ? plate_effectiveness(NTU, Cr, E) : crossflow_effectiveness(NTU, Cr, E);
}

TEST(HeatExchangerEffectiveness, WorkedExamples) {
    const Zone bounded{0.5, 40.0, 0.1, 1000.0, 0.02, 1000.0, 350.0, 300.0};
    EXPECT_NEAR(heat_flow(kExchangerPlate, bounded), 605.0, 0.05);
    EXPECT_NEAR(heat_flow(kExchangerCrossflow, bounded), 604.3, 0.05);

    const Zone unbounded{2.0, 50.0, 0.1, 1000.0, 0.02, 1e12, 320.0, 300.0};
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        EXPECT_NEAR(heat_flow(type, unbounded), 1264.2, 0.05);
        EXPECT_DOUBLE_EQ(heat_flow(type, unbounded), (1 - std::exp(-1.0)) * 100.0 * 20.0);
    }
}

// Each power of e is exp(1) raised to the exponent; these zones are chosen so that exp(x) would
// differ in the last bit, and the result must match the written form exactly.
TEST(HeatExchangerEffectiveness, PowersOfEAreFormedAsWritten) {
    struct Case {
        const char* type;
        Zone zone;
        double NTU, Cr;
    };
    const Case cases[] = {
        {kExchangerPlate, {1.5, 20.0, 0.1, 1000.0, 0.02, 1e12, 320.0, 300.0}, 30.0 / 100.0, 0.0},
        {kExchangerPlate, {0.25, 48.0, 0.1, 1000.0, 0.02, 1000.0, 320.0, 300.0}, 12.0 / 20.0, 20.0 / 100.0},
        {kExchangerCrossflow, {0.25, 44.0, 0.1, 1000.0, 0.02, 1000.0, 320.0, 300.0}, 11.0 / 20.0, 20.0 / 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " NTU " << c.NTU);
        const double C_min = c.zone.m_ref * c.zone.cp_ref < c.zone.m_sec * c.zone.cp_sec ? c.zone.m_ref * c.zone.cp_ref
                                                                                         : c.zone.m_sec * c.zone.cp_sec;
        const double dT = c.zone.T_hot_in - c.zone.T_cold_in;
        const double written = effectiveness(c.type, c.NTU, c.Cr) * C_min * dT;
        ASSERT_NE(written, effectiveness(c.type, c.NTU, c.Cr, exp_form) * C_min * dT) << "zone does not discriminate";
        EXPECT_EQ(heat_flow(c.type, c.zone), written);
    }
}

// A capacity rate of 10^10 W/K or more counts as unbounded (ratio 0); just below, the ratio is used.
// The two-phase zone reaches the bound with cp 10^12 from 0.01 kg/s and with cp 10^15 from 10^-5 kg/s.
TEST(HeatExchangerEffectiveness, UnboundedCapacityThreshold) {
    struct Case {
        const char* what;
        double m_sec, cp_sec, m_ref, cp_ref, area, alfa;
        bool unbounded;
    };
    const double bound = std::pow(10.0, 10.0);
    const Case cases[] = {
        {"C_max exactly 10^10", 5e6, 1000.0, 1.0, bound, 1e8, 50.0, true},
        {"C_max just below 10^10", 5e6, 1000.0, 1.0, std::nextafter(bound, 0.0), 1e8, 50.0, false},
        {"cp 10^12 at 0.01 kg/s", 0.1, 1000.0, 0.01, 1e12, 2.0, 50.0, true},
        {"cp 10^12 at 0.0099 kg/s", 0.1, 1000.0, 0.0099, 1e12, 2.0, 50.0, false},
        {"cp 10^15 at 1e-5 kg/s", 0.1, 1000.0, 1e-5, 1e15, 2.0, 50.0, true},
        {"cp 10^15 at 0.99e-5 kg/s", 0.1, 1000.0, 0.99e-5, 1e15, 2.0, 50.0, false},
    };
    for (const char* type : kTypes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << type << ", " << c.what);
            const double C_min = c.m_sec * c.cp_sec;
            const double C_max = c.m_ref * c.cp_ref;
            const double NTU = c.alfa * c.area / C_min;
            const double ratio = C_min / C_max;
            ASSERT_NE(effectiveness(type, NTU, 0.0), effectiveness(type, NTU, ratio)) << "ratio too small to show";
            const double Cr = c.unbounded ? 0.0 : ratio;
            EXPECT_EQ(heat_flow(type, {c.area, c.alfa, c.m_sec, c.cp_sec, c.m_ref, c.cp_ref, 320.0, 300.0}),
                      effectiveness(type, NTU, Cr) * C_min * 20.0);
        }
    }
}

// The relation treats the streams alike; the inlet temperatures alone fix the sign.
TEST(HeatExchangerEffectiveness, SignFollowsTheInletTemperatures) {
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        const Zone forward{0.5, 40.0, 0.1, 1000.0, 0.02, 1000.0, 350.0, 300.0};
        Zone reversed = forward;
        reversed.T_hot_in = 300.0;
        reversed.T_cold_in = 350.0;
        Zone level = forward;
        level.T_cold_in = level.T_hot_in;
        EXPECT_GT(heat_flow(type, forward), 0.0);
        EXPECT_EQ(heat_flow(type, reversed), -heat_flow(type, forward));
        EXPECT_EQ(heat_flow(type, level), 0.0);

        // Swapping which stream is the smaller changes nothing.
        const Zone swapped{0.5, 40.0, 0.02, 1000.0, 0.1, 1000.0, 350.0, 300.0};
        EXPECT_EQ(heat_flow(type, swapped), heat_flow(type, forward));
    }
}

// Equal capacity rates: the plate relation takes its limit NTU/(1 + NTU) instead of 0/0, and is
// continuous with nearly equal rates; the crossflow relation needs no special case.
TEST(HeatExchangerEffectiveness, EqualCapacityRates) {
    const Zone equal{0.5, 40.0, 0.02, 1000.0, 0.02, 1000.0, 350.0, 300.0};  // UA = C = 20 W/K, NTU = 1
    EXPECT_EQ(heat_flow(kExchangerPlate, equal), 0.5 * 20.0 * 50.0);

    Zone nearly_equal = equal;
    nearly_equal.cp_ref = 1000.0 * (1 - 1e-7);
    EXPECT_NEAR(heat_flow(kExchangerPlate, nearly_equal), 500.0, 1e-3);

    const double crossflow = heat_flow(kExchangerCrossflow, equal);
    EXPECT_TRUE(std::isfinite(crossflow));
    EXPECT_EQ(crossflow, effectiveness(kExchangerCrossflow, 1.0, 1.0) * 20.0 * 50.0);
    EXPECT_NEAR(heat_flow(kExchangerCrossflow, nearly_equal), crossflow, 1e-3);
}

// A zone that passes no heat gives exactly 0, never not-a-number.
TEST(HeatExchangerEffectiveness, ZonesThatPassNoHeat) {
    struct Case {
        const char* what;
        Zone zone;
    };
    const Case cases[] = {
        {"zero length, no secondary share (UA = 0, C_min = 0)", {0.0, 40.0, 0.0, 1000.0, 0.02, 1000.0, 350.0, 300.0}},
        {"zero length, two-phase zone", {0.0, 40.0, 0.0, 1000.0, 0.02, 1e12, 350.0, 300.0}},
        {"zero area with both flows (NTU = 0)", {0.0, 40.0, 0.1, 1000.0, 0.02, 1000.0, 350.0, 300.0}},
        {"no secondary flow, positive UA (NTU infinite)", {0.5, 40.0, 0.0, 1000.0, 0.02, 1000.0, 350.0, 300.0}},
        {"no refrigerant flow, positive UA", {0.5, 40.0, 0.1, 1000.0, 0.0, 1000.0, 350.0, 300.0}},
    };
    for (const char* type : kTypes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << type << ", " << c.what);
            EXPECT_EQ(heat_flow(type, c.zone), 0.0);
        }
    }
}

// A small refrigerant flow on a zone of ordinary size makes NTU so large that the written exponentials
// overflow; the zone then passes all it can, epsilon = 1, and the heat flow stays finite.
TEST(HeatExchangerEffectiveness, VeryLargeNtuReachesFullEffectiveness) {
    struct Case {
        const char* type;
        Zone zone;
    };
    const Case cases[] = {
        // C_min = 1 W/K, C_max = 100 W/K, UA = 720 W/K: NTU (1 - Cr) = 712.8, e^712.8 overflows.
        {kExchangerPlate, {18.0, 40.0, 0.1, 1000.0, 0.001, 1000.0, 350.0, 300.0}},
        // Cr = 1e-3, NTU = 5000: both crossflow exponentials overflow.
        {kExchangerCrossflow, {125.0, 40.0, 1.0, 1000.0, 0.001, 1000.0, 350.0, 300.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_TRUE(std::isnan(effectiveness(c.type, c.zone.area * c.zone.alfa / (c.zone.m_ref * c.zone.cp_ref),
                                             (c.zone.m_ref * c.zone.cp_ref) / (c.zone.m_sec * c.zone.cp_sec))))
            << "the written form no longer overflows here";
        EXPECT_EQ(heat_flow(c.type, c.zone), 1.0 * 50.0);
    }
    // Just below the overflow the written form is used and already gives 1 to rounding.
    const Zone below{17.0, 40.0, 0.1, 1000.0, 0.001, 1000.0, 350.0, 300.0};
    EXPECT_EQ(heat_flow(kExchangerPlate, below), 50.0);
}

TEST(HeatExchangerEffectiveness, UnrecognisedTypeGivesNaN) {
    const Zone zone{0.5, 40.0, 0.1, 1000.0, 0.02, 1000.0, 350.0, 300.0};
    for (const char* type : {"plate_1_1_cu_1", "PLATE_1_1_CU_1 ", "PLATE_1_1_CU", "CRO_UNMIX_MIX_1x", "CRO", ""}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(std::isnan(heat_flow(type, zone)));
    }
}

}  // namespace
