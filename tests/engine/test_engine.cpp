// The run loop driven in-process: the order of callbacks at major steps and solver stages, restarts
// after a block changes its states, algebraic loops, the built-in sources and the Memory block, separate
// module data for two blocks of one plug-in type, and the stop on a non-finite value.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim_support.hpp"

namespace {

using simtest::LogEntry;
using simtest::run_model;
using simtest::ScratchFolder;
namespace fs = std::filesystem;

std::string recorder(const std::string& fields) { return R"({"type": "Recorder", "parameters": [{)" + fields + "}]}"; }

std::string log_field(const ScratchFolder& f) { return R"("log": ")" + (f.path() / "calls.log").string() + R"(")"; }

// "early" (a state, no input) drives "late" (direct feedthrough); the model lists "late" first, so the
// computation order must come from the wiring.
std::string chain_model(const ScratchFolder& f, const std::string& solver) {
    return R"({"stop_time": 0.2, "solver": )" + solver + R"(, "output": {"interval": 0.1},
      "blocks": {"late": )" + recorder(log_field(f)) + R"(, "early": )" + recorder(log_field(f) + R"(, "inputs": 0)") + R"(},
      "connections": [{"from": "early:0[0]", "to": "late:0"}]})";
}

TEST(CallbackOrder, FixedStepRk4FollowsTheHostOrderExactly) {
    ScratchFolder f;
    const auto run = run_model(chain_model(f, R"({"type": "rk4", "fixed_step": 0.1})"));
    ASSERT_TRUE(run.result.ok) << run.result.error;

    std::vector<std::pair<std::string, double>> expected;  // "block callback", t
    auto both = [&](const char* callback, double t, bool late_first = false) {
        expected.push_back({std::string(late_first ? "late " : "early ") + callback, t});
        expected.push_back({std::string(late_first ? "early " : "late ") + callback, t});
    };
    both("sizes", 0.0, true);  // declarations in model order, everything else in computation order
    both("sample_times", 0.0);
    both("start", 0.0);
    both("init", 0.0);
    for (double t0 : {0.0, 0.1}) {
        both("outputs", t0);
        both("update", t0);
        both("derivatives", t0);  // the first stage, at the major step's state
        for (double stage : {t0 + 0.05, t0 + 0.05, t0 + 0.1}) {
            both("outputs", stage);
            both("derivatives", stage);
        }
    }
    both("outputs", 0.2);
    both("update", 0.2);
    both("terminate", 0.2);

    const auto log = simtest::read_log(f.path() / "calls.log");
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].block + " " + log[i].callback, expected[i].first) << "call " << i;
        EXPECT_NEAR(log[i].t, expected[i].second, 1e-12) << "call " << i;
    }
    // Stage 2 of the first step sees the state x0 + h/2 * f(x0) = 1 - 0.05.
    EXPECT_DOUBLE_EQ(log[14].x, 0.95);
    EXPECT_EQ(log[14].callback, "outputs");
}

// With the variable-step solvers the number of stages is theirs; the invariants are: every derivative
// call follows an output call of the same block at the same time and state, every update follows the
// major step's output call, and updates happen exactly at the logged times.
TEST(CallbackOrder, VariableStepSolversComputeOutputsBeforeEveryDerivativeCall) {
    for (const char* solver : {R"({"type": "bdf"})", R"({"type": "dopri5"})"}) {
        SCOPED_TRACE(solver);
        ScratchFolder f;
        const std::string model = R"({"stop_time": 1.0, "solver": )" + std::string(solver) + R"(,
          "blocks": {"late": )" + recorder(log_field(f)) + R"(, "early": )" + recorder(log_field(f) + R"(, "inputs": 0)") + R"(},
          "connections": [{"from": "early:0[0]", "to": "late:0"}]})";
        const auto run = run_model(model);
        ASSERT_TRUE(run.result.ok) << run.result.error;
        const auto log = simtest::read_log(f.path() / "calls.log");
        std::map<std::string, LogEntry> last_output;
        std::vector<double> update_times;
        int derivative_calls = 0;
        for (const LogEntry& e : log) {
            if (e.callback == "outputs") last_output[e.block] = e;
            if (e.callback == "derivatives") {
                ++derivative_calls;
                ASSERT_TRUE(last_output.count(e.block));
                EXPECT_EQ(last_output[e.block].t, e.t);
                EXPECT_EQ(last_output[e.block].x, e.x);
                if (e.block == "late") {
                    EXPECT_EQ(last_output["early"].t, e.t) << "all outputs come first";
                }
            }
            if (e.callback == "update") {
                EXPECT_EQ(last_output[e.block].t, e.t);
                if (e.block == "early") update_times.push_back(e.t);
            }
        }
        EXPECT_GT(derivative_calls, 10);
        EXPECT_EQ(update_times, run.sink.times);
        EXPECT_EQ(log.back().callback, "terminate");
        EXPECT_NEAR(run.sink.column("early.y0[0]").back(), std::exp(-1.0), 1e-3);
    }
}

// A state set by the update step (a jump) or by a derivative call at a major step (a floor) must be
// where the solver continues from.
TEST(Restart, SolversContinueFromStatesThatBlocksChanged) {
    for (const char* solver : {"bdf", "dopri5", "rk4"}) {
        SCOPED_TRACE(solver);
        const std::string settings = std::string(R"({"type": ")") + solver +
                                     R"(", "rel_tol": 1e-9, "abs_tol": 1e-12, "fixed_step": 0.001})";
        // Every row a major step: the jump comes at the step at 0.5.
        const auto jump = run_model(R"({"stop_time": 1.0, "solver": )" + settings + R"(, "output": {"interval": 0.25, "mode": "stop"},
            "blocks": {"rec": )" + recorder(R"("inputs": 0, "jump_at": 0.5, "jump_to": 3.0)") + "}}");
        ASSERT_TRUE(jump.result.ok) << jump.result.error;
        EXPECT_NEAR(jump.sink.at("rec.y0[0]", 0.5), std::exp(-0.5), 1e-6) << "logged before the update";
        EXPECT_NEAR(jump.sink.at("rec.y0[0]", 0.75), 3.0 * std::exp(-0.25), 1e-6);
        EXPECT_NEAR(jump.sink.at("rec.y0[0]", 1.0), 3.0 * std::exp(-0.5), 1e-6);

        // x falls at rate 1 from 0.3; each derivative call at a major step that finds x <= 0 sets 0.5.
        const auto floor = run_model(R"({"stop_time": 2.0, "solver": )" + std::string(R"({"type": ")") + solver +
                                     R"(", "max_step": 0.05, "fixed_step": 0.05},
            "blocks": {"down": {"type": "Constant", "value": -1},
                       "rec": )" + recorder(R"("decay": 0, "x0": 0.3, "floor_to": 0.5)") + R"(},
            "connections": [{"from": "down:0", "to": "rec:0"}]})");
        ASSERT_TRUE(floor.result.ok) << floor.result.error;
        const auto x = floor.sink.column("rec.y0[0]");
        EXPECT_GE(*std::min_element(x.begin(), x.end()), -0.05 - 1e-9);
        EXPECT_LE(*std::max_element(x.begin(), x.end()), 0.5 + 1e-9);
        EXPECT_GE(floor.result.restarts, 3);
    }
}

TEST(AlgebraicLoop, IsRefusedNamingTheLoopAndAMemoryBreaksIt) {
    struct Case {
        const char* blocks;
        const char* connections;
        const char* message;  // empty: runs
    };
    const Case cases[] = {
        {R"("a": REC, "b": REC, "c": SRC)", R"({"from": "a:0[0]", "to": "b:0"}, {"from": "b:0[0]", "to": "a:0"})",
         "algebraic loop: a -> b -> a"},
        {R"("a": REC)", R"({"from": "a:0[0]", "to": "a:0"})", "algebraic loop: a -> a"},
        {R"("a": REC, "b": REC, "m": {"type": "Memory", "initial": 0})",
         R"({"from": "a:0[0]", "to": "b:0"}, {"from": "b:0[0]", "to": "m:0"}, {"from": "m:0", "to": "a:0"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string blocks = c.blocks;
        for (auto [token, text] : {std::pair<std::string, std::string>{"REC", recorder(R"("states": 0)")},
                                   {"SRC", recorder(R"("inputs": 0)")}})
            for (std::size_t p; (p = blocks.find(token)) != std::string::npos;) blocks.replace(p, token.size(), text);
        const std::string model = R"({"stop_time": 0.1, "blocks": {)" + blocks + R"(}, "connections": [)" +
                                  c.connections + "]}";
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(run_model(model).result.ok);
            continue;
        }
        try {
            run_model(model);
            ADD_FAILURE() << "no error";
        } catch (const refsim::ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Memory"), std::string::npos) << e.what();
        }
    }
}

// Source blocks, integrated by a Recorder with dx/dt = u: a Step between logging times is hit exactly
// (the integral has no smear), a Table interpolates, jumps where two rows share a time and holds its
// ends, a Ramp starts at its start time.
TEST(Sources, StepsAndTablesAreHitExactly) {
    ScratchFolder f;
    f.write("inlet.csv", "# inlet flow\ntime,a,b\n0,0,10\n1,1,10\n1,5,20\n2,5,30\n");
    for (const char* solver : {"bdf", "dopri5", "rk4"}) {
        SCOPED_TRACE(solver);
        const std::string model = R"({"stop_time": 3.0, "solver": {"type": ")" + std::string(solver) +
                                  R"(", "rel_tol": 1e-10, "abs_tol": 1e-12, "fixed_step": 0.1}, "output": {"interval": 0.5},
          "blocks": {"step": {"type": "Step", "before": 0, "after": 1, "time": 0.35},
                     "table": {"type": "Table", "file": "inlet.csv"},
                     "ramp": {"type": "Ramp", "start_time": 0.5, "slope": [2, -1], "initial": 1},
                     "int_step": )" + recorder(R"("decay": 0, "x0": 0)") + R"(,
                     "int_table": )" + recorder(R"("decay": 0, "x0": 0)") + R"(},
          "connections": [{"from": "step:0", "to": "int_step:0"}, {"from": "table:0[0]", "to": "int_table:0"}]})";
        const auto run = run_model(model, f.path());
        ASSERT_TRUE(run.result.ok) << run.result.error;
        const auto& s = run.sink;
        EXPECT_NEAR(s.at("int_step.y0[0]", 3.0), 3.0 - 0.35, 1e-8);
        EXPECT_NEAR(s.at("int_table.y0[0]", 2.5), 0.5 + 5.0 * 1.5, 1e-6);
        EXPECT_DOUBLE_EQ(s.at("table[0]", 0.5), 0.5);
        EXPECT_DOUBLE_EQ(s.at("table[0]", 1.0), 5.0);  // from the jump on, the second row
        EXPECT_DOUBLE_EQ(s.at("table[1]", 1.5), 25.0);
        EXPECT_DOUBLE_EQ(s.at("table[1]", 3.0), 30.0);
        EXPECT_DOUBLE_EQ(s.at("ramp[0]", 0.5), 1.0);
        EXPECT_DOUBLE_EQ(s.at("ramp[1]", 1.5), 0.0);
        EXPECT_DOUBLE_EQ(s.at("step", 0.0), 0.0);
    }
}

TEST(Memory, OutputsItsInputOfThePreviousMajorStep) {
    const auto run = run_model(R"({"stop_time": 0.5, "solver": {"type": "rk4", "fixed_step": 0.1},
      "blocks": {"clock": {"type": "Ramp", "slope": 1}, "m": {"type": "Memory", "initial": 7}},
      "connections": [{"from": "clock:0", "to": "m:0"}]})");
    ASSERT_TRUE(run.result.ok) << run.result.error;
    ASSERT_EQ(run.sink.times.size(), 6u);
    EXPECT_EQ(run.sink.column("m")[0], 7.0);
    for (std::size_t k = 1; k < 6; ++k) EXPECT_NEAR(run.sink.column("m")[k], run.sink.times[k - 1], 1e-12);
}

// Each Recorder keeps its scale in module-wide data: both must show their own.
TEST(SeparateModuleData, TwoBlocksOfOnePluginTypeKeepTheirOwnRecords) {
    const auto run = run_model(R"({"stop_time": 0.1, "blocks": {
        "one": )" + recorder(R"("inputs": 0, "scale": 2)") + R"(, "two": )" + recorder(R"("inputs": 0, "scale": 5)") +
                                R"(, "three": )" + recorder(R"("inputs": 0, "scale": 7)") + "}}");
    ASSERT_TRUE(run.result.ok) << run.result.error;
    EXPECT_EQ(run.sink.column("one.y0[1]").back(), 2.0);
    EXPECT_EQ(run.sink.column("two.y0[1]").back(), 5.0);
    EXPECT_EQ(run.sink.column("three.y0[1]").back(), 7.0);
}

// Failure sentinels are counted with the first time, mode changes listed with their times, and a
// non-finite value that follows a sentinel names it.
TEST(Summary, ReportsSentinelsAndModeSwitches) {
    auto watch = [](refsim::RunSettings& s) {
        s.watched = {{"Recorder", 0, 3, false, "the fit failed"}, {"Recorder", 0, 2, true, "mode"}};
    };
    const std::string model = R"({"stop_time": 1.0, "solver": {"type": "rk4", "fixed_step": 0.1},
        "blocks": {"rec": {"type": "Recorder", "parameters": [{"inputs": 0, "failed_from": 0.2, "failed_to": 0.5,
                                                               "mode_switch_at": 0.3 FIELDS}]}}})";
    auto with = [&](const std::string& fields) {
        std::string m = model;
        m.replace(m.find("FIELDS"), 6, fields);
        return m;
    };
    const auto run = run_model(with(""), fs::temp_directory_path(), watch);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    EXPECT_EQ(run.result.notes, std::vector<std::string>({"rec.y0[3] = -1 (the fit failed) at 3 steps, first at t = 0.2",
                                                          "rec.y0[2] switched 1 time, at t = 0.3 (1->2)"}));
    EXPECT_GE(run.result.restarts, 1) << "a plug-in's discrete state changed";

    const auto failing = run_model(with(R"(, "nan_output_at": 0.3)"), fs::temp_directory_path(), watch);
    EXPECT_NE(failing.result.error.find("at t = 0.3 after rec.y0[3] = -1 (the fit failed)"), std::string::npos)
        << failing.result.error;
}

TEST(NonFinite, StopsNamingTheSignalAndKeepsTheRowsBefore) {
    struct Case {
        const char* solver;
        const char* fields;
        const char* message;
        std::size_t rows;  // logged before the stop
    };
    const Case cases[] = {
        {"rk4", R"("nan_output_at": 0.55)", "non-finite output rec.y0[0] = nan (Recorder 'rec', output 0[0]) at t = 0.55", 6},
        {"bdf", R"("nan_output_at": 0.55)", "non-finite output rec.y0[0] = nan", 6},
        {"dopri5", R"("nan_derivative_at": 0.55)", "non-finite derivative rec.dxdt[0] = nan", 6},
        // Euler has no stages: the derivative at the major step at 0.6 is the first non-finite value, and
        // that step's row (finite outputs) is kept.
        {"euler", R"("nan_derivative_at": 0.55)",
         "non-finite derivative rec.dxdt[0] = nan (Recorder 'rec', state rec.x[0]) at t = 0.6", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto run = run_model(R"({"stop_time": 1.0, "solver": {"type": ")" + std::string(c.solver) +
                                   R"(", "fixed_step": 0.1}, "output": {"interval": 0.1, "mode": "stop"},
            "blocks": {"rec": )" + recorder(std::string(R"("inputs": 0, )") + c.fields) + "}}");
        EXPECT_FALSE(run.result.ok);
        EXPECT_NE(run.result.error.find(c.message), std::string::npos) << run.result.error;
        EXPECT_TRUE(run.sink.finished);
        ASSERT_EQ(run.sink.times.size(), c.rows);
        EXPECT_NEAR(run.sink.times.back(), 0.1 * static_cast<double>(c.rows - 1), 1e-12);
        EXPECT_NEAR(run.sink.column("rec.y0[0]")[5], std::exp(-0.5), 2e-2);
    }
}

}  // namespace
