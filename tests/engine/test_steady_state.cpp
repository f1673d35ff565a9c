// Steady operating points: the air-cooled condenser's steady state against a long run and a run from it,
// a one-state block whose steady state is known, and the requests refused in one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model_charge.hpp"
#include "refsim/engine.hpp"
#include "refsim/operating_point.hpp"
#include "sim_support.hpp"
#include "refsim/steady_state.hpp"

namespace {

namespace fs = std::filesystem;
using simtest::RowSink;

const std::vector<std::string> kStates = {"cond.L1", "cond.P", "cond.h3", "cond.L3", "cond.gamma"};
const std::vector<std::string> kRates = {"cond.dL1dt", "cond.dPdt", "cond.dh3dt", "cond.dL3dt", "cond.dgammadt"};

// The air-cooled example with the air flow it has before its step, for `stop` seconds; `conserving`
// selects the condenser formulation that keeps its refrigerant inventory.
refsim::Model air_cooled_before_step(double stop, bool conserving) {
    refsim::Model m = refsim::load_model(fs::path(REFSIM_SOURCE_DIR) / "examples" / "air_cooled_step.json");
    refsim::set_parameter(m, "m_sec.after", refsim::get_parameter(m, "m_sec.before"));
    if (conserving) m.blocks[0].definition["parameters"][4]["Condenser_charge_conserving"] = 1;
    m.stop_time = stop;
    m.output_interval = 500.0;
    return m;
}

refsim::SteadyOptions options_at(double t) {
    refsim::SteadyOptions o;
    o.at = t;
    o.plugin_folders = simtest::plugin_folders();
    return o;
}

RowSink run(const refsim::Model& model, double rel_tol, double abs_tol) {
    RowSink sink;
    refsim::RunSettings s = refsim::settings_of(model);
    s.solver.rel_tol = rel_tol;
    s.solver.abs_tol = abs_tol;
    s.sink = &sink;
    refsim::Simulation sim(model, s, simtest::plugin_folders());
    sim.initialize();
    sim.run_to_end();
    EXPECT_TRUE(sim.finish().ok);
    return sink;
}

double state(const refsim::SteadyState& s, const std::string& name) {
    for (const refsim::StateResidual& r : s.states)
        if (r.name == name) return r.value;
    ADD_FAILURE() << "no state " << name;
    return std::nan("");
}

class AirCooled : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Formulations, AirCooled, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ChargeConserving" : "Default"; });

// The condenser with fixed and equal refrigerant flows keeps its charge, the default formulation nearly
// (one mode has a time constant of about 90 days: along it a run drifts at a constant rate of about
// 2e-7 of the pressure per 500 s once the other modes have settled, within a few hundred seconds), the
// conserving one exactly.  The steady search holds that mode at its start.  The run, with any drift
// taken out (extrapolated back from 2000 and 3000 s), must give the same state to 1e-7.
TEST_P(AirCooled, SteadyStateAgreesWithALongRun) {
    const refsim::Model model = air_cooled_before_step(3000.0, GetParam());
    const refsim::SteadyState s = refsim::find_steady_state(model, options_at(0.0));
    // The conserving formulation's inventory holds the charge; the default's is only nearly conserved.
    EXPECT_EQ(s.charge.has_value(), GetParam());
    EXPECT_EQ(s.slow_modes_held, GetParam() ? 0 : 1);
    EXPECT_LT(s.largest_relative_rate, 1e-10);
    const RowSink rows = run(model, 1e-9, 1e-12);
    for (const std::string& name : kStates) {
        const double late = rows.at(name, 3000.0), earlier = rows.at(name, 2000.0);
        const double without_drift = late - 3.0 * (late - earlier);
        EXPECT_NEAR(state(s, name), without_drift, 1e-7 * std::fabs(without_drift)) << name;
        if (GetParam()) {
            EXPECT_NEAR(state(s, name), late, 1e-7 * std::fabs(late)) << name;
        }
    }
    // The pseudo-states of the vanished zones stay where the model put them.
    for (const refsim::StateResidual& r : s.states)
        EXPECT_EQ(r.held, r.name == "cond.L1" || r.name == "cond.gamma") << r.name;
}

// A run from the steady model holds it: every rate below 1e-9 of its state per second, except, with the
// default formulation, the subcooled length's charge drift of 9e-9 per second, which the long run shows
// as much (its 1.28e-9 per second from 2000 to 3000 s).
TEST_P(AirCooled, ARunFromTheSteadyModelHoldsItsStates) {
    const refsim::Model model = air_cooled_before_step(100.0, GetParam());
    const refsim::SteadyState s = refsim::find_steady_state(model, options_at(0.0));
    refsim::Model steady = s.model;
    steady.output_interval = 1.0;
    EXPECT_EQ(refsim::get_parameter(steady, "cond.Condenser_P_inicial"), state(s, "cond.P"));
    const RowSink rows = run(steady, 1e-4, 1e-6);
    ASSERT_EQ(rows.times.size(), 101u);
    for (std::size_t k = 0; k < kStates.size(); ++k) {
        const double bound = !GetParam() && kStates[k] == "cond.L3" ? 1e-8 : 1e-9;
        const std::vector<double> x = rows.column(kStates[k]), rate = rows.column(kRates[k]);
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_LT(std::fabs(rate[i]) / std::fabs(x[i]), bound) << kStates[k] << " at t = " << rows.times[i];
            EXPECT_NEAR(x[i], x[0], 100.0 * bound * std::fabs(x[0])) << kStates[k] << " at t = " << rows.times[i];
        }
    }
}

// examples/air_cooled_step.steady.json is the air-cooled example as `refsim steady` writes it today.
TEST(SteadyState, SteadyExampleIsCurrent) {
    const fs::path examples = fs::path(REFSIM_SOURCE_DIR) / "examples";
    const refsim::SteadyState s = refsim::find_steady_state(refsim::load_model(examples / "air_cooled_step.json"), options_at(0.0));
    const refsim::Model example = refsim::load_model(examples / "air_cooled_step.steady.json");
    for (const char* field : {"Condenser_L1_inicial", "Condenser_P_inicial", "Condenser_h3_inicial", "Condenser_L3_inicial",
                              "Condenser_gamma_inicial", "Condenser_mode"}) {
        const std::string name = std::string("cond.") + field;
        EXPECT_EQ(refsim::get_parameter(example, name), refsim::get_parameter(s.model, name)) << name;
    }
    EXPECT_EQ(example.output_file.filename(), "results_air_cooled_step.steady.csv");
}

// The evaporator with equal fixed flows in and out keeps its charge exactly: the charge replaces one rate
// equation, its own (the inventory at the initial states) or one asked for, which the steady state then
// holds to 1e-9 as the block's inventory reports it.
TEST(SteadyState, EvaporatorHoldsTheChargeAsked) {
    refsim::Model model = refsim::load_model(fs::path(REFSIM_SOURCE_DIR) / "examples" / "evaporator_air.json");
    const refsim::SteadyState own = refsim::find_steady_state(model, options_at(0.0));
    ASSERT_TRUE(own.charge.has_value());
    EXPECT_EQ(own.slow_modes_held, 0);
    EXPECT_NEAR(*own.charge, 0.2036, 1e-4);  // about 204 g, as the example says
    for (double asked : {0.19, 0.23}) {
        refsim::SteadyOptions o = options_at(0.0);
        o.charge = asked;
        const refsim::SteadyState s = refsim::find_steady_state(model, o);
        ASSERT_TRUE(s.charge.has_value());
        EXPECT_NEAR(*s.charge, asked, 1e-9 * asked);
        EXPECT_LT(s.largest_relative_rate, 1e-10);
        EXPECT_NE(state(s, "evap.P_state"), state(own, "evap.P_state"));
        // The steady model starts there and its inventory is the charge asked for.
        EXPECT_EQ(refsim::get_parameter(s.model, "evap.P_initial"), state(s, "evap.P_state"));
    }
}

// The whole cycle starts from `refsim steady examples/cycle_r134a.json --charge 1.6468` (examples/README.md):
// every rate at its initial states is below 1e-10 of its state per second, the PI's integral part
// included, and the superheat is at its setpoint.  Whatever states the Condenser has, the command that
// wrote them is what this checks.
TEST(SteadyState, CycleExampleStartsAtItsSteadyState) {
    const refsim::Model model = refsim::load_model(fs::path(REFSIM_SOURCE_DIR) / "examples" / "cycle_r134a.json");
    refsim::Simulation sim(model, refsim::settings_of(model), simtest::plugin_folders());
    sim.initialize();
    refsim::ModelFunction f(sim, 0.0);
    std::vector<double> rates;
    const std::vector<double> x = f.current();
    ASSERT_TRUE(f.rates(x, &rates)) << f.problem();
    const std::vector<double> scale = refsim::scales_of(x);
    ASSERT_NE(std::find(f.names().begin(), f.names().end(), "pi.x"), f.names().end());
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_LT(std::fabs(rates[i]) / scale[i], 1e-10) << f.names()[i];
    EXPECT_NEAR(sim.signal("evap.superheat"), 10.0, 1e-8);
    const refsim::ModelCharge meter(sim);
    ASSERT_TRUE(meter.any());
    EXPECT_NEAR(*meter.total(sim), 1.6468, 1e-9 * 1.6468);
}

// One Recorder state, dx/dt = -decay x + u, fed by a Step: x = u / decay with u as at the time asked.
std::string recorder_model(int states) {
    return R"({"stop_time": 10.0,
      "blocks": {"u": {"type": "Step", "before": 2.0, "after": 6.0, "time": 5.0},
                 "rec": {"type": "Recorder", "parameters": [{"states": )" + std::to_string(states) + R"(, "decay": 4.0}]}},
      "connections": [{"from": "u:0", "to": "rec:0"}]})";
}

TEST(SteadyState, OneStateBlockAtTheInputsOfTheTimeAsked) {
    const refsim::Model model = refsim::parse_model(recorder_model(1), fs::temp_directory_path() / "rec.json");
    EXPECT_NEAR(state(refsim::find_steady_state(model, options_at(0.0)), "rec.x[0]"), 0.5, 1e-12);
    EXPECT_NEAR(state(refsim::find_steady_state(model, options_at(7.0)), "rec.x[0]"), 1.5, 1e-12);
}

TEST(SteadyState, RequestsThatCannotBeAnsweredAreOneLine) {
    const fs::path where = fs::temp_directory_path() / "rec.json";
    const refsim::Model with_state = refsim::parse_model(recorder_model(1), where);
    struct Case {
        refsim::Model model;
        double at;
        std::optional<double> charge;
        std::string says;
    } cases[] = {
        {refsim::parse_model(recorder_model(0), where), 0.0, {}, "no continuous states"},
        {with_state, 11.0, {}, "past the model's stop time 10 s"},
        {with_state, -1.0, {}, "zero or positive"},
        {with_state, 0.0, -0.5, "positive mass"},
        {with_state, 0.0, 1.2, "do not conserve a charge"},
        {refsim::load_model(fs::path(REFSIM_SOURCE_DIR) / "examples" / "evaporator_air.json"), 0.0, 2.0,
         "no steady state found at t = 0 s with a charge of 2 kg"},
        // Its fixed inlet pressure lies below the condensing pressure the condenser settles at.
        {refsim::load_model(fs::path(REFSIM_TEST_MODELS) / "condenser_air.json"), 0.0, {},
         "outside the operating envelope of cond: outlet pressure above the inlet pressure (P_out > P_in)"},
    };
    for (const Case& c : cases) {
        refsim::SteadyOptions o = options_at(c.at);
        o.charge = c.charge;
        try {
            refsim::find_steady_state(c.model, o);
            ADD_FAILURE() << "no error for " << c.says;
        } catch (const std::exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

// The program writes the steady model and names each state's rate; refused requests write nothing.
TEST(SteadyState, ProgramWritesTheSteadyModelOrNothing) {
    simtest::ScratchFolder dir;
    const fs::path model = fs::path(REFSIM_SOURCE_DIR) / "examples" / "air_cooled_step.json";
    const auto ok = simtest::run_refsim({"steady", model.string(), "-o", (dir.path() / "s.json").string()}, dir.path());
    ASSERT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_NE(ok.out.find("cond.P = "), std::string::npos) << ok.out;
    const refsim::Model steady = refsim::load_model(dir.path() / "s.json");
    EXPECT_EQ(steady.stop_time, 300.0);
    EXPECT_NE(refsim::get_parameter(steady, "cond.Condenser_P_inicial"), 999816.0);

    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--at", "301"},
                                                  std::vector<std::string>{"--charge", "2"}}) {
        std::vector<std::string> args = {"steady", model.string(), "-o", (dir.path() / "bad.json").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto bad = simtest::run_refsim(args, dir.path());
        EXPECT_EQ(bad.exit_code, 1);
        EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
        EXPECT_FALSE(fs::exists(dir.path() / "bad.json"));
        EXPECT_FALSE(fs::exists(dir.path() / "bad.json.part"));
    }
}

}  // namespace
