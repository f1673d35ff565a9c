// The Condenser output step through the host layer, on the fake property library.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "condenser_block_fixture.hpp"
#include "condenser_model.hpp"
#include "property_folder.hpp"

namespace {

using output_test::BlockSetup;

class CondenserOutputStep : public ::testing::TestWithParam<const char*> {
protected:
    PropertyFolder folder_{REFSIM_FAKE_COOLPROP};
    output_test::OpenedProperties fake_{REFSIM_FAKE_COOLPROP};
    BlockSetup setup_;

    std::unique_ptr<host::BlockInstance> block(double mode) {
        setup_.type = GetParam();
        setup_.initial["Condenser_mode"] = mode;
        return output_test::initialized_block(setup_);
    }

    // Port 1 holds the states, RWork 0-4 the same, RWork 10 + k output element k for k <= 17, and the
    // starting values of elements 18-20 in RWork 28-30 are left alone.
    static void expect_kept_in_work_vector(host::BlockInstance& b) {
        const double* y0 = b.output(0);
        const double* y1 = b.output(1);
        const double* rw = b.rwork();
        for (int i = 0; i < kNumStates; ++i) {
            EXPECT_EQ(y1[i], b.cont_states()[i]) << "port 1 element " << i;
            EXPECT_EQ(rw[RW_states + i], y1[i]) << "RWork slot " << i;
        }
        for (int k = 0; k < kSavedExtendedStateSize; ++k) EXPECT_EQ(rw[RW_extended + k], y0[k]) << "slot " << 10 + k;
        EXPECT_EQ(rw[28], 0.1915);
        EXPECT_EQ(rw[29], 0.84);
        EXPECT_EQ(rw[30], 1600000.0);
    }

    const double* refr_in() const { return setup_.refrigerant_input; }
    std::vector<double> triple() const { return {0.005, refr_in()[kHIn], refr_in()[kPIn]}; }
};

// Mode 1: the superheated length is fitted from the state L1, the evaluation uses it, element 18 shows
// it and element 19 repeats element 5; the state L1 itself is not changed.
TEST_P(CondenserOutputStep, ModeOneFitsTheLengthAndEvaluatesWithIt) {
    auto b = block(1.0);
    const std::vector<double> x0(b->cont_states(), b->cont_states() + kNumStates);
    b->output(0)[ES_unused17] = 7.0;  // element 17 is never written by the step
    b->outputs(0.0);
    const double* y0 = b->output(0);

    const std::vector<double> ref3 = triple();
    const double L = metodo_ajuste_L1_condens(x0.data(), ref3.data(), setup_.secondary_input, fake_.props(),
                                              fake_.handle(), x0[kL1]);
    ASSERT_NE(L, -1.0);
    double E[kExtendedStateSize] = {};
    const double mode = 1.0;
    evaluacion_L1_condens(E, x0.data(), ref3.data(), setup_.secondary_input, &mode, fake_.props(), fake_.handle(), L);

    for (int k = 0; k <= ES_Q2_ref; ++k) EXPECT_DOUBLE_EQ(y0[k], E[k]) << "element " << k;
    EXPECT_EQ(y0[ES_unused17], 7.0);
    EXPECT_DOUBLE_EQ(y0[ES_L1_used], L);
    EXPECT_EQ(y0[ES_gamma_used], y0[ES_gamma_full]);
    EXPECT_EQ(y0[ES_P_out], 2.0 * x0[kP] - refr_in()[kPIn]);
    // The mean of m_in = 0.004 and m_out = 0.006 weighs the total heat.
    EXPECT_DOUBLE_EQ(y0[ES_Q_total], 0.005 * (refr_in()[kHIn] - y0[ES_h_out]));
    for (int i = 0; i < kNumStates; ++i) EXPECT_EQ(b->cont_states()[i], x0[i]) << "state " << i;
    expect_kept_in_work_vector(*b);
    EXPECT_EQ(b->rwork()[RW_extended + static_cast<int>(ES_unused17)], 7.0);
}

// Mode 2: no fit; the evaluation uses the state L1, elements 18 and 19 are the states L1 and gamma.
TEST_P(CondenserOutputStep, ModeTwoUsesTheStateLengthAndVoidFraction) {
    auto b = block(2.0);
    b->cont_states()[kGamma] = 0.93;
    b->outputs(0.0);
    const double* y0 = b->output(0);
    const double* y1 = b->output(1);

    const std::vector<double> ref3 = triple();
    double E[kExtendedStateSize] = {};
    const double mode = 2.0;
    evaluacion_L1_condens(E, b->cont_states(), ref3.data(), setup_.secondary_input, &mode, fake_.props(),
                          fake_.handle(), b->cont_states()[kL1]);
    for (int k = 0; k <= ES_Q2_ref; ++k) EXPECT_DOUBLE_EQ(y0[k], E[k]) << "element " << k;
    EXPECT_EQ(y0[ES_unused17], 0.0);
    EXPECT_EQ(y0[ES_L1_used], y1[kL1]);
    EXPECT_EQ(y0[ES_gamma_used], y1[kGamma]);
    EXPECT_EQ(y0[ES_P_out], 2.0 * b->cont_states()[kP] - refr_in()[kPIn]);
    expect_kept_in_work_vector(*b);
}

// A mode that is neither 1 nor 2 writes nothing: ports and work vector keep what they held.
TEST_P(CondenserOutputStep, OtherModesWriteNothing) {
    for (double mode : {0.0, 3.0}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        auto b = block(1.0);
        b->outputs(0.0);
        b->disc_states()[0] = mode;
        b->cont_states()[kP] = 1.05e6;
        b->cont_states()[kL1] = 0.3;
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < b->output_width(p); ++i) b->output(p)[i] = -1.0 - i;
        const std::vector<double> y0(b->output(0), b->output(0) + 21), y1(b->output(1), b->output(1) + 5);
        const std::vector<double> rw(b->rwork(), b->rwork() + kRWorkSize);
        b->outputs(1.0);
        EXPECT_EQ(std::vector<double>(b->output(0), b->output(0) + 21), y0);
        EXPECT_EQ(std::vector<double>(b->output(1), b->output(1) + 5), y1);
        EXPECT_EQ(std::vector<double>(b->rwork(), b->rwork() + kRWorkSize), rw);
    }
}

INSTANTIATE_TEST_SUITE_P(Arrangements, CondenserOutputStep, ::testing::Values("CRO_UNMIX_MIX_1", "PLATE_1_1_CU_1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == 'C' ? "crossflow" : "plate");
                         });

}  // namespace
