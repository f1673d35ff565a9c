// The Compressor block through the host layer: declarations, parameter count, property library,
// dialog-parameter errors, and the output step (energy balance, isentropic limit, repeatability,
// refrigerant name, solver failure) on the fake property library or a scripted property function.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "block_instance.hpp"
#include "compressor.hpp"
#include "compressor_params.hpp"
#include "property_folder.hpp"
#include "scripted_properties.hpp"

namespace {

using compressor_test::CompressorParams;
using compressor_test::DrivenCompressor;
using compressor_test::Script;
using compressor_test::ScriptedCPPtr;

::testing::AssertionResult throws_with(const std::function<void()>& step, const std::string& expected) {
    try {
        step();
    } catch (const host::HostError& e) {
        // The match is on a substring, so callers can leave out whatever the host adds around the
        // expected text. A HostError with other text is a failure that shows both strings; an
        // exception of another type is not caught here and fails the test through the framework.
        if (std::string(e.what()).find(expected) != std::string::npos) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "message \"" << e.what() << "\" lacks \"" << expected << "\"";
    }
    return ::testing::AssertionFailure() << "no HostError; expected \"" << expected << "\"";
}

class CompressorBlock : public ::testing::Test {
protected:
    // Built before each test body and destroyed after it, so the fake library stays in place for
    // the whole life of the blocks declared in the tests.
    PropertyFolder folder_{REFSIM_FAKE_COOLPROP};
};

TEST_F(CompressorBlock, DeclaresOneInputOneOutputOneWorkSlotAndNoStates) {
    DrivenCompressor comp(CompressorParams{});
    comp.initialize();
    host::BlockInstance& b = comp.block();
    ASSERT_EQ(b.num_input_ports(), 1);
    EXPECT_EQ(b.input_width(0), 5);
    EXPECT_TRUE(b.direct_feedthrough(0));
    ASSERT_EQ(b.num_output_ports(), 1);
    EXPECT_EQ(b.output_width(0), 3);
    EXPECT_EQ(b.num_cont_states(), 0);
    EXPECT_EQ(b.num_disc_states(), 0);
    EXPECT_EQ(b.num_rwork(), 1);
    EXPECT_EQ(b.options(), 2u);
    EXPECT_EQ(b.sample_time(0), 0.0);
    EXPECT_EQ(b.offset_time(0), 0.0);
    EXPECT_TRUE(b.has_start());
    EXPECT_TRUE(b.has_initialize_conditions());
    EXPECT_FALSE(b.has_update());
    EXPECT_FALSE(b.has_derivatives());
    // The slot holds the default P0 of CompressorParams. It is filled by the initial-condition
    // step, so the check needs the complete initialize() sequence.
    EXPECT_EQ(b.rwork()[0], 300000.0);
}

TEST_F(CompressorBlock, WrongParameterCountIsLeftToTheHost) {
    // One below and one above the required count of 3, so both too few and too many parameters are
    // covered.
    for (int n : {2, 4}) {
        std::vector<host::MxPtr> params;
        for (int k = 0; k < n; ++k) params.emplace_back(mxCreateDoubleScalar(1.0));
        DrivenCompressor comp(std::move(params));
        EXPECT_TRUE(throws_with([&] { comp.block().initialize_sizes(); },
                                "Compressor 'comp': expects 3 dialog parameters, the model gives " + std::to_string(n)));
        // The record is read after the exception: -1 still marks the port counts as undeclared,
        // which shows that the sizes step stopped at the count.
        const SimStruct& S = comp.block().record();
        EXPECT_EQ(S.num_input_ports, -1) << "nothing declared after the count";
        EXPECT_EQ(S.num_output_ports, -1);
        EXPECT_EQ(S.num_rwork, 0);
    }
}

// A plain TEST rather than the fixture, because each case puts its own library in place.
TEST(CompressorStart, ReportsAMissingOrUnusablePropertyLibrary) {
    struct Case {
        const char* library;
        std::vector<std::string> message_parts;
    };
    const Case cases[] = {
        {"", {"Compressor 'comp' in mdlStart", "Compressor: cannot open the property library 'Frevalt_files/libCoolProp.so'",
              "No such file"}},
        {REFSIM_NO_PROPSSI_LIBRARY, {"Compressor 'comp' in mdlStart", "Compressor: the property library 'Frevalt_files/libCoolProp.so' has no function 'PropsSI'",
                                     "undefined symbol"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        PropertyFolder folder(c.library);
        DrivenCompressor comp(CompressorParams{});
        // The steps are called one by one instead of through initialize(), so that the try block
        // covers start() alone and an error in an earlier step cannot pass for the expected one.
        comp.block().initialize_sizes();
        comp.block().initialize_sample_times();
        // Stays empty if start() does not throw; every part is then reported as lacking, so a
        // silent success fails the test.
        std::string message;
        try {
            comp.block().start();
        } catch (const host::HostError& e) {
            message = e.what();
        }
        for (const std::string& part : c.message_parts)
            EXPECT_NE(message.find(part), std::string::npos) << "\"" << message << "\" lacks \"" << part << "\"";
    }
}

// A bad parameter stops the run at the initial-condition step with the parameter and field named, and
// RWork slot 0 is left unset.
TEST_F(CompressorBlock, BadDialogParametersAreReportedBeforeTheRun) {
    using Params = std::vector<host::MxPtr>;
    struct Case {
        std::function<void(Params&)> spoil;
        std::string message;
    };
    const Case cases[] = {
        {[](Params& p) {
             // The field is left out before the structure is built, which gives a structure
             // without that field; the next two cases keep the field but give it text or an empty
             // matrix. All three must produce the same kind of message.
             CompressorParams without;
             without.data.erase("UA_vsc");
             p = without.build();
         },
         "Compressor: parameter 0 has no numeric field 'UA_vsc'"},
        {[](Params& p) { mxSetField(p[0].get(), 0, "a", mxCreateString("40")); },
         "Compressor: parameter 0 has no numeric field 'a'"},
        {[](Params& p) { mxSetField(p[0].get(), 0, "St", mxCreateDoubleMatrix(0, 0)); },
         "Compressor: parameter 0 has no numeric field 'St'"},
        {[](Params& p) { p[0].reset(mxCreateDoubleScalar(1.0)); },
         "Compressor: parameter 0 (compressor data) is not a structure"},
        {[](Params& p) { p[0].reset(mxCreateStructMatrix(0, 0, 0, nullptr)); },
         "Compressor: parameter 0 (compressor data) is not a structure"},
        {[](Params& p) { p[1].reset(mxCreateDoubleScalar(134.0)); },
         "Compressor: parameter 1 (refrigerant name) is not text"},
        {[](Params& p) { p[2].reset(mxCreateString("300000")); },
         "Compressor: parameter 2 (start value of the suction pressure) is not a number"},
        {[](Params& p) { p[2].reset(mxCreateDoubleMatrix(0, 0)); },
         "Compressor: parameter 2 (start value of the suction pressure) is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Params params = CompressorParams{}.build();
        // Spoiling has to come before construction: DrivenCompressor takes raw pointers to the
        // arrays in its constructor, and a reset() after that would leave them dangling.
        c.spoil(params);
        DrivenCompressor comp(std::move(params));
        EXPECT_TRUE(throws_with([&] { comp.initialize(); },
                                "Compressor 'comp' in mdlInitializeConditions at t = 0: " + c.message));
        // The slot would hold 300000 if the start value had been stored before the checks were
        // finished.
        EXPECT_EQ(comp.block().rwork()[0], 0.0);
    }
}

// Parameters changed during the run are checked again by the output step, which then writes nothing.
TEST_F(CompressorBlock, BadDialogParametersAreReportedByTheOutputStep) {
    struct Case {
        std::function<void(DrivenCompressor&)> spoil;
        std::string message;
    };
    const Case cases[] = {
        {[](DrivenCompressor& d) { mxSetField(d.param(0), 0, "c", mxCreateString("0.05")); },
         "Compressor 'comp' in mdlOutputs at t = 0.5: Compressor: parameter 0 has no numeric field 'c'"},
        {[](DrivenCompressor& d) {
             // The array is edited in place because the block already owns it. Changing the class
             // to double is what makes the name stop counting as text.
             mxArray* name = d.param(1);
             name->class_id = mxDOUBLE_CLASS;
             name->real = {134.0};
         },
         "Compressor 'comp' in mdlOutputs at t = 0.5: Compressor: parameter 1 (refrigerant name) is not text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        DrivenCompressor comp(CompressorParams{});
        comp.initialize();
        // Spoiled after initialize(), so the initial-condition check has already passed and the
        // error has to come from the output step.
        c.spoil(comp);
        EXPECT_TRUE(throws_with([&] { comp.block().outputs(0.5); }, c.message));
        // No output step has succeeded on this block, so the outputs must still hold their initial
        // zeros.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(comp.block().output(0)[k], 0.0) << k;
    }
}

// On the fake refrigerant: the solved suction pressure delivers the demand, and the discharge enthalpy
// closes the energy balance with the heat loss at the extrapolated isentropic discharge temperature.
TEST_F(CompressorBlock, OutputStepClosesTheEnergyBalance) {
    struct Case {
        double a, b, UA_vsc;
    };
    // A typical machine, an ideal one without losses, and one with a negative constant term and a
    // large heat loss.
    for (const Case& c : {Case{40.0, 1.1, 0.8}, Case{0.0, 1.0, 0.0}, Case{-15.0, 1.3, 2.5}}) {
        SCOPED_TRACE(testing::Message() << "a = " << c.a << ", b = " << c.b << ", UA_vsc = " << c.UA_vsc);
        CompressorParams params;
        params.data["a"] = c.a;
        params.data["b"] = c.b;
        params.data["UA_vsc"] = c.UA_vsc;
        DrivenCompressor comp(params);
        comp.initialize();
        comp.block().outputs(0.0);

        const auto& in = comp.in;
        const double P_suc = comp.P_suc();
        // Stops the case here if the solver returned -1, since the pressure is used in the
        // property queries below.
        ASSERT_GT(P_suc, 200000.0);
        ASSERT_LT(P_suc, 300000.0);
        // The last two arguments repeat the default St and c of CompressorParams, which the cases
        // leave unchanged; they must be kept equal by hand.
        const double flow = eval_compr_dir("R134a", P_suc, in.P_dis, in.h_suc, in.N_comp, 1.0e-5, 0.05);
        EXPECT_LT(std::fabs(flow - in.m_ref) / in.m_ref, 1e-6);

        const double s_suc = CPPtr("S", "P", P_suc, "H", in.h_suc, "R134a");
        const double h_is = CPPtr("H", "P", in.P_dis, "S", s_suc, "R134a");
        const double T_dew = CPPtr("T", "P", in.P_dis, "Q", 1.0, "R134a");
        const double h_dew = CPPtr("H", "P", in.P_dis, "Q", 1.0, "R134a");
        const double cp_dew = CPPtr("C", "P", in.P_dis, "Q", 1.0, "R134a");
        // Linear extrapolation from the dew point with the heat capacity taken there, not a direct
        // temperature query at h_is.
        const double T_is = T_dew + (h_is - h_dew) / cp_dew;
        EXPECT_GT(T_is, T_dew);

        EXPECT_NEAR(comp.W_comp(), c.a + c.b * in.m_ref * (h_is - in.h_suc), 1e-9);
        // Power minus the enthalpy rise of the flow is the heat given to the surroundings, UA_vsc
        // (T_is - T_amb).
        EXPECT_NEAR(comp.W_comp() - in.m_ref * (comp.h_dis() - in.h_suc), c.UA_vsc * (T_is - in.T_amb), 1e-8);
        // With a = 0, b = 1 and no heat loss, W = m_ref (h_is - h_suc), so the discharge enthalpy
        // reduces to h_is.
        if (c.a == 0.0 && c.b == 1.0 && c.UA_vsc == 0.0) {
            EXPECT_NEAR(comp.h_dis(), h_is, 1e-8 * h_is);
        }
    }
}

// Every step starts the solver from the same start value: equal inputs give equal outputs, and the
// work slot keeps the start value.
TEST_F(CompressorBlock, RepeatedStepsStartFromTheSameValue) {
    DrivenCompressor comp(CompressorParams{});
    comp.initialize();
    comp.block().outputs(0.0);
    // Copied by value, because the next output step overwrites the block's output buffer.
    const double first[3] = {comp.P_suc(), comp.h_dis(), comp.W_comp()};
    EXPECT_EQ(comp.block().rwork()[0], 300000.0);
    comp.block().outputs(0.1);
    // Compared exactly: a solver started from the previous solution could end at a slightly
    // different pressure within its tolerance.
    EXPECT_EQ(comp.P_suc(), first[0]);
    EXPECT_EQ(comp.h_dis(), first[1]);
    EXPECT_EQ(comp.W_comp(), first[2]);
    EXPECT_EQ(comp.block().rwork()[0], 300000.0);
}

// The refrigerant name is read at every step and cut to 99 characters.
TEST_F(CompressorBlock, ReadsTheRefrigerantNameAtEveryStep) {
    CompressorParams params;
    // Without clearance the flow is simply density times N times St, so the density law alone sets
    // the solution.
    params.data["c"] = 0.0;
    DrivenCompressor comp(params);
    comp.initialize();
    Script script;
    // The flow is 4e-5 P * 50 * 1e-5 = 2e-8 P, which meets the default demand of 0.005 at P =
    // 250000.
    script.density = [](double p) { return 4e-5 * p; };
    // Declared after the script, so it is destroyed first and CPPtr is restored while the script
    // still exists.
    ScriptedCPPtr use(script);

    comp.block().outputs(0.0);
    for (const compressor_test::Query& q : script.log) ASSERT_EQ(q.fluid, "R134a");

    const std::string long_name(120, 'x');
    comp.param(1)->text = long_name;
    // The element count is stored apart from the text, so both are changed together.
    comp.param(1)->n = long_name.size();
    script.log.clear();
    comp.block().outputs(0.1);
    // Without this check an empty log would let the loop below pass without comparing anything.
    ASSERT_FALSE(script.log.empty());
    for (const compressor_test::Query& q : script.log) ASSERT_EQ(q.fluid, std::string(99, 'x'));
}

// A demand the flow law cannot meet: -1 in output 0, and the power and discharge enthalpy are still
// evaluated, at that pressure, from whatever the properties give.
TEST_F(CompressorBlock, UnmeetableDemandGivesMinusOne) {
    CompressorParams params;
    params.data["c"] = 0.0;
    DrivenCompressor comp(params);
    comp.in.m_ref = 0.006;  // the scripted flow is St N rho = 0.005 at every pressure
    comp.initialize();
    Script script;  // density 10, "S" 1700, "H" 450000, "T" 320
    ScriptedCPPtr use(script);

    comp.block().outputs(0.0);

    EXPECT_EQ(comp.P_suc(), -1.0);
    // The loop keeps the last entropy query. The pointer into the log stays valid because no
    // further query is made after the output step.
    const compressor_test::Query* entropy = nullptr;
    for (const compressor_test::Query& q : script.log)
        if (q.out == "S") entropy = &q;
    ASSERT_NE(entropy, nullptr);
    EXPECT_EQ(entropy->p, -1.0);
    EXPECT_EQ(entropy->v2, comp.in.h_suc);
    // 40 + 1.1 * 0.006 * 30000 = 238 W.
    const double W = 40.0 + 1.1 * 0.006 * (450000.0 - comp.in.h_suc);
    EXPECT_DOUBLE_EQ(comp.W_comp(), W);
    // The scripted "H" gives the same value for h_is and h_dew, so the extrapolated temperature is
    // just 320. The heat loss is 0.8 * 21.85 = 17.48 W, and the enthalpy rise is (238 - 17.48) /
    // 0.006, about 36753 J/kg.
    EXPECT_DOUBLE_EQ(comp.h_dis(), comp.in.h_suc + (W - 0.8 * (320.0 - comp.in.T_amb)) / 0.006);
}

}  // namespace
