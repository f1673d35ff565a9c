// The ExpansionValve block: declarations, its dialog-parameter errors, the output step on the fake
// property library (density at the inlet state, isenthalpic outlet, the rating), and a run through the
// engine on CoolProp's R134a that counts the clamped opening and the reversed pressure difference.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "block_instance.hpp"
#include "property_folder.hpp"
#include "property_library.hpp"
#include "sim_support.hpp"
#include "valve_flow.hpp"

// The block's entry point, resolved when this test program is linked; DrivenValve passes its
// address to BlockInstance.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using Params = std::vector<host::MxPtr>;

// Builds the three dialog parameters by position: 0 the valve data structure, 1 the refrigerant
// name, 2 the linear band in Pa. The tests swap single entries of this valid set, so the positions
// must stay as they are.
Params valve_params(double Cd_A = 2.0e-6, double band = 5000.0) {
    Params p;
    host::MxPtr s(mxCreateStructMatrix(1, 1, 0, nullptr));
    mxSetField(s.get(), 0, "Cd_A", mxCreateDoubleScalar(Cd_A));
    p.push_back(std::move(s));
    p.push_back(host::MxPtr(mxCreateString("R134a")));
    p.push_back(host::MxPtr(mxCreateDoubleScalar(band)));
    return p;
}

// One valve block with its four input signals held as members. The block is wired to the addresses
// of these members, so the object has to stay in place once initialize() has run.
struct DrivenValve {
    explicit DrivenValve(Params params)
        : block(std::make_unique<host::BlockInstance>("ExpansionValve", "valve", &mexFunction, std::move(params))) {}

    // Takes the block through its start-up phases in order and wires the inputs last. Bad
    // parameters are reported from initialize_conditions(), so they surface before an input is
    // connected.
    void initialize() {
        block->initialize_sizes();
        block->initialize_sample_times();
        block->start();
        block->initialize_conditions();
        // Element k of port 0 reads sources[k]: opening, inlet pressure, inlet enthalpy, outlet
        // pressure. The engine model in ValveRun wires valve:0[0] to valve:0[3] in the same order.
        const double* sources[4] = {&u, &P_in, &h_in, &P_out};
        for (int k = 0; k < 4; ++k) block->connect_input(0, k, sources[k]);
    }
    // Output elements: 0 the mass flow, 1 the outlet enthalpy, 2 the opening after clamping.
    double y(int k) const { return block->output(0)[k]; }

    double u = 0.6, P_in = 9.0e5, h_in = 240e3, P_out = 3.0e5;
    std::unique_ptr<host::BlockInstance> block;
};

// Catches only HostError and returns its text; other exceptions pass through to the test. If the
// step completes, the returned text lacks the expected message and the caller's search fails.
std::string error_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const host::HostError& e) {
        return e.what();
    }
    return "";
}

// The fake library's own PropsSI, to compare the block with.
struct FakeProps {
    // If the library does not load, props stays null, which a test can assert before calling it.
    // The function pointer is usable only while this object lives, because the destructor closes
    // the library.
    FakeProps() : handle(dlopen(REFSIM_FAKE_COOLPROP, RTLD_NOW | RTLD_LOCAL)) {
        props = handle ? reinterpret_cast<PropsSI_t>(dlsym(handle, "PropsSI")) : nullptr;
    }
    ~FakeProps() {
        if (handle) dlclose(handle);
    }
    void* handle;
    PropsSI_t props;
};

// Sets up the property folder with the fake library before each test body and keeps it until the
// test ends. ValveRun does not use this fixture, since it runs on CoolProp.
class ValveBlock : public ::testing::Test {
protected:
    PropertyFolder folder_{REFSIM_FAKE_COOLPROP};
};

TEST_F(ValveBlock, DeclaresOneFeedthroughInputOneOutputAndNoStates) {
    DrivenValve v(valve_params());
    v.initialize();
    host::BlockInstance& b = *v.block;
    ASSERT_EQ(b.num_input_ports(), 1);
    EXPECT_EQ(b.input_width(0), 4);
    EXPECT_TRUE(b.direct_feedthrough(0));
    ASSERT_EQ(b.num_output_ports(), 1);
    EXPECT_EQ(b.output_width(0), 3);
    EXPECT_EQ(b.num_cont_states(), 0);
    EXPECT_EQ(b.num_disc_states(), 0);
}

TEST_F(ValveBlock, OutputStepUsesTheInletDensityAndKeepsTheEnthalpy) {
    FakeProps fake;
    ASSERT_NE(fake.props, nullptr);
    struct Case {
        double u, P_in, h_in, P_out, used;
    };
    // The last number is the opening expected after clamping to [0, 1], so 1.4 becomes 1.0 and
    // -0.2 becomes 0.0. In the fifth case the pressure difference is 9.0e5 - 8.98e5 = 2000 Pa,
    // below the 5000 Pa band.
    const Case cases[] = {
        {0.6, 9.0e5, 240e3, 3.0e5, 0.6},     // subcooled inlet
        {1.0, 9.0e5, 270e3, 3.0e5, 1.0},     // two-phase inlet: lower density, less flow
        {1.4, 9.0e5, 240e3, 3.0e5, 1.0},     // clamped
        {-0.2, 9.0e5, 240e3, 3.0e5, 0.0},    // clamped shut
        {0.6, 9.0e5, 240e3, 8.98e5, 0.6},    // inside the linear band
        {0.6, 3.0e5, 240e3, 9.0e5, 0.6},     // reversed: no flow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "u " << c.u << ", P_out " << c.P_out << ", h_in " << c.h_in);
        DrivenValve v(valve_params());
        v.u = c.u, v.P_in = c.P_in, v.h_in = c.h_in, v.P_out = c.P_out;
        v.initialize();
        v.block->outputs(0.0);
        const double rho = fake.props("D", "P", c.P_in, "H", c.h_in, "R134a");
        // Exact comparison: area times opening is formed first, then multiplied by the flow
        // density. Regrouping the factors in the block could change the last bit and fail here.
        EXPECT_EQ(v.y(0), 2.0e-6 * c.used * valve::orifice_flow_density(rho, c.P_in - c.P_out, 5000.0));
        // The inlet enthalpy must come through unchanged even when the valve is shut or the
        // pressure difference is reversed.
        EXPECT_EQ(v.y(1), c.h_in);
        EXPECT_EQ(v.y(2), c.used);
    }
}

// Runs the valve fully open at its own rating point: the inlet density equals rho_rated and the
// difference is 9.0e5 - 3.0e5 = 6.0e5 Pa, equal to dP_rated. The area derived from the rating must
// then return the rated 0.015 kg/s.
TEST_F(ValveBlock, TheRatingSetsTheArea) {
    FakeProps fake;
    Params p = valve_params();
    host::MxPtr s(mxCreateStructMatrix(1, 1, 0, nullptr));
    const double rho = fake.props("D", "P", 9.0e5, "H", 240e3, "R134a");
    mxSetField(s.get(), 0, "m_rated", mxCreateDoubleScalar(0.015));
    mxSetField(s.get(), 0, "dP_rated", mxCreateDoubleScalar(6.0e5));
    mxSetField(s.get(), 0, "rho_rated", mxCreateDoubleScalar(rho));
    p[0] = std::move(s);
    DrivenValve v(std::move(p));
    v.u = 1.0;
    v.initialize();
    v.block->outputs(0.0);
    EXPECT_NEAR(v.y(0), 0.015, 1e-15);
}

TEST_F(ValveBlock, BadParametersAreOneLineNamingTheParameter) {
    struct Case {
        std::function<void(Params&)> spoil;
        std::string message;
    };
    // Replaces the whole valve structure, so the named field is the only one left. That is why
    // m_rated alone leads to the complaint about dP_rated, with no Cd_A to fall back on.
    auto field = [](const char* name, double value) {
        return [=](Params& p) {
            host::MxPtr s(mxCreateStructMatrix(1, 1, 0, nullptr));
            mxSetField(s.get(), 0, name, mxCreateDoubleScalar(value));
            p[0] = std::move(s);
        };
    };
    const Case cases[] = {
        {field("Cd_A", -1e-6), "parameter 0 field 'Cd_A' is -1e-06; it must be zero or positive"},
        {field("m_rated", 0.01), "parameter 0 has no numeric field 'dP_rated'"},
        {field("area", 1e-6), "parameter 0 (valve data) has neither 'Cd_A' nor the rating"},
        {[](Params& p) { p[0].reset(mxCreateDoubleScalar(1e-6)); }, "parameter 0 (valve data) is not a structure"},
        {[](Params& p) { p[1].reset(mxCreateDoubleScalar(134)); }, "parameter 1 (refrigerant name) is not text"},
        {[](Params& p) { p[2].reset(mxCreateDoubleScalar(0.0)); },
         "parameter 2 (linear band of the pressure difference) is 0 Pa; it must be positive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Params p = valve_params();
        c.spoil(p);
        DrivenValve v(std::move(p));
        // The prefix also pins the phase in which the error is raised. Construction lies outside
        // error_of, so creating the block with bad parameters must not throw.
        EXPECT_NE(error_of([&] { v.initialize(); })
                      .find("ExpansionValve 'valve' in mdlInitializeConditions at t = 0: ExpansionValve: " + c.message),
                  std::string::npos);
    }
}

// Through the engine on CoolProp: the flow of subcooled R134a, and the envelope counts the opening
// ramp beyond 1 and the outlet pressure ramp beyond the inlet pressure.
TEST(ValveRun, CountsTheClampedOpeningAndTheReversedPressureDifference) {
    // The opening is 0.5 + 0.1 t and passes 1 after t = 5; the outlet pressure is 3.0e5 + 1.0e5 t
    // and passes the inlet's 9.0e5 after t = 6. Both conditions therefore occur within the 10 s
    // run.
    const std::string model = R"({"stop_time": 10.0, "output": {"interval": 1.0},
      "blocks": {
        "valve": {"type": "ExpansionValve", "parameters": [{"Cd_A": 2.0e-6}, "R134a", 5000.0]},
        "opening": {"type": "Ramp", "initial": 0.5, "slope": 0.1},
        "inlet": {"type": "Constant", "value": [9.0e5, 240e3]},
        "outlet": {"type": "Ramp", "initial": 3.0e5, "slope": 1.0e5}},
      "connections": [{"from": "opening:0", "to": "valve:0[0]"}, {"from": "inlet:0[0]", "to": "valve:0[1]"},
                      {"from": "inlet:0[1]", "to": "valve:0[2]"}, {"from": "outlet:0", "to": "valve:0[3]"}]})";
    const simtest::Run run = simtest::run_model(model);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    const auto m = run.sink.column("valve.m");
    const auto used = run.sink.column("valve.u_used");
    // One sample per second with both ends included, so an index below is also the time in
    // seconds.
    ASSERT_EQ(m.size(), 11u);
    EXPECT_GT(m[0], 0.02);
    EXPECT_LT(m[0], 0.04);  // 2e-6 * 0.5 * sqrt(2 * ~1200 * 6e5)
    // At t = 8 the ramp asks for 1.3. The clamped opening is still reported although the reversed
    // pressure difference already stops the flow.
    EXPECT_EQ(used[8], 1.0);
    EXPECT_EQ(m[7], 0.0);   // P_out = 10 bar > P_in
    EXPECT_EQ(m[10], 0.0);
    std::string notes;
    // Joined into one text so that the checks depend neither on the order of the notes nor on what
    // else a note says.
    for (const std::string& n : run.result.notes) notes += n + "\n";
    EXPECT_NE(notes.find("valve: opening outside [0, 1], clamped (u < 0 or u > 1)"), std::string::npos) << notes;
    EXPECT_NE(notes.find("valve: outlet pressure above the inlet pressure: no flow (P_out > P_in)"), std::string::npos)
        << notes;
}

}  // namespace
