// The built-in control blocks: the laws of Sum, Gain and Saturation, the PI controller (textbook
// integration inside its limits, no windup while held at a limit, recovery when the error turns), its
// integral part as a continuous state in snapshots, a closed loop on a first-order plant, and the
// errors of their fields.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "refsim/engine.hpp"
#include "sim_support.hpp"

namespace {

using simtest::run_model;

std::string model_of(const std::string& blocks, const std::string& connections, double stop = 4.0,
                     const std::string& solver = R"({"type": "bdf", "rel_tol": 1e-8, "abs_tol": 1e-10})") {
    return R"({"stop_time": )" + std::to_string(stop) + R"(, "solver": )" + solver +
           R"(, "output": {"interval": 1.0}, "blocks": {)" + blocks + R"(}, "connections": [)" + connections + "]}";
}

TEST(ControlBlocks, SumGainAndSaturationElementByElement) {
    // ramp = t - 2 in both elements; c = [10, 20]
    const std::string blocks = R"(
        "ramp": {"type": "Ramp", "initial": -2.0, "slope": [1.0, 1.0]},
        "c": {"type": "Constant", "value": [10.0, 20.0]},
        "sum": {"type": "Sum", "signs": "+-+", "width": 2},
        "gain": {"type": "Gain", "gain": [3.0, -0.5]},
        "sat": {"type": "Saturation", "lower": -1.0, "upper": [0.5, 1.5]})";
    const std::string connections = R"(
        {"from": "c:0", "to": "sum:0"}, {"from": "ramp:0", "to": "sum:1"}, {"from": "c:0", "to": "sum:2"},
        {"from": "ramp:0", "to": "gain:0"}, {"from": "ramp:0", "to": "sat:0"})";
    const auto run = run_model(model_of(blocks, connections));
    ASSERT_TRUE(run.result.ok) << run.result.error;
    struct Case {
        double t, ramp;
    };
    for (const Case& c : {Case{0.0, -2.0}, Case{1.0, -1.0}, Case{2.0, 0.0}, Case{3.0, 1.0}, Case{4.0, 2.0}}) {
        SCOPED_TRACE(c.t);
        EXPECT_DOUBLE_EQ(run.sink.at("sum[0]", c.t), 20.0 - c.ramp);
        EXPECT_DOUBLE_EQ(run.sink.at("sum[1]", c.t), 40.0 - c.ramp);
        EXPECT_DOUBLE_EQ(run.sink.at("gain[0]", c.t), 3.0 * c.ramp);
        EXPECT_DOUBLE_EQ(run.sink.at("gain[1]", c.t), -0.5 * c.ramp);
        EXPECT_DOUBLE_EQ(run.sink.at("sat[0]", c.t), std::min(std::max(c.ramp, -1.0), 0.5));
        EXPECT_DOUBLE_EQ(run.sink.at("sat[1]", c.t), std::min(std::max(c.ramp, -1.0), 1.5));
    }
}

// Inside its limits a PI integrates the error: for a constant error e, u = K e + x0 + K e t / Ti.
TEST(PiController, IntegratesTheErrorInsideItsLimits) {
    const std::string blocks = R"(
        "y": {"type": "Constant", "value": 0.25},
        "pi": {"type": "PI", "gain": 2.0, "integral_time": 4.0, "setpoint": 1.0, "initial": 0.1})";
    const auto run = run_model(model_of(blocks, R"({"from": "y:0", "to": "pi:0"})"));
    ASSERT_TRUE(run.result.ok) << run.result.error;
    const double e = 0.75;
    for (double t : {0.0, 1.0, 2.0, 4.0}) {
        EXPECT_NEAR(run.sink.at("pi.x", t), 0.1 + 2.0 * e * t / 4.0, 1e-9) << t;
        EXPECT_NEAR(run.sink.at("pi", t), 2.0 * e + 0.1 + 2.0 * e * t / 4.0, 1e-9) << t;
    }
}

// Held at its upper limit, the back-calculation keeps the integral part where the unsaturated output
// sits Tt K e / Ti above the limit (x = u_max + Tt K e / Ti − K e), instead of growing without bound; when
// the error turns, the output leaves the limit at once.  Without limits the same PI winds up to 10.
TEST(PiController, DoesNotWindUpAtALimitAndRecoversWhenTheErrorTurns) {
    const std::string pi_fields = R"("gain": 1.0, "integral_time": 1.0, "tracking_time": 0.5, "setpoint": 1.0)";
    const std::string blocks = R"(
        "y": {"type": "Step", "before": 0.0, "after": 2.0, "time": 10.0},
        "pi": {"type": "PI", )" + pi_fields + R"(, "lower": 0.0, "upper": 0.5, "initial": 0.3},
        "free": {"type": "PI", )" + pi_fields + "}";
    const auto run = run_model(model_of(blocks, R"({"from": "y:0", "to": "pi:0"}, {"from": "y:0", "to": "free:0"})", 20.0));
    ASSERT_TRUE(run.result.ok) << run.result.error;
    // Before the step: e = 1, dx/dt = 1 + (0.5 - 1 - x)/0.5 = -2x, so x = 0.3 exp(-2t) -> 0.
    for (double t : {0.0, 1.0, 3.0, 9.0}) {
        EXPECT_EQ(run.sink.at("pi", t), 0.5) << t;
        EXPECT_NEAR(run.sink.at("pi.x", t), 0.3 * std::exp(-2.0 * t), 1e-6) << t;
    }
    EXPECT_NEAR(run.sink.at("free.x", 9.0), 9.0, 1e-6);
    // After the step: e = -1; the output drops to the lower limit at once.
    EXPECT_EQ(run.sink.at("pi", 10.0), 0.0);
    EXPECT_EQ(run.sink.at("pi", 11.0), 0.0);
    // ... and settles where dx/dt = -1 + (0 - (-1 + x))/0.5 = 0: x = 0.5.
    EXPECT_NEAR(run.sink.at("pi.x", 20.0), 0.5, 1e-4);
    // The unlimited PI is still wound up after the step: its output stays above 0.5 for 8 s.
    EXPECT_GT(run.sink.at("free", 17.0), 0.5);
}

// A PI on the first-order plant dx/dt = -x + u (the Recorder test block, no direct feedthrough), the
// setpoint from a second input: the plant output settles at each setpoint with u = setpoint.
TEST(PiController, ClosesALoopOnAFirstOrderPlant) {
    const std::string blocks = R"(
        "plant": {"type": "Recorder", "parameters": [{"feedthrough": 0, "x0": 0.0, "decay": 1.0}]},
        "r": {"type": "Step", "before": 1.0, "after": 2.0, "time": 30.0},
        "pi": {"type": "PI", "gain": 2.0, "integral_time": 1.5, "lower": 0.0, "upper": 3.0})";
    const std::string connections = R"(
        {"from": "plant:0[0]", "to": "pi:0"}, {"from": "r:0", "to": "pi:1"}, {"from": "pi:0", "to": "plant:0"})";
    const auto run = run_model(model_of(blocks, connections, 60.0));
    ASSERT_TRUE(run.result.ok) << run.result.error;
    EXPECT_NEAR(run.sink.at("plant.y0[0]", 29.0), 1.0, 1e-5);
    EXPECT_NEAR(run.sink.at("pi", 29.0), 1.0, 1e-5);
    EXPECT_NEAR(run.sink.at("plant.y0[0]", 60.0), 2.0, 1e-5);
    EXPECT_NEAR(run.sink.at("pi.x", 60.0), 2.0, 1e-5);
}

// The integral part is a state of the model: a snapshot restored in a fresh simulation continues bit
// for bit.
TEST(PiController, ItsStateTravelsInSnapshots) {
    const std::string blocks = R"(
        "plant": {"type": "Recorder", "parameters": [{"feedthrough": 0, "x0": 0.0, "decay": 0.5}]},
        "pi": {"type": "PI", "gain": 1.0, "integral_time": 2.0, "setpoint": 1.5, "lower": 0.0, "upper": 1.0})";
    const std::string connections = R"({"from": "plant:0[0]", "to": "pi:0"}, {"from": "pi:0", "to": "plant:0"})";
    const refsim::Model model = refsim::parse_model(model_of(blocks, connections, 20.0), std::filesystem::temp_directory_path() / "m.json");
    const std::vector<std::filesystem::path> plugins = simtest::plugin_folders();
    std::vector<std::uint8_t> bytes;
    double x_end = 0.0;
    {
        refsim::Simulation sim(model, refsim::settings_of(model), plugins);
        sim.initialize();
        EXPECT_EQ(sim.num_states(), 2);
        sim.advance_to(7.0);
        bytes = sim.snapshot().bytes();
        sim.run_to_end();
        x_end = sim.signal("pi.x");
        ASSERT_TRUE(sim.finish().ok);
    }
    refsim::Simulation again(model, refsim::settings_of(model), plugins);
    again.restore(refsim::Snapshot::from_bytes(bytes));
    EXPECT_EQ(again.time(), 7.0);
    again.run_to_end();
    const double x_again = again.signal("pi.x");
    EXPECT_EQ(std::memcmp(&x_end, &x_again, sizeof x_end), 0);
    EXPECT_GT(x_end, 0.0);
    EXPECT_TRUE(again.finish().ok);
}

// A block's inputs by name: "<block>.in" with one input port, "<block>.in<p>" by port (from 1) with more,
// "[i]" for an element of a wider port; each name reads what drives it, and a port left open is named so.
TEST(ControlBlocks, InputsAreNamedByPortWhereABlockHasMoreThanOne) {
    const std::string blocks = R"(
        "a": {"type": "Constant", "value": 1.0},
        "b": {"type": "Constant", "value": [2.0, 3.0]},
        "c": {"type": "Constant", "value": 4.0},
        "sum": {"type": "Sum", "signs": "+-"},
        "gain": {"type": "Gain", "gain": [1.0, 1.0]},
        "pi": {"type": "PI", "gain": 1.0, "integral_time": 1.0})";
    const std::string connections = R"(
        {"from": "a:0", "to": "sum:0"}, {"from": "c:0", "to": "sum:1"}, {"from": "b:0", "to": "gain:0"},
        {"from": "a:0", "to": "pi:0"})";
    const auto model = [&](const std::string& more) {
        return refsim::parse_model(model_of(blocks, connections + more), std::filesystem::temp_directory_path() / "m.json");
    };
    const refsim::Model wired = model(R"(, {"from": "c:0", "to": "pi:1"})");
    refsim::Simulation sim(wired, refsim::settings_of(wired), simtest::plugin_folders());
    sim.initialize();
    const std::pair<const char*, double> inputs[] = {{"sum.in1", 1.0},    {"sum.in2", 4.0}, {"gain.in[0]", 2.0},
                                                     {"gain.in[1]", 3.0}, {"pi.in1", 1.0},  {"pi.in2", 4.0}};
    for (const auto& [name, value] : inputs) EXPECT_EQ(sim.signal(name), value) << name;
    for (const std::string& name : sim.signal_names()) EXPECT_TRUE(name != "sum.in" && name != "pi.in") << name;
    sim.finish();

    std::string message;
    try {
        refsim::Diagram d(model(""), simtest::plugin_folders());
    } catch (const refsim::ModelError& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("input pi:1 of "), std::string::npos) << message;
    EXPECT_NE(message.find("(1 element: pi.in2)"), std::string::npos) << message;
}

TEST(ControlBlocks, BadFieldsAreOneLineNamingTheBlockAndTheField) {
    struct Case {
        const char* block;
        const char* message;
    };
    const Case cases[] = {
        {R"({"type": "Sum", "signs": "+x"})", "field 'signs' must be text of 1 to 32 signs '+' or '-', one per input port"},
        {R"({"type": "Sum", "signs": 2})", "field 'signs' must be text"},
        {R"({"type": "Sum"})", "missing field 'signs'"},
        {R"({"type": "Gain", "gain": [1, 2], "width": 3})", "field 'gain' has 2 elements, the block's width is 3"},
        {R"({"type": "Saturation", "lower": 1.0, "upper": 0.0})", "field 'lower' must not be above 'upper' (element 0)"},
        {R"({"type": "Saturation", "upper": 0.0})", "missing field 'lower'"},
        {R"({"type": "PI", "gain": 1.0})", "missing field 'integral_time'"},
        {R"({"type": "PI", "gain": 1.0, "integral_time": 0.0})", "field 'integral_time' must be positive"},
        {R"({"type": "PI", "gain": 1.0, "integral_time": 1.0, "tracking_time": -1.0})", "field 'tracking_time' must be positive"},
        {R"({"type": "PI", "gain": 1.0, "integral_time": 1.0, "setpiont": 1.0})", "unknown field 'setpiont'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const std::string model = R"({"stop_time": 1.0, "blocks": {"b": )" + std::string(c.block) + "}}";
        std::string message;
        try {
            refsim::Model m = refsim::parse_model(model, std::filesystem::temp_directory_path() / "m.json");
            refsim::Diagram d(m, simtest::plugin_folders());
        } catch (const refsim::ModelError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find("block 'b' ("), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

}  // namespace
