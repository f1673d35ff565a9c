// Extended state of the condenser (extension_estado_condensador and its wrapper evaluacion_L1_condens),
// with a scripted property function.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "condenser_model.hpp"
#include "scripted_properties.hpp"
#include "twophase.hpp"

namespace {

using scripted::Query;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSentinel = -12345.678;

// The analytic fluid without recording, for the reference values of the two-phase relations.
double analytic(const char* o, const char* n1, double v1, const char* n2, double v2, const char* f) {
    return scripted::analytic_answer({o, n1, v1, n2, v2, f});
}

void set_records(const char* type) {
    std::memset(&CondAire, 0, sizeof CondAire);
    CondAire.A_tubos = 0.6;
    CondAire.alfa1 = 60.0;
    CondAire.alfa2 = 150.0;
    CondAire.alfa3 = 40.0;
    std::strncpy(CondAire.tipo_intercambiador, type, kNameLength - 1);
    std::strncpy(refr, scripted::kRefrigerant, kNameLength - 1);
    std::strncpy(secflux, scripted::kSecondary, kNameLength - 1);
}

struct Case {
    const char* name;
    int mode;
    const char* type;
    double L1 = 0.2;
    double L3 = 0.15;
    double x_mean = 0.7;  // mode 2: the state gamma is the Thom void fraction of this quality at P
    double h_in = 4.5e5;  // superheated at P_in
    double P_in = 1.02e6;
    double h3 = 2.3e5;    // subcooled at the outlet
    double m_in = 0.014, m_out = 0.010;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Inputs {
    double x[kNumStates];
    double ref[kNumRefrigerantInputs];
    double sec[kNumSecondaryInputs] = {303.0, 0.4, 1.0e5};
};

Inputs inputs_of(const Case& c) {
    Inputs in;
    const double P = 1.0e6;
    const double gamma = c.mode == 2 ? Thom(scripted::kRefrigerant, &analytic, nullptr, P, c.x_mean) : 0.8;
    const double x[kNumStates] = {0.33, P, c.h3, c.L3, gamma};  // element 0 is not read: L1 comes apart
    std::copy(x, x + kNumStates, in.x);
    in.ref[kMIn] = c.m_in;
    in.ref[kMOut] = c.m_out;
    in.ref[kHIn] = c.h_in;
    in.ref[kPIn] = c.P_in;
    return in;
}

// What the evaluation must ask and deliver, built query by query from the written model.
struct Reference {
    std::vector<Query> queries;
    double E[kExtendedStateSize];
};

Reference reference(const Case& c, const Inputs& in) {
    Reference ref;
    std::fill(ref.E, ref.E + kExtendedStateSize, kNaN);
    auto ask = [&](const char* out, double P, const char* name2, double v2, const char* fluid = scripted::kRefrigerant) {
        ref.queries.push_back({out, "P", P, name2, v2, fluid});
        return scripted::analytic_answer(ref.queries.back());
    };
    const double P = in.x[kP], h3 = in.x[kH3], L3 = in.x[kL3], gamma = in.x[kGamma];
    const double h_in = c.h_in, P_in = c.P_in, L1 = c.L1;
    const double T_sec_in = in.sec[kTSecIn], m_sec = in.sec[kMSec], P_sec = in.sec[kPSec];
    const double A = CondAire.A_tubos;
    const char* type = CondAire.tipo_intercambiador;
    const bool cross = std::strcmp(type, kExchangerCrossflow) == 0;
    const bool plate = std::strcmp(type, kExchangerPlate) == 0;

    const double P_out = (P + P) - P_in;
    const double P_12 = P_in - L1 * (P_in - P_out);
    const double P_23 = P_out + L3 * (P_in - P_out);
    const double h_l23 = ask("H", P_23, "Q", 0.0);
    const double h_g12 = ask("H", P_12, "Q", 1.0);
    const double cp_s = ask("C", P_sec, "T", T_sec_in, scripted::kSecondary);
    const double h1_mean = (h_g12 + h_in) * 0.5;
    const double cp_1 = ask("C", (P_12 + P_in) * 0.5, "H", h1_mean);
    // Inlet quality and the void fraction of a fully condensing zone.
    const double hl_in = ask("H", P_in, "Q", 0.0), hv_in = ask("H", P_in, "Q", 1.0);
    if (hl_in < h_in && h_in < hv_in) ask("Q", P_in, "H", h_in);
    const double x_in = titulo_vapor_refrigerante(refr, &analytic, nullptr, P_in, h_in);
    ask("D", P, "Q", 0.0), ask("D", P, "Q", 1.0), ask("V", P, "Q", 0.0), ask("V", P, "Q", 1.0);
    const double gamma_full = Thom(refr, &analytic, nullptr, P, (x_in + 0.0) * 0.5);

    double h3_mean, cp_3 = kNaN, x_out = kNaN;
    if (c.mode == 1) {
        h3_mean = 0.5 * (h3 + h_l23);
        cp_3 = ask("C", 0.5 * (P_23 + P_out), "H", h3_mean);
    } else {
        h3_mean = ask("H", P_out, "Q", 0.0);
        ask("D", P, "Q", 0.0), ask("D", P, "Q", 1.0), ask("V", P, "Q", 0.0), ask("V", P, "Q", 1.0);
        x_out = 2.0 * Thom_inversa(refr, &analytic, nullptr, P, gamma) - x_in;
        x_out = std::min(1.0, std::max(0.0, x_out));
    }
    const double L2 = (1.0 - L1) - L3;
    const double m = (c.m_in + c.m_out) * 0.5;
    const double cp_unbounded = std::pow(10.0, 12.0);
    double Q1 = kNaN, Q2 = kNaN, Q3 = kNaN, T_a = kNaN, T_b = kNaN, T_c = kNaN, T_sec_out = kNaN;
    double h_out = h3;
    auto mixture = [&] {
        const double hl = ask("H", P_out, "Q", 0.0);
        const double hv = ask("H", P_out, "Q", 1.0);
        return (1.0 - x_out) * hl + x_out * hv;
    };
    // A crossflow zone's share of the secondary flow leaves at T_sec_in when the zone has no length.
    auto share_out = [&](double Q, double L) { return L == 0.0 ? T_sec_in : T_sec_in + Q / ((m_sec * L) * cp_s); };

    if (c.mode == 1 && cross) {
        Q1 = metodo_NTU(type, A * L1, CondAire.alfa1, m_sec * L1, cp_s, m, cp_1, ask("T", P_in, "H", h_in), T_sec_in);
        T_a = share_out(Q1, L1);  // leaving zone 1's share
        const double T_l = ask("T", P_23, "Q", 0.0);
        const double T_g = ask("T", P_12, "Q", 1.0);
        Q2 = metodo_NTU(type, A * L2, CondAire.alfa2, m_sec * L2, cp_s, m, cp_unbounded, 0.5 * (T_l + T_g), T_sec_in);
        T_b = share_out(Q2, L2);  // leaving zone 2's share
        Q3 = metodo_NTU(type, A * L3, CondAire.alfa3, m_sec * L3, cp_s, m, cp_3, ask("T", P_23, "Q", 0.0), T_sec_in);
        T_c = share_out(Q3, L3);  // leaving zone 3's share
        T_sec_out = (L1 * T_a + L2 * T_b) + L3 * T_c;
    } else if (c.mode == 1 && plate) {
        Q3 = metodo_NTU(type, A * L3, CondAire.alfa3, m_sec, cp_s, m, cp_3, ask("T", P, "Q", 0.0), T_sec_in);
        T_a = T_sec_in + Q3 / (m_sec * cp_s);  // after zone 3
        Q2 = metodo_NTU(type, A * L2, CondAire.alfa2, m_sec, cp_s, m, std::pow(10.0, 15.0), ask("T", P, "Q", 0.5), T_a);
        T_b = T_a + Q2 / (m_sec * cp_s);  // after zone 2
        Q1 = metodo_NTU(type, A * L1, CondAire.alfa1, m_sec, cp_s, m, cp_1, ask("T", P, "H", h_in), T_b);
        T_c = T_b + Q1 / (m_sec * cp_s);  // after zone 1: the outlet
        T_sec_out = T_c;
    } else if (c.mode == 2 && cross) {
        Q1 = metodo_NTU(type, A * L1, CondAire.alfa1, m_sec * L1, cp_s, m, cp_1, ask("T", P_in, "H", h_in), T_sec_in);
        T_a = share_out(Q1, L1);
        h_out = mixture();
        const double T_o = ask("T", P_out, "H", h_out);
        const double T_g = ask("T", P_12, "Q", 1.0);
        Q2 = metodo_NTU(type, A * L2, CondAire.alfa2, m_sec * L2, cp_s, m, cp_unbounded, 0.5 * (T_o + T_g), T_sec_in);
        T_b = share_out(Q2, L2);
        Q3 = 0.0;
        T_sec_out = (L1 * T_a + L2 * T_b) + L3 * T_sec_in;  // the held L3 share leaves unheated
        T_c = T_sec_out;  // the mixed outlet
    } else if (c.mode == 2 && plate) {
        Q2 = metodo_NTU(type, A * L2, CondAire.alfa2, m_sec, cp_s, m, cp_unbounded, ask("T", P, "Q", 0.5 * (x_in + x_out)),
                        T_sec_in);
        T_b = T_sec_in + Q2 / (m_sec * cp_s);  // after zone 2
        Q1 = metodo_NTU(type, A * L1, CondAire.alfa1, m_sec, cp_s, m, cp_1, ask("T", P, "H", h_in), T_b);
        T_sec_out = T_b + Q1 / (m_sec * cp_s);
        Q3 = 0.0;
        T_a = T_sec_in;
        T_c = T_sec_out;
        h_out = mixture();
    } else if (c.mode == 2) {
        h_out = mixture();
    }
    const double h_g12_again = ask("H", P_12, "Q", 1.0);
    const double Q1_ref = m * (h_in - h_g12_again);
    const double Q2_ref = c.mode == 1 ? m * (h_g12_again - ask("H", P_23, "Q", 0.0)) : m * (h_g12_again - h_out);
    const double T_sat = ask("T", P_out, "Q", 0.0);
    const double h_lo = ask("H", P_out, "Q", 0.0);
    const double T_out = ask("T", P_out, "H", h_out);

    const double values[] = {h_out, T_out, h_lo > h_out ? T_sat - T_out : 0.0, m * (h_in - h_out), T_sec_out,
                             gamma_full, T_a, T_b, T_c, h1_mean, h3_mean, L2, Q1, Q2, Q3, Q1_ref, Q2_ref};
    std::copy(std::begin(values), std::end(values), ref.E);
    ref.E[ES_L1_used] = P_out;
    return ref;
}

void expect_same(double actual, double expected, const std::string& what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual;
    } else {
        EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
    }
}

class ExtendedState : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { scripted::reset(); }
    void TearDown() override { scripted::reset(); }
};

// Every element and every query, in order, for both modes and both arrangements.
TEST_P(ExtendedState, ElementsAndQueriesFollowTheModel) {
    const Case& c = GetParam();
    set_records(c.type);
    const Inputs in = inputs_of(c);
    const Reference ref = reference(c, in);

    double E[kExtendedStateSize];
    std::fill(E, E + kExtendedStateSize, kSentinel);
    scripted::g_queries.clear();
    extension_estado_condensador(E, in.x, in.ref, in.sec, scripted::kProps, nullptr, c.L1, c.mode);

    for (int k = 0; k <= ES_Q2_ref; ++k) expect_same(E[k], ref.E[k], "element " + std::to_string(k));
    EXPECT_DOUBLE_EQ(E[ES_L1_used], ref.E[ES_L1_used]) << "element 18 carries the outlet pressure";
    EXPECT_EQ(E[ES_unused17], kSentinel);
    EXPECT_EQ(E[ES_gamma_used], kSentinel);
    EXPECT_EQ(E[ES_P_out], kSentinel);

    ASSERT_EQ(scripted::g_queries.size(), ref.queries.size());
    for (std::size_t i = 0; i < ref.queries.size(); ++i) {
        const Query& a = scripted::g_queries[i];
        const Query& e = ref.queries[i];
        EXPECT_TRUE(a.output == e.output && a.name1 == e.name1 && a.name2 == e.name2 && a.fluid == e.fluid &&
                    a.value1 == e.value1 && a.value2 == e.value2)
            << "query " << i << ": got " << a << ", expected " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndArrangements, ExtendedState,
    ::testing::Values(Case{"mode1_crossflow", 1, kExchangerCrossflow}, Case{"mode1_plate", 1, kExchangerPlate},
                      Case{"mode2_crossflow", 2, kExchangerCrossflow}, Case{"mode2_plate", 2, kExchangerPlate},
                      // h3 above the saturated liquid at the outlet: no subcooling.
                      Case{.name = "mode1_no_subcooling", .mode = 1, .type = kExchangerCrossflow, .h3 = 2.6e5},
                      // a two-phase inlet asks the library for its quality
                      Case{.name = "mode2_two_phase_inlet", .mode = 2, .type = kExchangerPlate, .x_mean = 0.5,
                           .h_in = 3.8e5},
                      // L1 + L3 > 1: the negative L2 enters area, share and weights unchanged
                      Case{.name = "mode1_negative_L2", .mode = 1, .type = kExchangerCrossflow, .L1 = 0.7,
                           .L3 = 0.4},
                      // the state L3 still shortens the two-phase zone in mode 2
                      Case{.name = "mode2_with_L3", .mode = 2, .type = kExchangerCrossflow, .L3 = 0.3},
                      // an unknown arrangement computes no heat flow and no secondary temperature
                      // (elements 4, 6, 7, 8, 12, 13, 14 stay not-a-number); the rest is evaluated
                      Case{"mode1_unknown_type", 1, "COUNTERFLOW"}, Case{"mode2_unknown_type", 2, "COUNTERFLOW"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class ExtendedStateCases : public ::testing::Test {
protected:
    void SetUp() override { scripted::reset(); }
    void TearDown() override { scripted::reset(); }
    double E[kExtendedStateSize];
    void evaluate(const Case& c, Inputs& in) {
        set_records(c.type);
        std::fill(E, E + kExtendedStateSize, kSentinel);
        scripted::g_queries.clear();
        extension_estado_condensador(E, in.x, in.ref, in.sec, scripted::kProps, nullptr, c.L1, c.mode);
    }
};

// The outlet quality 2 x_mean - x_in is clamped to [0, 1] before the outlet enthalpy is formed.
TEST_F(ExtendedStateCases, OutletQualityIsClampedInModeTwo) {
    struct Clamp {
        double h_in, x_mean;
        bool vapour;
    };
    for (const Clamp& k : {Clamp{3.2e5, 0.9, true}, Clamp{4.5e5, 0.3, false}}) {
        for (const char* type : {kExchangerCrossflow, kExchangerPlate}) {
            SCOPED_TRACE(std::string(type) + (k.vapour ? " above 1" : " below 0"));
            Case c{.name = "clamp", .mode = 2, .type = type, .x_mean = k.x_mean, .h_in = k.h_in};
            Inputs in = inputs_of(c);
            evaluate(c, in);
            const double P_out = 2.0 * in.x[kP] - c.P_in;
            const double h_sat = k.vapour ? scripted::h_v(P_out) : scripted::h_l(P_out);
            EXPECT_EQ(E[ES_h_out], h_sat);
            EXPECT_EQ(E[ES_T_out], scripted::T_ph(P_out, h_sat));
            // At the saturated-liquid enthalpy the subcooling test is strict: no subcooling.
            EXPECT_EQ(E[ES_dT_sub], 0.0);
        }
    }
}

// With P_in = P the pressure is uniform: every refrigerant query is made at P and P_out = P.
TEST_F(ExtendedStateCases, NoPressureDropMakesThePressureUniform) {
    for (int mode : {1, 2}) {
        for (const char* type : {kExchangerCrossflow, kExchangerPlate}) {
            SCOPED_TRACE(std::string(type) + " mode " + std::to_string(mode));
            Case c{.name = "uniform", .mode = mode, .type = type, .P_in = 1.0e6};
            Inputs in = inputs_of(c);
            evaluate(c, in);
            EXPECT_EQ(E[ES_L1_used], 1.0e6);
            for (const Query& q : scripted::g_queries) {
                if (q.fluid == scripted::kRefrigerant) {
                    EXPECT_EQ(q.value1, 1.0e6) << q;
                }
            }
        }
    }
}

// A crossflow zone of zero length passes no heat and leaves its share at T_sec_in; the mixed outlet
// stays finite and is the length-weighted mixture of the other shares.
TEST_F(ExtendedStateCases, CrossflowZoneOfZeroLengthKeepsTheMixedOutletFinite) {
    struct Zero {
        const char* what;
        int mode;
        double L1, L3;
        int element_T, element_Q;
    };
    for (const Zero& z : {Zero{"zone 3 in mode 1", 1, 0.2, 0.0, ES_T_sec_c, ES_Q3},
                          Zero{"zone 2 in mode 1", 1, 0.75, 0.25, ES_T_sec_b, ES_Q2},
                          Zero{"zone 1 in mode 1", 1, 0.0, 0.2, ES_T_sec_a, ES_Q1},
                          Zero{"zone 1 in mode 2", 2, 0.0, 0.15, ES_T_sec_a, ES_Q1}}) {
        SCOPED_TRACE(z.what);
        Case c{.name = "zero", .mode = z.mode, .type = kExchangerCrossflow, .L1 = z.L1, .L3 = z.L3};
        Inputs in = inputs_of(c);
        evaluate(c, in);
        EXPECT_EQ(E[z.element_Q], 0.0);
        EXPECT_EQ(E[z.element_T], in.sec[kTSecIn]);
        ASSERT_TRUE(std::isfinite(E[ES_T_sec_out]));
        const double L2 = E[ES_L2];
        double mixed = z.mode == 1 ? (z.L1 * E[ES_T_sec_a] + L2 * E[ES_T_sec_b]) + z.L3 * E[ES_T_sec_c]
                                   : (z.L1 * E[ES_T_sec_a] + L2 * E[ES_T_sec_b]) + z.L3 * in.sec[kTSecIn];
        EXPECT_DOUBLE_EQ(E[ES_T_sec_out], mixed);
        for (int k : {ES_T_sec_a, ES_T_sec_b, ES_T_sec_c, ES_Q1, ES_Q2, ES_Q3})
            EXPECT_TRUE(std::isfinite(E[k])) << "element " << k;
    }
}

// The wrapper evaluates with [m, m, h_in, P_in], the mode it points at, and copies elements 0-16 and 18
// only: element 17 (and 19, 20) of the caller's record stay as they were.
TEST_F(ExtendedStateCases, WrapperPassesTheMeanFlowAndLeavesElementSeventeen) {
    for (double mode : {1.0, 2.0}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Case c{.name = "wrapper", .mode = static_cast<int>(mode), .type = kExchangerCrossflow};
        Inputs in = inputs_of(c);
        set_records(c.type);
        const double m = 0.012;
        in.ref[kMIn] = m;
        in.ref[kMOut] = m;
        double direct[kExtendedStateSize];
        extension_estado_condensador(direct, in.x, in.ref, in.sec, scripted::kProps, nullptr, c.L1, mode);

        double E[kExtendedStateSize];
        std::fill(E, E + kExtendedStateSize, kSentinel);
        const double triple[3] = {m, c.h_in, c.P_in};
        const double disc_state = mode + 0.75;  // the mode is truncated toward zero
        evaluacion_L1_condens(E, in.x, triple, in.sec, &disc_state, scripted::kProps, nullptr, c.L1);
        for (int k = 0; k <= ES_Q2_ref; ++k) EXPECT_EQ(E[k], direct[k]) << "element " << k;
        EXPECT_EQ(E[ES_L1_used], direct[ES_L1_used]);
        EXPECT_EQ(E[ES_unused17], kSentinel);
        EXPECT_EQ(E[ES_gamma_used], kSentinel);
        EXPECT_EQ(E[ES_P_out], kSentinel);
    }
}

}  // namespace
