// Switching between the three-zone and the two-zone configuration, and the reopening of the subcooled
// zone on the way back.

#include <vector>

#include "model_fixture.hpp"

namespace {

using namespace dynamics_test;

// One row of the transition table: the inputs of a single mode decision and the outcome it must
// have. Saved values steer the decision, while the live L3 and the flag are what a switch back to
// three zones may modify.
struct Selection {
    const char* what;
    // The fraction is dropped when choosing the branch but kept in the result if nothing switches:
    // 1.5 acts as 1 and comes back as 1.5. Values that truncate to neither 1 nor 2, and NaN, give
    // 0.
    double mode;
    // Three-zone operation decides on L3 and its rate, two-zone operation on gamma and its rate.
    // Both need a strictly negative rate, so zero, -0.0 and NaN keep the mode.
    double L3_saved, dL3, gamma_saved, dgamma;
    // Kept apart from L3_saved so that rows can make the two disagree and show which one is read.
    double L3_live;
    double flag_in;
    double h_in_prev;  // previous update's inlet enthalpy (superheated 430 kJ/kg, two-phase 300 kJ/kg)
    // Weights the distance of gamma from complete condensation. For gamma 0.8, 0.65 * (0.911 -
    // 0.8) = 0.072 exceeds 0.02 and switches, but with L2 = 0.1 the product is 0.011 and the
    // two-zone mode stays.
    double L2;
    // expected
    double result;
    // On the way back to three zones a live L3 at or below Lmin becomes Lmin and the flag is set
    // to 1. A longer one is left alone, and so is NaN, which fails the comparison.
    double L3_live_after;
    double flag_after;
};

// Shared by the inputs and expectations, so rows that test equality with Lmin hold the identical
// double.
constexpr double kLmin = 0.01;

// Lmin = 0.01, Lmin_gamma = 0.02.  With a superheated previous inlet the void fraction of complete
// condensation is about 0.911, so with L2 = 0.65 a saved gamma of 0.8 is 0.072 below the threshold
// product, 0.9 only 0.007; a two-phase previous inlet (quality 0.27) lowers it to about 0.62.
const std::vector<Selection> kSelections = {
    // ---- three zones
    {"1: short and shrinking", 1.0, 0.005, -1e-3, 0.8, -1.0, 0.005, 0.0, 430e3, 0.65, 2.0, 0.005, 0.0},
    {"1: L3 equal to Lmin", 1.0, kLmin, -1e-3, 0.8, -1.0, 0.005, 0.0, 430e3, 0.65, 1.0, 0.005, 0.0},
    {"1: dL3/dt zero", 1.0, 0.005, 0.0, 0.8, -1.0, 0.005, 0.0, 430e3, 0.65, 1.0, 0.005, 0.0},
    {"1: dL3/dt negative zero", 1.0, 0.005, -0.0, 0.8, -1.0, 0.005, 0.0, 430e3, 0.65, 1.0, 0.005, 0.0},
    {"1: long enough", 1.0, 0.2, -1e-3, 0.8, -1.0, 0.2, 0.0, 430e3, 0.65, 1.0, 0.2, 0.0},
    {"1: growing", 1.0, 0.005, 1e-3, 0.8, -1.0, 0.005, 0.0, 430e3, 0.65, 1.0, 0.005, 0.0},
    {"1: saved L3 NaN", 1.0, kNaN, -1e-3, 0.8, -1.0, 0.005, 0.0, 430e3, 0.65, 1.0, 0.005, 0.0},
    {"1: dL3/dt NaN", 1.0, 0.005, kNaN, 0.8, -1.0, 0.005, 0.0, 430e3, 0.65, 1.0, 0.005, 0.0},
    {"1: reads the saved L3, not the live one", 1.0, 0.2, -1e-3, 0.8, -1.0, 0.001, 0.0, 430e3, 0.65, 1.0, 0.001, 0.0},
    {"1: saved short, live long", 1.0, 0.005, -1e-3, 0.8, -1.0, 0.3, 0.0, 430e3, 0.65, 2.0, 0.3, 0.0},
    {"1.5 counts as 1 and switches", 1.5, 0.005, -1e-3, 0.8, -1.0, 0.005, 0.0, 430e3, 0.65, 2.0, 0.005, 0.0},
    {"1.5 kept when nothing switches", 1.5, 0.2, -1e-3, 0.8, -1.0, 0.2, 0.0, 430e3, 0.65, 1.5, 0.2, 0.0},
    // ---- two zones
    {"2: liquid accumulates, live L3 above Lmin", 2.0, 0.3, 0.0, 0.8, -1e-3, 0.3, 0.0, 430e3, 0.65, 1.0, 0.3, 0.0},
    {"2: live L3 equal to Lmin", 2.0, 0.3, 0.0, 0.8, -1e-3, kLmin, 0.0, 430e3, 0.65, 1.0, kLmin, 1.0},
    {"2: live L3 below Lmin", 2.0, 0.3, 0.0, 0.8, -1e-3, 0.002, 0.0, 430e3, 0.65, 1.0, kLmin, 1.0},
    {"2: live L3 NaN", 2.0, 0.3, 0.0, 0.8, -1e-3, kNaN, 0.0, 430e3, 0.65, 1.0, kNaN, 0.0},
    {"2: void fraction close to complete condensation", 2.0, 0.3, 0.0, 0.9, -1e-3, 0.002, 0.0, 430e3, 0.65, 2.0,
     0.002, 0.0},
    {"2: short two-phase zone", 2.0, 0.3, 0.0, 0.8, -1e-3, 0.002, 0.0, 430e3, 0.1, 2.0, 0.002, 0.0},
    {"2: void fraction steady", 2.0, 0.3, 0.0, 0.8, 0.0, 0.002, 0.0, 430e3, 0.65, 2.0, 0.002, 0.0},
    {"2: saved gamma NaN", 2.0, 0.3, 0.0, kNaN, -1e-3, 0.002, 0.0, 430e3, 0.65, 2.0, 0.002, 0.0},
    {"2: dgamma/dt NaN", 2.0, 0.3, 0.0, 0.8, kNaN, 0.002, 0.0, 430e3, 0.65, 2.0, 0.002, 0.0},
    {"2: two-phase previous inlet", 2.0, 0.3, 0.0, 0.8, -1e-3, 0.002, 0.0, 300e3, 0.65, 2.0, 0.002, 0.0},
    {"2: a set flag stays set", 2.0, 0.3, 0.0, 0.9, -1e-3, 0.002, 1.0, 430e3, 0.65, 2.0, 0.002, 1.0},
    {"2.9 counts as 2", 2.9, 0.3, 0.0, 0.8, -1e-3, 0.002, 0.0, 430e3, 0.65, 1.0, kLmin, 1.0},
    // ---- no such configuration
    {"0", 0.0, 0.005, -1e-3, 0.8, -1e-3, 0.002, 0.0, 430e3, 0.65, 0.0, 0.002, 0.0},
    {"3", 3.0, 0.005, -1e-3, 0.8, -1e-3, 0.002, 0.0, 430e3, 0.65, 0.0, 0.002, 0.0},
    {"-1", -1.0, 0.005, -1e-3, 0.8, -1e-3, 0.002, 0.0, 430e3, 0.65, 0.0, 0.002, 0.0},
    {"NaN", kNaN, 0.005, -1e-3, 0.8, -1e-3, 0.002, 0.0, 430e3, 0.65, 0.0, 0.002, 0.0},
};

class ModeSelection : public ModelTest {};

// Each row makes a single call, then checks the returned mode, the live state, the flag and which
// properties were asked for.
TEST_F(ModeSelection, TransitionsAndReopening) {
    for (const Selection& s : kSelections) {
        SCOPED_TRACE(s.what);
        scripted::reset();
        const State x_saved{0.2, 0.99e6, 245e3, s.L3_saved, s.gamma_saved};
        const State dxdt_saved{0.0, 0.0, 0.0, s.dL3, s.dgamma};
        // Differs from the saved state in L3 alone, which lets the loop below use x_saved as the
        // reference for the other four elements.
        State x_live{0.2, 0.99e6, 245e3, s.L3_live, s.gamma_saved};
        // The inlet pressure of 1.02 MPa differs from the saved 0.99 MPa, so a recorded query
        // reveals which of them it used.
        const RefInput ref_prev{0.0056, 0.0056, s.h_in_prev, 1.02e6};
        double E_saved[kSavedExtendedStateSize] = {};
        E_saved[ES_L2] = s.L2;
        // Passed by address and updated in place; a row starting at 1 checks that a decision
        // without a switch does not clear it.
        double flag = s.flag_in;

        const double result = seleccion_modo_condensador(x_saved.data(), dxdt_saved.data(), x_live.data(),
                                                         ref_prev.data(), E_saved, &flag, &scripted::props,
                                                         scripted::kHandle, s.mode);
        // Comparing bits lets an expected NaN match, which EXPECT_EQ could not do.
        EXPECT_TRUE(same_bits(result, s.result)) << result;
        EXPECT_TRUE(same_bits(x_live[kL3], s.L3_live_after)) << x_live[kL3];
        EXPECT_EQ(flag, s.flag_after);
        // The switch may rewrite L3 but none of the other states.
        for (int i : {kL1, kP, kH3, kGamma}) EXPECT_TRUE(same_bits(x_live[i], x_saved[i])) << i;

        // Truncates as the selection does, so 2.9 belongs here. NaN compares false and falls into
        // the branch that expects no queries.
        if (std::trunc(s.mode) == 2.0) {
            // Inlet quality from the previous update's input, Thom void fraction at the saved pressure.
            ASSERT_GE(scripted::g_queries.size(), 6u);
            // The size assertion before this keeps front() and back() from being called on an
            // empty log.
            EXPECT_EQ(scripted::g_queries.front().value1, 1.02e6);
            EXPECT_EQ(scripted::g_queries.back().value1, 0.99e6);
        } else {
            EXPECT_TRUE(scripted::g_queries.empty()) << "no property is needed outside two-zone operation";
        }
    }
}

}  // namespace
