// The Condenser's derivative and mode-update callbacks, driven through the host layer on the fake
// property library.

#include <dlfcn.h>

#include <functional>
#include <vector>

#include "block_fixture.hpp"
#include "model_fixture.hpp"
#include "property_folder.hpp"

namespace {

using namespace dynamics_test;

constexpr double kLmin = 0.01;

class CondenserSteps : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(REFSIM_FAKE_COOLPROP, RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        props_ = reinterpret_cast<PropsSI_t>(dlsym(handle_, "PropsSI"));
        ASSERT_NE(props_, nullptr);
    }
    void TearDown() override {
        if (handle_) dlclose(handle_);
    }

    // What an output step leaves on port 0 for L1 = 0.2 at P = 1 MPa, P_in = 1.02 MPa.
    static void fill_extended_state(CondenserBlock& b) {
        double* E = b.extended();
        for (int k = 0; k < kExtendedStateSize; ++k) E[k] = 0.0;
        E[ES_h_out] = 245e3;
        E[ES_h1_mean] = 0.5 * (416e3 + 0.01 * 12e3 + 430e3);
        E[ES_L2] = 0.65;
        E[ES_Q1] = 78.0;
        E[ES_Q2] = 896.0;
        E[ES_Q3] = 62.0;
        E[ES_L1_used] = 0.2;
        E[ES_gamma_used] = 0.8;
        E[ES_P_out] = 0.98e6;
    }

    // The derivative vector, RWork slots 40-44 and output port 2 hold the same five values.
    static void expect_published(CondenserBlock& b) {
        for (int i = 0; i < kNumStates; ++i) {
            EXPECT_TRUE(same_bits(b.dx()[i], b.rwork()[RW_derivatives + i])) << "slot " << RW_derivatives + i;
            EXPECT_TRUE(same_bits(b.dx()[i], b.block->output(2)[i])) << "port 2 element " << i;
        }
    }

    // The derivatives are those of the given model on the block's current state, inputs and port 0.
    void expect_model(CondenserBlock& b, int model) {
        double expected[kNumStates];
        auto run = model == 1 ? &modelo_condensador_modo1 : &modelo_condensador_modo2;
        run(expected, b.x(), b.refrigerant, b.extended(), props_, handle_);
        for (int i = 0; i < kNumStates; ++i) EXPECT_TRUE(same_bits(b.dx()[i], expected[i])) << "element " << i;
    }

    PropertyFolder folder_{REFSIM_FAKE_COOLPROP};
    void* handle_ = nullptr;
    PropsSI_t props_ = nullptr;
};

// ---- derivative step ----------------------------------------------------------------------------------------

TEST_F(CondenserSteps, ReopenFlagSetsL3ToLminOnceAndIsCleared) {
    CondenserBlock b;
    fill_extended_state(b);
    b.x()[kL3] = 0.3;
    b.rwork()[RW_reopen_flag] = 1.0;
    b.block->derivatives(0.0);
    EXPECT_EQ(b.x()[kL3], kLmin);
    EXPECT_EQ(b.rwork()[RW_reopen_flag], 0.0);
    expect_model(b, 1);  // the model ran on the reset length
    expect_published(b);

    b.x()[kL3] = 0.3;
    b.block->derivatives(0.1);
    EXPECT_EQ(b.x()[kL3], 0.3);
    expect_published(b);

    b.rwork()[RW_reopen_flag] = 0.999;
    b.block->derivatives(0.2);
    EXPECT_EQ(b.x()[kL3], 0.3);
    EXPECT_EQ(b.rwork()[RW_reopen_flag], 0.999);
    expect_model(b, 1);
    expect_published(b);
}

TEST_F(CondenserSteps, SubcooledLengthIsKeptPositive) {
    const struct {
        double L3, after;
    } cases[] = {{0.0, kLmin}, {-0.0, kLmin}, {-0.1, kLmin}, {1e-6, 1e-6}, {kNaN, kNaN}};
    CondenserBlock b;
    fill_extended_state(b);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.L3);
        b.x()[kL3] = c.L3;
        b.block->derivatives(0.0);
        EXPECT_TRUE(same_bits(b.x()[kL3], c.after)) << b.x()[kL3];
        expect_model(b, 1);
        expect_published(b);
    }
}

TEST_F(CondenserSteps, TheIntegerPartOfTheModeChoosesTheModel) {
    const struct {
        double mode;
        int model;
    } cases[] = {{1.0, 1}, {1.7, 1}, {2.0, 2}, {2.5, 2}, {0.0, 0}, {3.0, 0}, {-1.0, 0}, {kNaN, 0}};
    CondenserBlock b;
    fill_extended_state(b);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Start from published rates of a three-zone step, so that a mode without a model shows.
        b.mode() = 1.0;
        b.block->derivatives(0.0);
        ASSERT_NE(b.dx()[kP], 0.0);
        b.mode() = c.mode;
        b.block->derivatives(0.0);
        if (c.model == 0) {
            for (int i = 0; i < kNumStates; ++i) EXPECT_TRUE(is_positive_zero(b.dx()[i])) << i;
        } else {
            expect_model(b, c.model);
            for (int i = 0; i < kNumStates; ++i) EXPECT_TRUE(std::isfinite(b.dx()[i])) << i;
        }
        expect_published(b);
    }
}

// ---- update step ----------------------------------------------------------------------------------------------

TEST_F(CondenserSteps, UpdateHandsTheSavedWorkVectorToTheSelection) {
    // Base cases switch: three zones with a short, shrinking L3; two zones whose void fraction has fallen
    // well below complete condensation (about 0.927 for the superheated initial previous inlet) and keeps
    // falling.  Each variation moves one slot so that the switch does not happen.
    struct Case {
        const char* what;
        double mode;
        std::function<void(double*)> change;
        double result;
    };
    const std::vector<Case> cases = {
        {"1: switches", 1.0, [](double*) {}, 2.0},
        {"1: saved L3 (slot 3) at Lmin", 1.0, [](double* rw) { rw[3] = kLmin; }, 1.0},
        {"1: saved dL3/dt (slot 43) zero", 1.0, [](double* rw) { rw[43] = 0.0; }, 1.0},
        {"2: switches", 2.0, [](double*) {}, 1.0},
        {"2: saved gamma (slot 4) near complete condensation", 2.0, [](double* rw) { rw[4] = 0.92; }, 2.0},
        {"2: saved dgamma/dt (slot 44) zero", 2.0, [](double* rw) { rw[44] = 0.0; }, 2.0},
        {"2: saved L2 (slot 21) short", 2.0, [](double* rw) { rw[21] = 0.1; }, 2.0},
        {"2: previous h_in (slot 52) two-phase", 2.0, [](double* rw) { rw[52] = 300e3; }, 2.0},
        {"2: previous P_in (slot 53) makes h_in subcooled", 2.0, [](double* rw) { rw[53] = 5.5e6; }, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CondenserBlock b;
        double* rw = b.rwork();
        b.mode() = c.mode;
        rw[3] = 0.005;    // saved L3
        rw[4] = 0.8;      // saved gamma
        rw[43] = -1e-3;   // saved dL3/dt
        rw[44] = -1e-3;   // saved dgamma/dt
        b.x()[kL3] = 0.3;  // live L3 above Lmin: no reopening
        c.change(rw);
        b.block->update(0.0);
        EXPECT_EQ(b.mode(), c.result);
        EXPECT_EQ(b.block->output(3)[0], c.result);
        EXPECT_EQ(b.x()[kL3], 0.3);
    }
}

TEST_F(CondenserSteps, FirstUpdateJudgesTheInitialPreviousInputThenEachUpdateTheOneBefore) {
    CondenserSetup setup;
    setup.initial["Condenser_mode"] = 2.0;
    CondenserBlock b(setup);
    b.refrigerant[kMIn] = 0.0056;
    b.refrigerant[kMOut] = 0.0058;
    b.refrigerant[kHIn] = 300e3;  // two-phase: would not switch if judged now
    b.refrigerant[kPIn] = 1.02e6;
    double* rw = b.rwork();
    rw[4] = 0.8;

    // No derivative step yet: zero saved rates, so nothing switches.
    b.block->update(0.0);
    EXPECT_EQ(b.mode(), 2.0);
    EXPECT_EQ(rw[50], (0.0056 + 0.0058) / 2.0);
    EXPECT_EQ(rw[51], rw[50]);
    EXPECT_EQ(rw[52], 300e3);
    EXPECT_EQ(rw[53], 1.02e6);

    // A fresh block: the initial previous input (430 kJ/kg at 1.74 MPa, superheated) is judged.
    CondenserBlock fresh(setup);
    fresh.refrigerant[kHIn] = 300e3;
    fresh.rwork()[4] = 0.8;
    fresh.rwork()[44] = -1e-3;
    EXPECT_EQ(fresh.rwork()[50], 0.0056);
    EXPECT_EQ(fresh.rwork()[51], 0.0056);
    EXPECT_EQ(fresh.rwork()[52], 430000.0);
    EXPECT_EQ(fresh.rwork()[53], 1740000.0);
    fresh.block->update(0.0);
    EXPECT_EQ(fresh.mode(), 1.0);
    // The next update judges the two-phase inlet saved by this one.
    fresh.mode() = 2.0;
    fresh.block->update(0.1);
    EXPECT_EQ(fresh.mode(), 2.0);
}

TEST_F(CondenserSteps, UpdateStoresTheSelectionsResultAndKeepsAnUntouchedFlag) {
    const struct {
        double mode, result;
    } cases[] = {{1.0, 1.0}, {1.5, 1.5}, {2.0, 2.0}, {0.0, 0.0}, {3.0, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CondenserBlock b;
        b.mode() = c.mode;
        b.rwork()[RW_reopen_flag] = 1.0;
        b.block->update(0.0);
        EXPECT_TRUE(same_bits(b.mode(), c.result));
        EXPECT_TRUE(same_bits(b.block->output(3)[0], c.result));
        EXPECT_EQ(b.rwork()[RW_reopen_flag], 1.0);
        EXPECT_FALSE(b.block->record().solver_needs_reset);
    }
}

TEST_F(CondenserSteps, ReopeningInTheUpdateIsAppliedByTheNextDerivativeStep) {
    CondenserSetup setup;
    setup.initial["Condenser_mode"] = 2.0;
    CondenserBlock b(setup);
    fill_extended_state(b);
    double* rw = b.rwork();
    rw[4] = 0.8;
    rw[44] = -1e-3;
    b.x()[kL3] = 0.004;
    b.block->update(0.0);
    EXPECT_EQ(b.mode(), 1.0);
    EXPECT_EQ(b.x()[kL3], kLmin);
    EXPECT_EQ(rw[RW_reopen_flag], 1.0);
    EXPECT_TRUE(b.block->record().solver_needs_reset);  // a state moved outside the derivative step

    b.block->derivatives(0.0);
    EXPECT_EQ(rw[RW_reopen_flag], 0.0);
    EXPECT_EQ(b.x()[kL3], kLmin);
    expect_model(b, 1);
    expect_published(b);
}

}  // namespace
