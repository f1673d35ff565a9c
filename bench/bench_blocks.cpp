// Cost of one block step through the host layer, against the cost of the property calls it makes:
//   block/Condenser/output-mode1       the output step in mode 1 (superheated-length fit and extended state)
//   block/Condenser/derivatives-mode1  the derivative step in mode 1
//   block/Condenser/derivatives-mode2  the derivative step in mode 2
//   block/Compressor/output            the output step (suction-pressure solve and discharge state)
// each alternating with a replay of the property calls recorded from one such step, made again one after
// the other.  Counters: "calls" (property calls per step), "replay_ns" (time of the replay per step) and
// "ratio" (step time / replay time: the block's overhead ratio).  own-work/<same name> is the step with
// its property calls answered at once from a recording (the block's own work and the host's dispatch),
// host/callback one callback of a Constant source through the host.
//
// The Condenser is the one of the model given with --model (default: the air-cooled example), driven by
// that model's sources at t = 0; mode 2 is the same block started in mode 2.  The Compressor is the one
// of --compressor-model (default: the compressor-condenser example, if present), else an R134a
// compressor at 3 bar suction and 10 bar discharge.
//
// Each run uses one property library (--properties): "coolprop" (CoolProp's own PropsSI), "fastprops"
// (the fast front end, HEOS) or "fastprops-bicubic" (the front end, fluids as BICUBIC&HEOS::...).  The
// blocks open it through a counting library placed at Frevalt_files/libCoolProp.so of a scratch working
// folder; the replays go through the same counting library.  --record FILE writes the recorded calls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "refsim/diagram.hpp"
#include "refsim/model.hpp"
#include "property_libraries.hpp"
#include "recorded_queries.hpp"

namespace {

namespace fs = std::filesystem;
using refsim::Json;

struct Options {
    std::string properties = "coolprop";
    std::string model = std::string(REFSIM_SOURCE_DIR) + "/examples/air_cooled_step.json";
    std::string compressor_model;
    std::string record;
};
Options options;

// ---- the counting library in a scratch working folder ----

using CallsFn = long (*)();
using VoidFn = void (*)();
using RecordFn = void (*)(int);
using RecordedFn = const std::vector<bench::Query>* (*)();

struct Counter {
    fs::path folder;
    bench::PropsSIFn props = nullptr;
    CallsFn calls = nullptr;
    VoidFn reset = nullptr;
    RecordFn record = nullptr;
    RecordedFn recorded = nullptr;
    RecordFn playback = nullptr;
};
Counter counter;

void prepare_working_folder() {
    std::string pattern = (fs::temp_directory_path() / "refsim-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    counter.folder = pattern;
    const fs::path files = counter.folder / "Frevalt_files";
    fs::create_directory(files);
    const std::string coolprop = bench::coolprop_path();
    std::string target = coolprop;
    if (options.properties != "coolprop") {
        fs::copy_file(bench::front_end_path(), files / "libCoolProp-fast.so");
        fs::create_symlink(coolprop, files / "libCoolProp-real.so");
        target = (files / "libCoolProp-fast.so").string();
    }
    setenv("REFSIM_COUNTING_TARGET", target.c_str(), 1);
    fs::copy_file(REFSIM_COUNTING_LIBRARY, files / "libCoolProp.so");
    const std::string shim = (files / "libCoolProp.so").string();
    void* h = bench::open_library(shim);
    counter.props = bench::symbol<bench::PropsSIFn>(h, "PropsSI", shim);
    counter.calls = bench::symbol<CallsFn>(h, "counting_props_calls", shim);
    counter.reset = bench::symbol<VoidFn>(h, "counting_props_reset", shim);
    counter.record = bench::symbol<RecordFn>(h, "counting_props_record", shim);
    counter.recorded = bench::symbol<RecordedFn>(h, "counting_props_recorded", shim);
    counter.playback = bench::symbol<RecordFn>(h, "counting_props_playback", shim);
    fs::current_path(counter.folder);
}

// ---- models ----

std::string fluid(const std::string& name) {
    if (options.properties != "fastprops-bicubic" || name.find("::") != std::string::npos) return name;
    return "BICUBIC&HEOS::" + name;
}

// Fluid names of the chosen backend, and the Condenser's initial mode.
void adapt(refsim::Model& model, int condenser_mode) {
    for (refsim::BlockDefinition& b : model.blocks) {
        if (b.type != "Condenser" && b.type != "Compressor") continue;
        Json& params = b.definition["parameters"];
        if (b.type == "Condenser") {
            params[1] = fluid(params[1].get<std::string>());
            params[2] = fluid(params[2].get<std::string>());
            if (condenser_mode != 0) params[3]["Condenser_mode"] = condenser_mode;
        } else if (b.type == "Compressor") {
            params[1] = fluid(params[1].get<std::string>());
        }
    }
}

refsim::Model compressor_model() {
    if (!options.compressor_model.empty()) return refsim::load_model(options.compressor_model);
    // 5.5 g/s of R134a, 10 K superheat at about 3 bar, discharged at 10 bar, 50 rev/s, 25 °C around.
    const char* text = R"({
      "stop_time": 1.0,
      "blocks": {
        "comp": {"type": "Compressor", "parameters": [
          {"a": 40.0, "b": 1.1, "c": 0.05, "St": 1.0e-5, "UA_vsc": 0.8}, "R134a", 300000.0]},
        "in": {"type": "Constant", "value": [50.0, 1000000.0, 0.0055, 407000.0, 298.15]}},
      "connections": [{"from": "in:0", "to": "comp:0"}]})";
    return refsim::parse_model(text, counter.folder / "compressor.json");
}

// ---- the block under test ----

enum class Subject { condenser_mode1, condenser_mode2, compressor };

struct Fixture {
    Subject subject;
    std::unique_ptr<refsim::Diagram> diagram;
    host::BlockInstance* block = nullptr;
};
std::unique_ptr<Fixture> active;

host::BlockInstance& activate(Subject s) {
    if (active && active->subject == s) return *active->block;
    active.reset();
    auto f = std::make_unique<Fixture>();
    f->subject = s;
    refsim::Model model = s == Subject::compressor ? compressor_model() : refsim::load_model(fs::absolute(options.model));
    adapt(model, s == Subject::condenser_mode2 ? 2 : 0);
    const std::vector<fs::path> plugins{REFSIM_PLUGIN_DIR};
    f->diagram = std::make_unique<refsim::Diagram>(model, plugins);
    f->diagram->initialize();
    f->diagram->outputs(0.0);
    const char* type = s == Subject::compressor ? "Compressor" : "Condenser";
    for (refsim::DiagramBlock& b : f->diagram->blocks())
        if (b.type == type) f->block = b.block.get();
    if (f->block == nullptr) throw std::runtime_error(std::string("the model has no ") + type + " block");
    active = std::move(f);
    return *active->block;
}

enum class Step { output, derivatives };

void take_step(host::BlockInstance& b, Step step) {
    if (step == Step::output)
        b.outputs(0.0);
    else
        b.derivatives(0.0);
}

struct Case {
    std::string name;
    Subject subject;
    Step step;
    std::vector<bench::Query> calls;  // recorded from one step
};

// The property calls of one step, after a warm-up step (tables loaded, start values settled).
std::vector<bench::Query> record_step(Subject s, Step step) {
    host::BlockInstance& b = activate(s);
    take_step(b, step);
    counter.reset();
    counter.record(1);
    take_step(b, step);
    counter.record(0);
    return *counter.recorded();
}

// Steps and replays alternate, so that both see the same state of the machine; the benchmark's time is
// the step's, and the counters give the replay's time per step and the ratio of the two.
void run_step(benchmark::State& st, const Case* c) {
    using clock = std::chrono::steady_clock;
    host::BlockInstance& b = activate(c->subject);
    take_step(b, c->step);
    const bench::PropsSIFn props = counter.props;
    const long calls_before = counter.calls();
    double step_total = 0.0, replay_total = 0.0;
    long steps = 0, replayed = 0;
    for (auto _ : st) {
        const auto t0 = clock::now();
        take_step(b, c->step);
        const auto t1 = clock::now();
        for (const bench::Query& q : c->calls) benchmark::DoNotOptimize(q.on(props));
        const auto t2 = clock::now();
        const double step = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(step);
        step_total += step;
        replay_total += std::chrono::duration<double>(t2 - t1).count();
        ++steps;
        replayed += static_cast<long>(c->calls.size());
    }
    const double n = static_cast<double>(steps);
    st.counters["calls"] = static_cast<double>(counter.calls() - calls_before - replayed) / n;
    st.counters["recorded_calls"] = static_cast<double>(c->calls.size());
    st.counters["replay_ns"] = replay_total / n * 1e9;
    st.counters["ratio"] = step_total / replay_total;
}

// What a step writes: the outputs of all ports, or the derivatives.
std::vector<double> step_result(host::BlockInstance& b, Step step) {
    std::vector<double> r;
    if (step == Step::derivatives) return std::vector<double>(b.derivative_vector(), b.derivative_vector() + b.num_cont_states());
    for (int port = 0; port < b.num_output_ports(); ++port) r.insert(r.end(), b.output(port), b.output(port) + b.output_width(port));
    return r;
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

// The block's own work: the step with every property call answered at once from a recording of the
// same step (the step takes the same path, which is checked).
void run_own_work(benchmark::State& st, const Case* c) {
    host::BlockInstance& b = activate(c->subject);
    take_step(b, c->step);
    counter.reset();
    counter.record(1);
    take_step(b, c->step);
    counter.record(0);
    const std::vector<double> expected = step_result(b, c->step);
    const long recorded_calls = static_cast<long>(counter.recorded()->size());
    counter.playback(1);
    take_step(b, c->step);
    const bool path_kept = same(step_result(b, c->step), expected) && counter.calls() == 2 * recorded_calls;
    counter.playback(0);
    if (!path_kept) {
        st.SkipWithError("the step takes another path when its property calls are played back");
        return;
    }
    counter.playback(1);
    for (auto _ : st) take_step(b, c->step);
    counter.playback(0);
    st.counters["calls"] = static_cast<double>(recorded_calls);
}

// One callback through the host on a block that does almost nothing (a Constant source).
void run_host_callback(benchmark::State& st) {
    activate(Subject::condenser_mode1);
    host::BlockInstance* constant = nullptr;
    for (refsim::DiagramBlock& b : active->diagram->blocks())
        if (b.type == "Constant") constant = b.block.get();
    if (constant == nullptr) {
        st.SkipWithError("the model has no Constant block");
        return;
    }
    for (auto _ : st) constant->outputs(0.0);
}

std::vector<Case> cases;

bool take_option(const char* arg, const char* name, std::string* value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    *value = arg + n + 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Our options first; the rest goes to Google Benchmark.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!(take_option(argv[i], "--properties", &options.properties) || take_option(argv[i], "--model", &options.model) ||
              take_option(argv[i], "--compressor-model", &options.compressor_model) ||
              take_option(argv[i], "--record", &options.record)))
            rest.push_back(argv[i]);
    }
    if (options.properties != "coolprop" && options.properties != "fastprops" && options.properties != "fastprops-bicubic") {
        std::fprintf(stderr, "bench_blocks: --properties must be coolprop, fastprops or fastprops-bicubic\n");
        return 1;
    }
    const fs::path start_folder = fs::current_path();
    try {
        options.model = fs::absolute(options.model).string();
        const fs::path example = fs::path(REFSIM_SOURCE_DIR) / "examples" / "compressor_condenser.json";
        if (options.compressor_model.empty() && fs::exists(example)) options.compressor_model = example.string();
        if (!options.compressor_model.empty()) options.compressor_model = fs::absolute(options.compressor_model).string();
        if (!options.record.empty()) options.record = fs::absolute(options.record).string();
        prepare_working_folder();
        cases = {
            {"Condenser/output-mode1", Subject::condenser_mode1, Step::output, {}},
            {"Condenser/derivatives-mode1", Subject::condenser_mode1, Step::derivatives, {}},
            {"Condenser/derivatives-mode2", Subject::condenser_mode2, Step::derivatives, {}},
            {"Compressor/output", Subject::compressor, Step::output, {}},
        };
        for (Case& c : cases) c.calls = record_step(c.subject, c.step);
        if (!options.record.empty()) {
            for (std::size_t i = 0; i < cases.size(); ++i) bench::write_queries(options.record, cases[i].calls, i > 0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_blocks: %s\n", e.what());
        return 1;
    }
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(("block/" + c.name).c_str(), run_step, &c)->UseManualTime();
        benchmark::RegisterBenchmark(("own-work/" + c.name).c_str(), run_own_work, &c);
    }
    benchmark::RegisterBenchmark("host/callback", run_host_callback);
    int rest_argc = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_argc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;
    benchmark::AddCustomContext("properties", options.properties);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    active.reset();
    fs::current_path(start_folder);
    std::error_code ec;
    fs::remove_all(counter.folder, ec);
    return 0;
}
