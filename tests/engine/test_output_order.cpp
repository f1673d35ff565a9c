// The output order with the ports' finer dependencies and the algebraic loops the engine solves, on the
// compressor-fed condenser: its pressure state wired straight back (no Memory) gives the same outputs as
// constants holding that pressure, a loop through the outlet pressure is solved to the same result, and
// loops without a unique solution or without the setting are refused.  The loop's own machinery: the
// order inside a loop that tears the fewest signals, the Newton iteration with its kept Jacobian against
// a known solution, its failures in one line, and the whole cycle's loops.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "refsim/output_order.hpp"
#include "sim_support.hpp"

namespace {

using namespace simtest;

// compressor_condenser.json's blocks; `p_dis` and `p_in` are the sources of the compressor's discharge
// pressure and of the condenser's inlet pressure, `solver` extra solver fields.
std::string compressor_condenser(const std::string& p_dis, const std::string& p_in, const std::string& extra_blocks = "",
                                 const std::string& solver = "", double stop = 0.5) {
    return R"({"stop_time": )" + std::to_string(stop) + R"(, "solver": {"type": "bdf", "rel_tol": 1e-4, "abs_tol": 1e-6)" +
           solver + R"(}, "output": {"interval": 0.25},
  "blocks": {
    "comp": {"type": "Compressor", "parameters": [{"a": 50.0, "b": 1.2, "c": 0.05, "St": 1.0e-5, "UA_vsc": 1.0}, "R134a", 290000.0]},
    "cond": {"type": "Condenser", "parameters": [
      {"N_pasos": 2, "N_tubos": 15, "L_tubos": 1.5, "D_tubos": 0.009, "kperd": 0.0,
       "alfa1": 80.0, "alfa2": 120.0, "alfa3": 60.0, "tipo_intercambiador": "CRO_UNMIX_MIX_1"},
      "R134a", "Air",
      {"Condenser_L1_inicial": 0.0829, "Condenser_P_inicial": 1010487.0, "Condenser_h3_inicial": 245744.0,
       "Condenser_L3_inicial": 0.14798, "Condenser_gamma_inicial": 0.9113, "Condenser_mode": 1},
      {"Lmin": 0.01, "Lmin_gamma": 0.02, "Kh": 0.5, "Kgamma": 0.0}]},
    "m_ref": {"type": "Constant", "value": [0.0064]},
    "N_comp": {"type": "Constant", "value": [45.0]},
    "h_suc": {"type": "Constant", "value": [408000.0]},
    "T_amb": {"type": "Constant", "value": [303.15]},
    "T_sec_in": {"type": "Constant", "value": [303.15]},
    "m_sec": {"type": "Constant", "value": [0.32]},
    "P_sec": {"type": "Constant", "value": [101325.0]})" +
           extra_blocks + R"(},
  "connections": [
    {"from": "N_comp:0", "to": "comp:0[0]"}, {"from": ")" + p_dis + R"(", "to": "comp:0[1]"},
    {"from": "m_ref:0", "to": "comp:0[2]"}, {"from": "h_suc:0", "to": "comp:0[3]"}, {"from": "T_amb:0", "to": "comp:0[4]"},
    {"from": "m_ref:0", "to": "cond:0[0]"}, {"from": "m_ref:0", "to": "cond:0[1]"},
    {"from": "comp:0[1]", "to": "cond:0[2]"}, {"from": ")" + p_in + R"(", "to": "cond:0[3]"},
    {"from": "T_sec_in:0", "to": "cond:1[0]"}, {"from": "m_sec:0", "to": "cond:1[1]"}, {"from": "P_sec:0", "to": "cond:1[2]"}]})";
}

const char* kHeld = R"(, "P_held": {"type": "Constant", "value": [1010487.0]})";

// The condenser's pressure state wired back to the compressor and to its own inlet in one output pass:
// the states port holds the states before the pass, so every block sees what constants holding the
// starting pressure give it, bit for bit.
TEST(OutputOrder, AStateWiredBackNeedsNoMemory) {
    const simtest::Run fed = run_model(compressor_condenser("cond:1[1]", "cond:1[1]"));
    const simtest::Run held = run_model(compressor_condenser("P_held:0", "P_held:0", kHeld));
    ASSERT_TRUE(fed.result.ok) << fed.result.error;
    ASSERT_TRUE(held.result.ok) << held.result.error;
    for (const char* name : {"comp.P_suc", "comp.h_dis", "comp.W_comp", "cond.h_out", "cond.Q_total", "cond.L1_used",
                             "cond.P_out", "cond.dPdt", "cond.dL3dt"})
        EXPECT_EQ(fed.sink.at(name, 0.0), held.sink.at(name, 0.0)) << name;
    // Later the pressure moves, and the fed run follows it.
    EXPECT_NE(fed.sink.at("cond.P", 0.5), 1010487.0);
}

// The outlet pressure P_out = 2 P - P_in depends on the condenser's inputs, so feeding it to the
// compressor closes a loop through comp.h_dis -> cond.h_in.  With the inlet at the state P it equals P,
// and the solved loop gives the run with the state wired back.
TEST(OutputOrder, ALoopNoStateBreaksIsSolvedWhenAsked) {
    const std::string solve = R"(, "algebraic_loops": "solve")";
    const simtest::Run looped = run_model(compressor_condenser("cond:0[20]", "cond:1[1]", "", solve, 2.0));
    const simtest::Run fed = run_model(compressor_condenser("cond:1[1]", "cond:1[1]", "", "", 2.0));
    ASSERT_TRUE(looped.result.ok) << looped.result.error;
    ASSERT_TRUE(fed.result.ok) << fed.result.error;
    for (const char* name : {"cond.P", "comp.P_suc", "comp.h_dis", "cond.h_out"})
        for (double t : {0.0, 1.0, 2.0})
            EXPECT_NEAR(looped.sink.at(name, t), fed.sink.at(name, t), 1e-8 * std::fabs(fed.sink.at(name, t)))
                << name << " at " << t;

    try {
        run_model(compressor_condenser("cond:0[20]", "cond:1[1]"));
        ADD_FAILURE() << "the loop was accepted without the setting";
    } catch (const refsim::ModelError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("algebraic loop: comp -> cond -> comp"), std::string::npos) << what;
        EXPECT_NE(what.find("\"algebraic_loops\": \"solve\""), std::string::npos) << what;
    }
}

// A loop of two blocks that pass their input on has every value as a solution: refused at the first
// pass, naming the loop and the time, in one line.
TEST(OutputOrder, ALoopWithoutAUniqueSolutionIsRefused) {
    const std::string pass_on = R"({"type": "Recorder", "parameters": [{"states": 0}]})";
    const simtest::Run r = run_model(R"({"stop_time": 0.1, "solver": {"algebraic_loops": "solve"}, "blocks": {"a": )" + pass_on +
                            R"(, "b": )" + pass_on +
                            R"(}, "connections": [{"from": "a:0[0]", "to": "b:0"}, {"from": "b:0[0]", "to": "a:0"}]})");
    EXPECT_FALSE(r.result.ok);
    EXPECT_NE(r.result.error.find("algebraic loop a -> b -> a has no unique solution"), std::string::npos)
        << r.result.error;
    EXPECT_NE(r.result.error.find("t = 0"), std::string::npos) << r.result.error;
    EXPECT_EQ(r.result.error.find('\n'), std::string::npos) << r.result.error;
}

// ---- the loop's order and its Newton iteration ----------------------------------------------------

// A block of `outputs` output ports of one element each, every one reading every input port.
refsim::OrderedBlock block_of(const std::string& name, int inputs, int outputs) {
    refsim::OrderedBlock b;
    b.name = name;
    b.num_inputs = inputs;
    b.num_outputs = outputs;
    b.depends.assign(static_cast<std::size_t>(outputs), std::vector<bool>(static_cast<std::size_t>(inputs), true));
    return b;
}

// Inside a loop a signal to a block computed later is read as computed; only the others are torn.  The
// cycle's shape (the condenser and the valve read each other; the valve feeds the evaporator, whose
// superheat drives the PI that opens the valve) needs two unknowns where tearing every link gave five.
TEST(LoopOrder, TearsTheFewestSignals) {
    using Link = refsim::FeedthroughLink;
    struct Case {
        const char* what;
        std::vector<refsim::OrderedBlock> blocks;
        std::vector<Link> links;
        std::size_t unknowns;
    };
    const Case cases[] = {
        {"two blocks", {block_of("a", 1, 1), block_of("b", 1, 1)}, {{0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 0}}, 1},
        {"one block on itself", {block_of("a", 1, 1)}, {{0, 0, 0, 0, 0, 0}}, 1},
        // cond (m_out) <- valve.m, valve (u, h_in) <- pi, cond.h_out; evap (m_in, h_in) <- valve.m, valve.h_out;
        // pi <- evap.superheat.  Outputs: cond h_out; valve m, h_out; evap superheat; pi u.
        {"the cycle",
         {block_of("cond", 1, 1), block_of("valve", 2, 2), block_of("evap", 2, 1), block_of("pi", 1, 1)},
         {{1, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 0}, {3, 0, 0, 1, 0, 0}, {1, 0, 0, 2, 0, 0}, {1, 1, 0, 2, 1, 0},
          {2, 0, 0, 3, 0, 0}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const refsim::OutputOrder out = refsim::order_outputs(c.blocks, c.links, true, &error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_EQ(out.loops.size(), 1u);
        const std::vector<int>& order = out.loops[0].blocks;
        ASSERT_EQ(order.size(), c.blocks.size());
        std::vector<int> rank(c.blocks.size());
        for (std::size_t k = 0; k < order.size(); ++k) rank[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
        std::set<std::pair<int, int>> torn_sources;
        std::set<std::size_t> torn_links;
        for (const auto& t : out.torn_inputs) {
            const Link& l = c.links[static_cast<std::size_t>(t.signal)];
            torn_sources.insert({l.src, l.src_port});
            torn_links.insert(static_cast<std::size_t>(t.signal));
        }
        EXPECT_EQ(torn_sources.size(), c.unknowns);
        // Every link is torn, or runs from a block computed earlier to one computed later.
        for (std::size_t i = 0; i < c.links.size(); ++i)
            EXPECT_TRUE(torn_links.count(i) || rank[c.links[i].src] < rank[c.links[i].dst]) << "link " << i;
    }
}

// A loop of one "block" computing y = G(v) at the torn values v.
struct ScriptedLoop {
    refsim::AlgebraicLoop loop;
    std::vector<double> y;
    std::function<void(const std::vector<double>& v, std::vector<double>& out)> G;
    ScriptedLoop(int n, std::function<void(const std::vector<double>&, std::vector<double>&)> g) : y(n, 0.0), G(std::move(g)) {
        loop.blocks = {0};
        loop.path = "a -> b -> a";
        for (int i = 0; i < n; ++i) {
            loop.sources.push_back(&y[static_cast<std::size_t>(i)]);
            loop.names.push_back("a.y" + std::to_string(i));
        }
        loop.values.assign(static_cast<std::size_t>(n), 0.0);
    }
    void solve(double t) {
        refsim::solve_algebraic_loop(loop, t, [&](int) { G(loop.values, y); });
    }
    std::string failure(double t) {
        try {
            solve(t);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
};

// x = sqrt(p - y), y = x / 2 over slowly moving p: every pass lands on the known solution within the
// tolerance, the blocks are left at it, and the Jacobian kept from pass to pass (Broyden's update)
// needs difference quotients a few times in the whole sequence, not at every pass.
TEST(LoopNewton, KeepsItsJacobianAndReachesTheSameSolution) {
    double p = 2.0;
    ScriptedLoop s(2, [&](const std::vector<double>& v, std::vector<double>& out) {
        out[0] = std::sqrt(p - v[1]);
        out[1] = v[0] / 2.0;
    });
    s.y = {1.0, 0.5};  // what the blocks hold before the first pass
    constexpr int kPasses = 300;
    for (int k = 0; k < kPasses; ++k) {
        p = 2.0 + std::sin(k / 20.0);
        s.solve(0.1 * k);
        const double x = (-0.5 + std::sqrt(0.25 + 4.0 * p)) / 2.0;
        ASSERT_NEAR(s.loop.values[0], x, 1e-9 * x) << "pass " << k;
        ASSERT_NEAR(s.loop.values[1], x / 2.0, 1e-9 * x) << "pass " << k;
        std::vector<double> again(2);
        s.G(s.loop.values, again);
        ASSERT_EQ(again, s.y) << "the blocks are not left at the solution, pass " << k;
        for (int i = 0; i < 2; ++i) ASSERT_LE(std::fabs(s.y[i] - s.loop.values[i]), 1e-10 * std::fabs(s.loop.values[i]));
    }
    EXPECT_EQ(s.loop.stats.passes, kPasses);
    EXPECT_LE(s.loop.stats.jacobians, 5);
    // Difference quotients at every iteration cost 1 + 2 evaluations an iteration; here a pass takes 4
    // at most on average, the start's included, with p moving by up to 2.5 % from pass to pass.
    EXPECT_LE(s.loop.stats.evaluations, 4 * kPasses);
}

// A loop that has no solution within reach, or none the blocks can evaluate, stops with one line naming
// the loop, the signal and the time.
TEST(LoopNewton, FailuresNameTheLoopTheSignalAndTheTime) {
    // y0 = v0 + cbrt(v0): Newton's step from v lands at -2 v, further off every time.
    ScriptedLoop diverging(2, [](const std::vector<double>& v, std::vector<double>& out) {
        out[0] = v[0] + std::cbrt(v[0]);
        out[1] = 1.0;
    });
    diverging.y = {1.0, 1.0};
    const std::string never = diverging.failure(1.5);
    EXPECT_NE(never.find("algebraic loop a -> b -> a did not converge in 50 Newton iterations: signal a.y0 is off its "
                         "source by "),
              std::string::npos)
        << never;
    // A start where a block gives no number, and no sweep from it that reaches one.
    ScriptedLoop undefined(1, [](const std::vector<double>& v, std::vector<double>& out) { out[0] = std::sqrt(v[0] - 10.0); });
    undefined.y = {1.0};
    const std::string nan = undefined.failure(0.25);
    EXPECT_NE(nan.find("algebraic loop a -> b -> a reached a value that is not finite: signal a.y0 at t = 0.25 s"),
              std::string::npos)
        << nan;
    for (const std::string& line : {never, nan}) {
        EXPECT_NE(line.find(" at t = "), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

// The whole cycle (examples/cycle_r134a.json), its loops through the valve solved at every pass: torn at
// the condenser's outlet enthalpy and the PI's opening, which follow the states (the opening follows the
// superheat, a function of the evaporator's states), a pass costs two evaluations of the loop and every
// row holds its solution; the first pass starts where the blocks can evaluate (no property error); and
// the loop's state is part of what the simulation puts back after a logged row, so the rows do not
// depend on how many are logged.
TEST(LoopNewton, TheCycleStartsCleanAndLoggingLeavesItsRunUnchanged) {
    const refsim::Model cycle = refsim::load_model(fs::path(REFSIM_SOURCE_DIR) / "examples" / "cycle_r134a.json");
    auto run = [&](double interval) {
        simtest::Run r;
        refsim::RunSettings s = refsim::settings_of(cycle);
        s.stop_time = 20.0;
        s.output_interval = interval;
        s.sink = &r.sink;
        refsim::Simulation sim(cycle, s, plugin_folders());
        sim.initialize();
        sim.run_to_end();
        r.result = sim.finish();
        const auto& loops = sim.diagram().loops();
        EXPECT_EQ(loops.size(), 1u);
        if (loops.size() == 1) {
            EXPECT_EQ(loops[0].names.size(), 2u);
            EXPECT_LE(loops[0].stats.evaluations, 2 * loops[0].stats.passes + 10);
        }
        return r;
    };
    const simtest::Run every_second = run(1.0), every_quarter = run(0.25);
    ASSERT_TRUE(every_second.result.ok) << every_second.result.error;
    ASSERT_TRUE(every_quarter.result.ok) << every_quarter.result.error;
    for (const std::string& note : every_second.result.notes)
        EXPECT_EQ(note.find("propert"), std::string::npos) << note;
    // Every row holds the loop's solution: the valve passes on the outlet enthalpy and the opening it
    // read, which agree with what the condenser and the PI give to the loop's tolerance.
    const auto& rows = every_quarter.sink;
    const auto h_cond = rows.column("cond.h_out"), h_valve = rows.column("valve.h_out");
    const auto opening = rows.column("pi"), used = rows.column("valve.u_used");
    for (std::size_t i = 0; i < rows.times.size(); ++i) {
        EXPECT_LE(std::fabs(h_valve[i] - h_cond[i]), 1e-10 * std::fabs(h_cond[i])) << "t = " << rows.times[i];
        EXPECT_LE(std::fabs(used[i] - opening[i]), 1e-10 * std::fabs(opening[i])) << "t = " << rows.times[i];
    }
    for (const char* name : {"cond.P", "cond.h_out", "valve.m", "evap.superheat", "pi", "evap.P"})
        for (double t : {1.0, 7.0, 20.0}) EXPECT_EQ(every_second.sink.at(name, t), every_quarter.sink.at(name, t)) << name << " at " << t;
}

}  // namespace
