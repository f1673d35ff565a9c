// The engine API on the real examples: snapshots that continue bit for bit, external inputs that act
// like a Step block, parameters by name, signals by name.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "refsim/engine.hpp"
#include "sim_support.hpp"

namespace {

namespace fs = std::filesystem;
using simtest::RowSink;

fs::path example(const std::string& name) { return fs::path(REFSIM_SOURCE_DIR) / "examples" / (name + ".json"); }

std::vector<fs::path> plugins() { return {REFSIM_PLUGIN_DIR}; }

// Rows after `from` (exclusive) are the same bit for bit.
void expect_same_rows_after(const RowSink& a, const RowSink& b, double from) {
    ASSERT_EQ(a.names(), b.names());
    std::vector<std::size_t> ia, ib;
    for (std::size_t i = 0; i < a.times.size(); ++i)
        if (a.times[i] > from) ia.push_back(i);
    for (std::size_t i = 0; i < b.times.size(); ++i)
        if (b.times[i] > from) ib.push_back(i);
    ASSERT_EQ(ia.size(), ib.size());
    ASSERT_FALSE(ia.empty());
    for (std::size_t k = 0; k < ia.size(); ++k) {
        ASSERT_EQ(a.times[ia[k]], b.times[ib[k]]);
        const auto& ra = a.rows[ia[k]];
        const auto& rb = b.rows[ib[k]];
        ASSERT_EQ(std::memcmp(ra.data(), rb.data(), sizeof(double) * ra.size()), 0)
            << "rows differ at t = " << a.times[ia[k]];
    }
}

struct Whole {
    RowSink sink;
    refsim::RunResult result;
};

Whole run_whole(const refsim::Model& model) {
    Whole w;
    refsim::RunSettings s = refsim::settings_of(model);
    s.sink = &w.sink;
    refsim::Simulation sim(model, s, plugins());
    sim.initialize();
    sim.run_to_end();
    w.result = sim.finish();
    return w;
}

// A snapshot taken at `t` during a run, restored in a fresh simulation (from its bytes), continues as
// that run does.  With `stop_mode` the run stops at every logging time anyway, so that it is the
// uninterrupted run itself.
void check_snapshot_continues(const std::string& name, double t, bool stop_mode) {
    refsim::Model model = refsim::load_model(example(name));
    if (stop_mode) model.output_mode = refsim::OutputMode::stop;
    Whole whole;
    std::vector<std::uint8_t> bytes;
    {
        refsim::RunSettings s = refsim::settings_of(model);
        s.sink = &whole.sink;
        refsim::Simulation sim(model, s, plugins());
        sim.initialize();
        sim.advance_to(t);
        ASSERT_EQ(sim.time(), t);
        bytes = sim.snapshot().bytes();
        sim.run_to_end();
        whole.result = sim.finish();
        ASSERT_TRUE(whole.result.ok) << whole.result.error;
    }
    if (stop_mode) {
        const Whole uninterrupted = run_whole(model);
        expect_same_rows_after(uninterrupted.sink, whole.sink, -1.0);
    }
    RowSink rest;
    refsim::RunSettings s = refsim::settings_of(model);
    s.sink = &rest;
    refsim::Simulation second(model, s, plugins());
    second.restore(refsim::Snapshot::from_bytes(bytes));
    ASSERT_EQ(second.time(), t);
    second.run_to_end();
    const refsim::RunResult r = second.finish();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.notes, whole.result.notes) << "mode switches and sentinels carry over";
    expect_same_rows_after(whole.sink, rest, t);
}

TEST(Snapshot, AirCooledContinuesBitForBit) { check_snapshot_continues("air_cooled_step", 50.0, true); }

// Before the first switch, and between the two (after the restart at the first).
TEST(Snapshot, ModeSwitchContinuesBitForBitAcrossSwitches) {
    check_snapshot_continues("mode_switch", 30.0, false);
    check_snapshot_continues("mode_switch", 60.0, false);
}

TEST(Snapshot, RefusesAnotherModelsSnapshot) {
    const refsim::Model air = refsim::load_model(example("air_cooled_step"));
    const refsim::Model compressor = refsim::load_model(example("compressor_condenser"));
    refsim::Simulation a(air, refsim::settings_of(air), plugins());
    a.initialize();
    const refsim::Snapshot snap = a.snapshot();
    refsim::Simulation b(compressor, refsim::settings_of(compressor), plugins());
    b.initialize();
    EXPECT_THROW(b.restore(snap), refsim::SimulationError);
    std::vector<std::uint8_t> garbage(40, 7);
    EXPECT_THROW(refsim::Snapshot::from_bytes(garbage), refsim::SimulationError);
    std::vector<std::uint8_t> cut = snap.bytes();
    cut.resize(cut.size() - 8);
    EXPECT_THROW(b.restore(refsim::Snapshot::from_bytes(cut)), refsim::SimulationError);
}

// The Inport model set between steps matches the Step model at every logged time, bit for bit.
TEST(Inport, SetBetweenStepsMatchesAStepBlock) {
    const refsim::Model stepped = refsim::load_model(example("air_cooled_step"));
    refsim::Model driven = refsim::load_model(example("air_cooled_inport"));
    const Whole reference = run_whole(stepped);
    ASSERT_TRUE(reference.result.ok) << reference.result.error;

    RowSink rows;
    refsim::RunSettings s = refsim::settings_of(driven);
    s.sink = &rows;
    refsim::Simulation sim(driven, s, plugins());
    ASSERT_EQ(sim.inports().size(), 1u);
    EXPECT_EQ(sim.inports()[0].name, "m_sec");
    EXPECT_EQ(sim.inports()[0].start, std::vector<double>{0.32});
    ASSERT_EQ(sim.outports().size(), 1u);
    sim.initialize();
    sim.advance_to(100.0);
    const double flow[] = {0.40};
    sim.set_input("m_sec", flow);
    EXPECT_EQ(sim.signal("cond.m_sec"), 0.40);
    sim.run_to_end();
    EXPECT_EQ(sim.output("P")[0], sim.signal("cond.P"));
    const refsim::RunResult r = sim.finish();
    ASSERT_TRUE(r.ok) << r.error;

    // The Step model logs its source as "m_sec", the Inport as the same name; the Outport adds "P".
    ASSERT_EQ(reference.sink.times, rows.times);
    for (const std::string& name : reference.sink.names()) {
        const std::vector<double> a = reference.sink.column(name), b = rows.column(name);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(double) * a.size()), 0) << name;
    }
    EXPECT_EQ(rows.column("P"), rows.column("cond.P"));
}

TEST(Inport, ErrorsNameThePortAndTheWidth) {
    const refsim::Model driven = refsim::load_model(example("air_cooled_inport"));
    refsim::Simulation sim(driven, refsim::settings_of(driven), plugins());
    const double two[] = {1.0, 2.0};
    const double nan[] = {std::nan("")};
    try {
        sim.set_input("m_sec", two);
        ADD_FAILURE() << "no error for a wrong width";
    } catch (const refsim::ModelError& e) {
        EXPECT_STREQ(e.what(), "Inport 'm_sec' has 1 element, given 2");
    }
    EXPECT_THROW(sim.set_input("air", two), refsim::ModelError);
    EXPECT_THROW(sim.set_input("m_sec", nan), refsim::ModelError);
    EXPECT_THROW((void)sim.signal("cond.nothing"), refsim::ModelError);
    EXPECT_THROW((void)sim.output("m_sec"), refsim::ModelError);
}

TEST(Parameters, ListedByNameAndSetBeforeTheRun) {
    refsim::Model model = refsim::load_model(example("air_cooled_step"));
    const std::vector<refsim::ParameterInfo> list = refsim::list_parameters(model);
    auto has = [&](const std::string& name) {
        for (const auto& p : list)
            if (p.name == name) return true;
        return false;
    };
    for (const char* name : {"cond.alfa2", "cond.N_tubos", "cond.Condenser_P_inicial", "cond.Lmin", "refrigerant.value[2]",
                             "m_sec.after", "m_sec.time"})
        EXPECT_TRUE(has(name)) << name;
    EXPECT_FALSE(has("cond.tipo_intercambiador")) << "text fields are not parameters";
    EXPECT_EQ(refsim::get_parameter(model, "cond.alfa2"), 120.0);
    refsim::set_parameter(model, "cond.alfa2", 2500.0);
    refsim::set_parameter(model, "m_sec.after", 0.5);
    EXPECT_EQ(refsim::get_parameter(model, "cond.alfa2"), 2500.0);
    EXPECT_THROW(refsim::set_parameter(model, "cond.nothing", 1.0), refsim::ModelError);
    EXPECT_THROW(refsim::set_parameter(model, "cond.alfa2", std::nan("")), refsim::ModelError);

    // The new values reach the blocks.
    refsim::RunSettings s = refsim::settings_of(model);
    s.stop_time = 101.0;
    refsim::Simulation sim(model, s, plugins());
    sim.initialize();
    sim.run_to_end();
    EXPECT_EQ(sim.signal("m_sec"), 0.5);
    EXPECT_TRUE(sim.finish().ok);
}

TEST(Signals, EveryOutputInputAndStateByName) {
    const refsim::Model model = refsim::load_model(example("air_cooled_step"));
    refsim::Simulation sim(model, refsim::settings_of(model), plugins());
    sim.initialize();
    const std::vector<std::string> names = sim.signal_names();
    for (const char* name : {"cond.P", "cond.h_out", "cond.m_in", "cond.T_sec_in", "cond.dPdt", "cond.mode", "m_sec",
                             "refrigerant[3]"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(sim.signal("cond.m_sec"), sim.signal("m_sec")) << "an input reads its source";
    EXPECT_EQ(sim.signal("cond.mode"), 1.0);
    EXPECT_THROW(sim.advance_to(-1.0), refsim::SimulationError);
}

}  // namespace

namespace {

// The located switch times of a run, from its rows logged at every step (the row of the switching step
// is logged before its update).
struct Switches {
    std::vector<double> times, l3;
    refsim::RunResult result;
};

Switches mode_switches(double interval, bool locate) {
    refsim::Model model = refsim::load_model(example("mode_switch"));
    model.stop_time = 45.0;  // past the three-to-two-zone switch
    model.output_interval = interval;
    model.solver.locate_switches = locate;
    RowSink rows;
    refsim::RunSettings s = refsim::settings_of(model);
    s.sink = &rows;
    refsim::Simulation sim(model, s, plugins());
    sim.initialize();
    sim.run_to_end();
    Switches sw;
    sw.result = sim.finish();
    const auto mode = rows.column("cond.mode"), L3 = rows.column("cond.L3");
    for (std::size_t i = 1; i < mode.size(); ++i)
        if (mode[i] != mode[i - 1]) {
            sw.times.push_back(rows.times[i - 1]);
            sw.l3.push_back(L3[i - 1]);
        }
    return sw;
}

}  // namespace

// A switch goes where the update first makes it, whatever the logging; the subcooled length is at Lmin
// there.  With switches at step ends it comes later.
TEST(LocatedSwitch, SameTimeForEveryLoggingInterval) {
    const Switches every = mode_switches(0.0, true);
    ASSERT_TRUE(every.result.ok) << every.result.error;
    ASSERT_EQ(every.times.size(), 1u);
    EXPECT_NEAR(every.l3[0], 0.01, 1e-6) << "L3 at the three-to-two switch";
    EXPECT_GT(every.result.located_switches, 0);
    for (double interval : {1.0, 0.1}) {
        const Switches sw = mode_switches(interval, true);
        ASSERT_TRUE(sw.result.ok) << sw.result.error;
        EXPECT_EQ(sw.result.notes, every.result.notes) << "interval " << interval;
    }
    const Switches at_ends = mode_switches(0.0, false);
    ASSERT_EQ(at_ends.times.size(), 1u);
    EXPECT_EQ(at_ends.result.located_switches, 0);
    EXPECT_LT(at_ends.l3[0], 0.01 - 1e-4) << "at a step end the length has passed Lmin";
}

// A model with an Inport holds the latest step's row back: its snapshot carries that row.
TEST(Snapshot, CarriesTheRowAnInportModelHolds) {
    refsim::Model model = refsim::load_model(example("air_cooled_inport"));
    model.stop_time = 12.0;
    RowSink original, restored;
    std::vector<std::uint8_t> bytes;
    {
        refsim::RunSettings s = refsim::settings_of(model);
        s.sink = &original;
        refsim::Simulation sim(model, s, plugins());
        sim.initialize();
        sim.advance_to(10.0);
        const refsim::Snapshot snap = sim.snapshot();
        EXPECT_TRUE(snap.holds_row());
        bytes = snap.bytes();
        sim.run_to_end();
        ASSERT_TRUE(sim.finish().ok);
    }
    refsim::RunSettings s = refsim::settings_of(model);
    s.sink = &restored;
    refsim::Simulation sim(model, s, plugins());
    sim.restore(refsim::Snapshot::from_bytes(bytes));
    sim.run_to_end();
    ASSERT_TRUE(sim.finish().ok);
    ASSERT_EQ(restored.times, (std::vector<double>{10.0, 11.0, 12.0}));
    expect_same_rows_after(original, restored, 9.5);
}

// The run watches the charge of every block with an inventory entry point (the Condenser, not the
// Compressor): the charge-conserving condenser with equal in- and outflow keeps its charge.
TEST(Charge, BlocksWithAnInventoryAreWatched) {
    refsim::Model model = refsim::load_model(example("mode_switch_conserving"));
    refsim::RunSettings s = refsim::settings_of(model);
    s.stop_time = 20.0;
    refsim::Simulation sim(model, s, plugins());
    sim.initialize();
    sim.run_to_end();
    const refsim::RunResult r = sim.finish();
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.charges.size(), 1u);
    const refsim::BlockCharge& c = r.charges[0];
    EXPECT_EQ(c.block, "cond");
    EXPECT_TRUE(c.problem.empty()) << c.problem;
    EXPECT_NEAR(c.mass_start, 0.411, 0.001);  // kg
    EXPECT_NEAR(c.mass_end, c.mass_start, 1e-5);
    EXPECT_GT(c.energy_start, 0.0);

    const refsim::Model cycle = refsim::load_model(example("compressor_condenser"));
    refsim::Simulation both(cycle, refsim::settings_of(cycle), plugins());
    both.initialize();
    const refsim::RunResult started = both.finish();
    ASSERT_EQ(started.charges.size(), 1u);
    EXPECT_EQ(started.charges[0].block, "cond");
}
