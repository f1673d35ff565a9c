// Condenser block declarations and initial conditions, driven through the host layer.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "block_instance.hpp"
#include "condenser_params.hpp"
#include "condenser_records.hpp"
#include "property_folder.hpp"
#include "property_library.hpp"

// Drives the block from construction to its initial conditions and compares the result with exact
// expected values: declared sizes, global parameter records, states, outputs and work vector. Each
// test starts from a valid CondenserParams, changes what it needs, and has the host call the
// callbacks in order, sizes before initial conditions. Dialog values are checked in the initial
// conditions step, while a wrong parameter count is already caught with the sizes. The records are
// globals rather than members of a block, so they are read straight after the initialisation that
// filled them. The last test does without the fake property library and checks the error for a
// library that cannot be opened.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using condenser_test::CondenserParams;

// Only constructs the block; no test expects an error from here. Callers run the initial sequence
// themselves when they need to stop early, disturb memory between two steps or catch an error from
// a particular callback.
std::unique_ptr<host::BlockInstance> make_block(const CondenserParams& params) {
    return std::make_unique<host::BlockInstance>("Condenser", "cond", &mexFunction, params.build());
}

// Runs the host's initial sequence up to and including the initial conditions.
std::unique_ptr<host::BlockInstance> initialized_block(const CondenserParams& params) {
    // No input is connected anywhere in this sequence, so the initial conditions have to come from
    // the dialog parameters and the property library alone.
    auto block = make_block(params);
    block->initialize_sizes();
    block->initialize_sample_times();
    block->start();
    block->initialize_conditions();
    return block;
}

class CondenserInitialization : public ::testing::Test {
protected:
    // As a fixture member it is built before the test body and destroyed after it, so the folder
    // outlives the blocks a test creates locally. The property values expected below belong to the
    // fake library.
    PropertyFolder folder_{REFSIM_FAKE_COOLPROP};
};

// Stops before the initial conditions, because sizes and sample times must be declared without
// reading the property library or the dialog values.
TEST_F(CondenserInitialization, DeclaresPortsStatesWorkVectorAndSampleTime) {
    auto block = make_block(CondenserParams{});
    block->initialize_sizes();
    block->initialize_sample_times();
    EXPECT_EQ(block->num_input_ports(), 2);
    EXPECT_EQ(block->input_width(0), 4);
    EXPECT_EQ(block->input_width(1), 3);
    EXPECT_TRUE(block->direct_feedthrough(0));
    EXPECT_TRUE(block->direct_feedthrough(1));
    ASSERT_EQ(block->num_output_ports(), 4);
    // Port 0 carries the 21 extended values, the same number that the work vector keeps in slots
    // 10 to 30; port 3 carries the mode.
    const int widths[4] = {21, 5, 5, 1};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(block->output_width(p), widths[p]) << "output port " << p;
    // The five continuous states are L1, P, h3, L3 and gamma in that order, and the single
    // discrete state is the mode; the tests below index them by position.
    EXPECT_EQ(block->num_cont_states(), 5);
    EXPECT_EQ(block->num_disc_states(), 1);
    EXPECT_EQ(block->num_rwork(), 70);
    EXPECT_EQ(block->options(), 2u);
    EXPECT_EQ(block->sample_time(0), 0.0);
    EXPECT_EQ(block->offset_time(0), 0.0);
    EXPECT_TRUE(block->has_initialize_conditions());
    EXPECT_TRUE(block->has_update());
    EXPECT_TRUE(block->has_derivatives());
    EXPECT_FALSE(block->has_start());
}

TEST_F(CondenserInitialization, WrongParameterCountIsReportedByTheHostAndNothingElseDeclared) {
    // One parameter too few and one too many, so that a check for only a minimum or only a maximum
    // would fail one of the two rounds.
    for (int count : {4, 6}) {
        std::vector<host::MxPtr> params = CondenserParams{}.build();
        if (count == 4) params.pop_back();
        else params.push_back(host::MxPtr(mxCreateDoubleScalar(1.0)));
        // The constructor stays outside the try block: the count is compared in initialize_sizes,
        // and only that call may throw.
        host::BlockInstance block("Condenser", "cond", &mexFunction, std::move(params));
        try {
            block.initialize_sizes();
            FAIL() << "no error for " << count << " parameters";
        } catch (const host::HostError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Condenser 'cond': expects 5 dialog parameters, the model gives " + std::to_string(count));
        }
        // The expected count is recorded even on failure, since the host needs it for its message.
        // The port counts still at -1 and the empty work vector show that the block returned
        // before declaring anything else.
        EXPECT_EQ(block.record().num_sfcn_params, 5);
        EXPECT_EQ(block.record().num_input_ports, -1);
        EXPECT_EQ(block.record().num_output_ports, -1);
        EXPECT_EQ(block.record().num_rwork, 0);
    }
}

TEST_F(CondenserInitialization, DerivedAreaAndVolume) {
    auto block = initialized_block(CondenserParams{});
    // Area is pi * passes * tubes * diameter * length: 3.14159265359 * 2 * 10 * 0.01 * 1 =
    // 0.628318530718.
    EXPECT_NEAR(CondAire.A_tubos, 0.628318530718, 1e-15);
    EXPECT_NEAR(CondAire.V_tubos, 0.001570796326795, 1e-17);
    // The constant is 3.14159265359 as written, multiplied left to right.
    EXPECT_EQ(CondAire.A_tubos, (((3.14159265359 * 2.0) * 10.0) * 0.01) * 1.0);
    // Volume follows from area times a quarter of the diameter: 0.628318530718 * 0.0025 =
    // 0.001570796326795. The comparison is exact, so regrouping the factors in the block could
    // break it through rounding alone.
    EXPECT_EQ(CondAire.V_tubos, CondAire.A_tubos * (0.01 / 4.0));
    EXPECT_STREQ(CondAire.tipo_intercambiador, "CRO_UNMIX_MIX_1");
    EXPECT_STREQ(refr, "R134a");
    EXPECT_STREQ(secflux, "Air");
    EXPECT_EQ(Param_sim.Lmin, 0.01);
    EXPECT_EQ(Param_sim.Kh, 0.5);
    EXPECT_EQ(CI.Condenser_mode, 1.0);
}

TEST_F(CondenserInitialization, StatesOutputsAndEveryWorkVectorSlot) {
    CondenserParams params;
    // Differs from the default of 1, so a block that ignored the parameter and always started in
    // mode 1 would be caught.
    params.initial["Condenser_mode"] = 2.0;
    auto block = make_block(params);
    block->initialize_sizes();
    block->initialize_sample_times();
    block->rwork()[60] = 0.25;  // whatever the host handed over stays
    // The filler -7.0 is none of the values the step writes, so a slot that still holds it
    // afterwards was left alone.
    for (int i = 0; i < 70; ++i)
        if (i != 60) block->rwork()[i] = -7.0;
    block->initialize_conditions();

    // Same order as the states and as work vector slots 0 to 4, which hold a copy of them.
    const double x[5] = {0.2, 1.0e6, 250000.0, 0.15, 0.8};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(block->cont_states()[i], x[i]) << "state " << i;
    EXPECT_EQ(block->disc_states()[0], 2.0);
    // Ports 0 to 2 start at zero even though the work vector already holds computed values; only
    // the mode on port 3 is set at this point.
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < block->output_width(p); ++i) EXPECT_EQ(block->output(p)[i], 0.0) << p << "[" << i << "]";
    EXPECT_EQ(block->output(3)[0], 2.0);

    // Expected work vector; NaN marks slots that are not written (still -7.0 here).
    std::vector<double> expected(70, -7.0);
    for (int i = 0; i < 5; ++i) expected[i] = x[i];
    const double extended[21] = {250000.0, 303.15, 0.5,    1200.0, 323.15, 0.84,  333.15,
                                 328.15,   325.15, 430000.0, 425000.0, 0.6, 300.0, 700.0,
                                 3.0,      300.0,  700.0,  0.0,    0.1915, 0.84,  1600000.0};
    // Slots 10 to 30 take the 21 extended values; slots 5 to 9 and 31 to 39 around them stay
    // untouched.
    for (int k = 0; k < 21; ++k) expected[10 + k] = extended[k];
    for (int i = 40; i < 45; ++i) expected[i] = 0.0;
    expected[50] = 0.0056;
    expected[51] = 0.0056;
    expected[52] = 430000.0;
    expected[53] = 1740000.0;
    expected[60] = 0.25;
    // Compares all 70 slots, not just the written ones, so a stray write outside the expected
    // ranges fails too. Equality is exact because the fake library's values are reproducible.
    for (int i = 0; i < 70; ++i) EXPECT_EQ(block->rwork()[i], expected[i]) << "RWork slot " << i;
}

// Initial conditions may run more than once on the same block, so the step must not depend on what
// an earlier run or a simulation left behind.
TEST_F(CondenserInitialization, SecondInitializationRepeatsEverythingAndLeavesSlot60) {
    auto block = initialized_block(CondenserParams{});
    // A copy, not a pointer: the block's own work vector is overwritten just below.
    std::vector<double> first(block->rwork(), block->rwork() + 70);
    // Disturb what the step writes, and the reopen flag that it must not touch.
    for (int i = 0; i < 70; ++i) block->rwork()[i] = 99.0;
    // A state and an output are disturbed as well; they have to return to 0.15 and 0 rather than
    // keep 0.5 and 1.
    block->cont_states()[3] = 0.5;
    block->output(0)[4] = 1.0;
    block->initialize_conditions();
    for (int i = 0; i < 70; ++i) {
        // The written ranges hold 5 + 21 + 5 + 4 = 35 slots. The other half, slot 60 included,
        // must keep the 99.0 set above.
        const bool written = i < 5 || (i >= 10 && i <= 30) || (i >= 40 && i <= 44) || (i >= 50 && i <= 53);
        EXPECT_EQ(block->rwork()[i], written ? first[i] : 99.0) << "RWork slot " << i;
    }
    EXPECT_EQ(block->cont_states()[3], 0.15);
    EXPECT_EQ(block->output(0)[4], 0.0);
}

TEST_F(CondenserInitialization, FluidNamesUpTo99CharactersAreKeptWhole) {
    CondenserParams params;
    // One name just fits and the other is one character too long, so together they fix the limit
    // at 99 characters plus the terminating null. The over-long name is shortened without an
    // error.
    params.refrigerant = std::string(99, 'r');
    params.secondary = std::string(100, 's');
    auto block = initialized_block(params);
    EXPECT_EQ(std::string(refr), std::string(99, 'r'));
    EXPECT_EQ(std::string(secflux), std::string(99, 's'));  // cut to the buffer
}

TEST_F(CondenserInitialization, BoundaryValuesAreAccepted) {
    // An insulated zone, zones of zero length, zones filling the tube and the void fraction at its ends are
    // all states a condenser can be in.
    CondenserParams params;
    // Zero is the lowest coefficient allowed. The change stays in force for the second
    // initialisation below, which reuses the same params object.
    params.exchanger["alfa2"] = 0.0;
    params.initial["Condenser_L1_inicial"] = 0.0;
    params.initial["Condenser_L3_inicial"] = 1.0;
    params.initial["Condenser_gamma_inicial"] = 0.0;
    EXPECT_NO_THROW(initialized_block(params));
    // 0.75 + 0.25 is exactly 1 in binary floating point, so the sum sits on the limit with no
    // rounding error that could push it over.
    params.initial["Condenser_L1_inicial"] = 0.75;
    params.initial["Condenser_L3_inicial"] = 0.25;
    params.initial["Condenser_gamma_inicial"] = 1.0;
    EXPECT_NO_THROW(initialized_block(params));
}

TEST_F(CondenserInitialization, ModeWithIntegerPartOneIsAccepted) {
    CondenserParams params;
    // Only the integer part decides whether a mode is valid: 1.5 counts as 1. The value itself is
    // stored and output unrounded, so code that reads the state must not assume a whole number.
    params.initial["Condenser_mode"] = 1.5;
    auto block = initialized_block(params);
    EXPECT_EQ(block->disc_states()[0], 1.5);
    EXPECT_EQ(block->output(3)[0], 1.5);
}

// Parameters a block cannot run with are refused at initialisation with a message naming them.
struct BadParameterCase {
    // Used as the test name suffix, so it must be unique in the list and consist of letters,
    // digits and underscores.
    const char* label;
    // A plain function pointer, which accepts only lambdas without captures; each case therefore
    // carries its values inside the lambda body.
    void (*spoil)(CondenserParams&);
    // The block's complete message without the host's prefix, which the test adds before
    // comparing.
    const char* message;
};

class CondenserBadParameters : public ::testing::TestWithParam<BadParameterCase> {
protected:
    PropertyFolder folder_{REFSIM_FAKE_COOLPROP};
};

TEST_P(CondenserBadParameters, AreRefusedWithAClearMessage) {
    CondenserParams params;
    GetParam().spoil(params);
    auto block = make_block(params);
    // Outside the try block on purpose: bad values must pass this step and be refused only by the
    // initial conditions. A throw from here would fail the test.
    block->initialize_sizes();
    block->initialize_sample_times();
    try {
        block->initialize_conditions();
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below never sees it.
        FAIL() << "accepted";
    } catch (const host::HostError& e) {
        // Compares the whole text, so a change of wording or number format in the block, such as
        // -1.5 or inf, has to be repeated in the case list.
        EXPECT_EQ(std::string(e.what()),
                  std::string("Condenser 'cond' in mdlInitializeConditions at t = 0: ") + GetParam().message);
    }
}

// Apart from the case with two zone lengths, each case spoils a single field of otherwise valid
// parameters, so the message can only be about that field. Limits are tried at the edge where the
// edge itself is excluded, as with Lmin at 0 and 1. The last cases add fields that the defaults
// lack, which shows that those fields are optional but checked once present.
INSTANTIATE_TEST_SUITE_P(
    Cases, CondenserBadParameters,
    ::testing::Values(
        BadParameterCase{"missing_field", [](CondenserParams& p) { p.exchanger.erase("alfa2"); },
                         "Condenser: parameter 0 has no numeric field 'alfa2'"},
        BadParameterCase{"missing_initial_field",
                         [](CondenserParams& p) { p.initial.erase("Condenser_gamma_inicial"); },
                         "Condenser: parameter 3 has no numeric field 'Condenser_gamma_inicial'"},
        BadParameterCase{"missing_sim_field", [](CondenserParams& p) { p.sim.erase("Kh"); },
                         "Condenser: parameter 4 has no numeric field 'Kh'"},
        BadParameterCase{"unknown_exchanger", [](CondenserParams& p) { p.type = "PLATE_2"; },
                         "Condenser: parameter 0 field 'tipo_intercambiador' is 'PLATE_2'; expected "
                         "\"CRO_UNMIX_MIX_1\" or \"PLATE_1_1_CU_1\""},
        BadParameterCase{"mode_zero", [](CondenserParams& p) { p.initial["Condenser_mode"] = 0.0; },
                         "Condenser: parameter 3 field 'Condenser_mode' is 0; its integer part must be 1 or 2"},
        BadParameterCase{"mode_three", [](CondenserParams& p) { p.initial["Condenser_mode"] = 3.0; },
                         "Condenser: parameter 3 field 'Condenser_mode' is 3; its integer part must be 1 or 2"},
        // Values no real exchanger or zone can have.
        BadParameterCase{"zero_diameter", [](CondenserParams& p) { p.exchanger["D_tubos"] = 0.0; },
                         "Condenser: parameter 0 field 'D_tubos' is 0; it must be a positive number"},
        BadParameterCase{"negative_length", [](CondenserParams& p) { p.exchanger["L_tubos"] = -1.5; },
                         "Condenser: parameter 0 field 'L_tubos' is -1.5; it must be a positive number"},
        BadParameterCase{"no_tubes", [](CondenserParams& p) { p.exchanger["N_tubos"] = 0.0; },
                         "Condenser: parameter 0 field 'N_tubos' is 0; it must be a positive number"},
        BadParameterCase{"negative_passes", [](CondenserParams& p) { p.exchanger["N_pasos"] = -2.0; },
                         "Condenser: parameter 0 field 'N_pasos' is -2; it must be a positive number"},
        BadParameterCase{"infinite_length",
                         [](CondenserParams& p) { p.exchanger["L_tubos"] = std::numeric_limits<double>::infinity(); },
                         "Condenser: parameter 0 field 'L_tubos' is inf; it must be a positive number"},
        BadParameterCase{"negative_coefficient", [](CondenserParams& p) { p.exchanger["alfa3"] = -50.0; },
                         "Condenser: parameter 0 field 'alfa3' is -50; a heat-transfer coefficient must be zero or "
                         "positive"},
        BadParameterCase{"nan_coefficient",
                         [](CondenserParams& p) { p.exchanger["alfa1"] = std::numeric_limits<double>::quiet_NaN(); },
                         "Condenser: parameter 0 field 'alfa1' is nan; a heat-transfer coefficient must be zero or "
                         "positive"},
        BadParameterCase{"L1_above_one", [](CondenserParams& p) { p.initial["Condenser_L1_inicial"] = 1.2; },
                         "Condenser: parameter 3 field 'Condenser_L1_inicial' is 1.2; it must lie in [0, 1]"},
        BadParameterCase{"L3_negative", [](CondenserParams& p) { p.initial["Condenser_L3_inicial"] = -0.01; },
                         "Condenser: parameter 3 field 'Condenser_L3_inicial' is -0.01; it must lie in [0, 1]"},
        BadParameterCase{"gamma_above_one", [](CondenserParams& p) { p.initial["Condenser_gamma_inicial"] = 1.1; },
                         "Condenser: parameter 3 field 'Condenser_gamma_inicial' is 1.1; it must lie in [0, 1]"},
        BadParameterCase{"zones_longer_than_the_tube",
                         [](CondenserParams& p) {
                             // Each length is valid alone, lying in [0, 1]; only the sum 0.6 + 0.5
                             // = 1.1 breaks the rule, so this case reaches the check on both
                             // fields together.
                             p.initial["Condenser_L1_inicial"] = 0.6;
                             p.initial["Condenser_L3_inicial"] = 0.5;
                         },
                         "Condenser: parameter 3 fields 'Condenser_L1_inicial' and 'Condenser_L3_inicial' add up to "
                         "1.1; the zone lengths are fractions of one tube and may add up to at most 1"},
        BadParameterCase{"zero_pressure", [](CondenserParams& p) { p.initial["Condenser_P_inicial"] = 0.0; },
                         "Condenser: parameter 3 field 'Condenser_P_inicial' is 0; an absolute pressure must be a "
                         "positive number"},
        BadParameterCase{"Lmin_zero", [](CondenserParams& p) { p.sim["Lmin"] = 0.0; },
                         "Condenser: parameter 4 field 'Lmin' is 0; the smallest zone length is a fraction of the "
                         "tube in (0, 1)"},
        BadParameterCase{"Lmin_one", [](CondenserParams& p) { p.sim["Lmin"] = 1.0; },
                         "Condenser: parameter 4 field 'Lmin' is 1; the smallest zone length is a fraction of the "
                         "tube in (0, 1)"},
        BadParameterCase{"negative_Kh", [](CondenserParams& p) { p.sim["Kh"] = -0.5; },
                         "Condenser: parameter 4 field 'Kh' is -0.5; a relaxation gain must be zero or positive"},
        BadParameterCase{"charge_conserving_two",
                         [](CondenserParams& p) { p.sim["Condenser_charge_conserving"] = 2.0; },
                         "Condenser: parameter 4 field 'Condenser_charge_conserving' is 2; expected 0 or 1"},
        BadParameterCase{"inlet_pressure_unknown",
                         [](CondenserParams& p) { p.sim_texts["Condenser_inlet_pressure"] = "average"; },
                         "Condenser: parameter 4 field 'Condenser_inlet_pressure' is 'average'; expected \"input\" or "
                         "\"mean\""},
        BadParameterCase{"inlet_pressure_not_text",
                         [](CondenserParams& p) { p.sim["Condenser_inlet_pressure"] = 1.0; },
                         "Condenser: parameter 4 has no text field 'Condenser_inlet_pressure'"}),
    [](const ::testing::TestParamInfo<BadParameterCase>& info) { return info.param.label; });

// Works on the built arrays instead of CondenserParams, whose members can hold only text for a
// fluid name and numbers for the exchanger coefficients.
TEST(CondenserParameterKinds, NonTextFluidNameAndNonNumericFieldAreRefused) {
    PropertyFolder folder(REFSIM_FAKE_COOLPROP);
    {
        std::vector<host::MxPtr> params = CondenserParams{}.build();
        // reset frees the name string and takes ownership of the number, leaving the parameter
        // count at five so that the count check still passes.
        params[1].reset(mxCreateDoubleScalar(134.0));
        host::BlockInstance block("Condenser", "cond", &mexFunction, std::move(params));
        block.initialize_sizes();
        EXPECT_THROW(
            {
                try {
                    block.initialize_conditions();
                } catch (const host::HostError& e) {
                    EXPECT_NE(std::string(e.what()).find("Condenser: parameter 1 (refrigerant name) is not text"),
                              std::string::npos)
                        << e.what();
                    // Rethrown so that EXPECT_THROW still sees the exception; without this it
                    // would report that nothing was thrown.
                    throw;
                }
            },
            host::HostError);
    }
    {
        CondenserParams p;
        std::vector<host::MxPtr> params = p.build();
        // The field exists but holds text. The block reports it in the same words as a missing
        // field, since it looks for a numeric one.
        mxSetField(params[0].get(), 0, "alfa1", mxCreateString("sixty"));
        host::BlockInstance block("Condenser", "cond", &mexFunction, std::move(params));
        block.initialize_sizes();
        try {
            block.initialize_conditions();
            FAIL() << "accepted a text alfa1";
        } catch (const host::HostError& e) {
            EXPECT_NE(std::string(e.what()).find("Condenser: parameter 0 has no numeric field 'alfa1'"),
                      std::string::npos);
        }
    }
}

TEST(CondenserPropertyLibrary, MissingLibraryStopsWithThePathAndTheLoaderMessage) {
    PropertyFolder folder("");  // no Frevalt_files/libCoolProp.so here
    // The loader matches a relative path against libraries it already holds, whatever the working folder;
    // ctest runs every test in a process of its own, where nothing is loaded yet.
    if (dlopen(kPropertyLibraryPath, RTLD_LAZY | RTLD_NOLOAD) != nullptr)
        GTEST_SKIP() << "a property library is already loaded in this process";
    // Construction and sizes must succeed without a library; it is opened only in the initial
    // conditions.
    auto block = make_block(CondenserParams{});
    block->initialize_sizes();
    try {
        block->initialize_conditions();
        FAIL() << "no error without a property library";
    } catch (const host::HostError& e) {
        const std::string what = e.what();
        // The text ends with the colon and space after which the loader's own reason follows; the
        // next check looks for that reason.
        EXPECT_NE(what.find("Condenser: cannot open the property library 'Frevalt_files/libCoolProp.so': "),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("No such file"), std::string::npos) << what;
    }
    block->terminate();  // closing after a failed opening is harmless
}

}  // namespace
