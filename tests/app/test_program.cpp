// The refsim program: one clear line and a non-zero exit for every kind of bad input, a block's own
// error (missing property library), the eval snapshot, results kept up to a non-finite stop, two
// condensers in one model computing what each computes alone, the stop signals, and the results file
// kept by a refused run and locked against a second one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "property_folder.hpp"
#include "sim_support.hpp"

namespace {

using simtest::run_refsim;
using simtest::ScratchFolder;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Handed to a program run from a scratch folder, so REFSIM_TEST_MODELS has to be a path that
// resolves from there too.
std::string condenser_model_path() { return std::string(REFSIM_TEST_MODELS) + "/condenser_air.json"; }

// Counts newline characters, not pieces of text: "a\nb" gives 1 and an empty text 0. A check for
// exactly one line of stderr therefore also demands that the message ends with a newline.
int line_count(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST(BadInput, EachProblemIsOneLineAndAFailedExit) {
    // The recorder takes one element and the constant gives three. The connection cases rest on
    // this: a:0 to rec:0 is a width mismatch, a:0[0] fits, and a:0[5] is past the end.
    const std::string rec = R"({"type": "Recorder", "parameters": [{"inputs": 1}]})";
    const std::string src = R"("a": {"type": "Constant", "value": [1, 2, 3]})";
    // Pastes raw JSON text between the braces and brackets, so callers pass comma-joined members
    // without the outer pair. Leaving out the connections gives an empty list, which the undriven
    // case needs.
    auto model = [](const std::string& blocks, const std::string& connections = "") {
        return R"({"stop_time": 1, "blocks": {)" + blocks + R"(}, "connections": [)" + connections + "]}";
    };
    // The message is looked up as a substring of stderr, so a case may give just the part that
    // identifies its problem.
    struct Case {
        const char* what;
        std::string model;
        std::string message;
    };
    // The models are text and not built as JSON objects, since a syntax error or a repeated key
    // could not survive in an object. In the first case the comma is missing before "value" on the
    // third line; that token ends at column 34, which is the position the message gives. In the
    // path cases, out/../../escaped.csv starts inside the model's folder but resolves to
    // ../escaped.csv. Connections are numbered from 1 in the messages.
    const Case cases[] = {
        {"syntax", "{\"stop_time\": 1,\n \"blocks\": {\n  \"a\": {\"type\": \"Constant\" \"value\": 1}}}",
         "model.json:3:34: syntax error while parsing object"},
        {"no stop time", R"({"blocks": {"a": {"type": "Constant", "value": 1}}})", "missing 'stop_time'"},
        {"misspelt field", R"({"stop_tme": 1, "blocks": {}})", "unknown field 'stop_tme' in the model"},
        {"unknown solver", R"({"stop_time": 1, "solver": {"type": "ode45"}, "blocks": {"a": {"type": "Constant", "value": 1}}})",
         "unknown solver 'ode45'"},
        {"duplicate block", R"({"stop_time": 1, "blocks": {"a": {"type": "Constant", "value": 1}, "a": {"type": "Constant", "value": 2}}})",
         "the key 'a' appears twice"},
        {"unknown type", model(R"("c": {"type": "Condensr", "parameters": []})"), "no plug-in for block type 'Condensr'"},
        {"results outside the model folder", R"({"stop_time": 1, "output": {"file": "../escaped.csv"}, "blocks": {"a": {"type": "Constant", "value": 1}}})",
         "'output' field 'file' names '../escaped.csv', outside the model's folder; give such a results file with --output"},
        {"results at an absolute path", R"({"stop_time": 1, "output": {"file": "/tmp/refsim-escaped.csv"}, "blocks": {"a": {"type": "Constant", "value": 1}}})",
         "'output' field 'file' names '/tmp/refsim-escaped.csv', outside the model's folder"},
        {"results back out through a subfolder", R"({"stop_time": 1, "output": {"file": "out/../../escaped.csv"}, "blocks": {"a": {"type": "Constant", "value": 1}}})",
         "outside the model's folder"},
        {"unsafe type", model(R"("c": {"type": "../Condenser"})"), "invalid block type '../Condenser'"},
        {"bad parameter", model(R"("c": {"type": "Recorder", "parameters": [true]})"), "parameter 0 is true/false"},
        {"unknown block", model(src + R"(, "rec": )" + rec, R"({"from": "b:0[0]", "to": "rec:0"})"), "no block 'b'"},
        {"unknown port", model(src + R"(, "rec": )" + rec, R"({"from": "a:1[0]", "to": "rec:0"})"),
         "Constant 'a' has no output port 1 (it has port 0)"},
        {"bad element", model(src + R"(, "rec": )" + rec, R"({"from": "a:0[5]", "to": "rec:0"})"),
         "output a:0 has 3 elements, there is no element 5"},
        {"bad reference", model(src + R"(, "rec": )" + rec, R"({"from": "a-0", "to": "rec:0"})"),
         "'a-0' is not \"block:port\""},
        {"width mismatch", model(src + R"(, "rec": )" + rec, R"({"from": "a:0", "to": "rec:0"})"),
         "width mismatch: output a:0 has 3 elements, input rec:0 has 1 element"},
        {"port to element", model(src + R"(, "rec": )" + rec, R"({"from": "a:0", "to": "rec:0[0]"})"),
         "width mismatch: output a:0 has 3 elements and cannot be joined to a single element"},
        {"undriven", model(src + R"(, "rec": )" + rec), "input rec:0 of Recorder 'rec' is not connected (1 element: rec.u0[0])"},
        {"driven twice", model(src + R"(, "rec": )" + rec, R"({"from": "a:0[0]", "to": "rec:0"}, {"from": "a:0[1]", "to": "rec:0"})"),
         "input rec:0[0] (rec.u0[0]) is driven twice: by a:0[0] (connection 1) and by a:0[1] (connection 2)"},
        {"algebraic loop", model(R"("rec": )" + rec, R"({"from": "rec:0[0]", "to": "rec:0"})"), "algebraic loop: rec -> rec"},
        {"missing table", model(R"("t": {"type": "Table", "file": "nowhere.csv"})"), "cannot open the table file"},
        {"parameter count", model(R"("cond": {"type": "Condenser", "parameters": [{}, "R134a", "Air", {}]})"),
         "Condenser 'cond': expects 5 dialog parameters, the model gives 4"},
        {"block error", model(R"("rec": {"type": "Recorder", "parameters": [{"inputs": 0, "fail_at_init": "no fluid here"}]})"),
         "Recorder 'rec' in mdlInitializeConditions at t = 0: no fluid here"},
    };
    // One table drives all the cases. The expectations don't abort, so a wrong message in one case
    // still lets the later ones run, and the trace names the case that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case keeps a results file or model of an earlier case from
        // influencing the next.
        ScratchFolder f;
        f.write("model.json", c.model);
        const auto r = run_refsim({"run", "model.json"}, f.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A second line, such as a stack of causes or a usage text, would fail here even with the
        // right message present.
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // of the prefix.
        EXPECT_EQ(r.err.rfind("refsim: error: ", 0), 0u) << r.err;
    }
}

// Without Frevalt_files/ the Condenser's initial-condition step fails: the run ends with the block's
// message, terminates the block and exits non-zero.
TEST(BlockError, MissingPropertyLibraryEndsTheRunCleanly) {
    // A plug-in folder of its own without a property library beside it, run from a folder without one.
    ScratchFolder f;
    // The property library is looked for beside the plug-ins, so the installed plug-in folder
    // can't be used here: the plug-in is copied to a folder that has no library next to it.
    fs::create_directory(f.path() / "plugins");
    // The shared object goes together with its port description, so that the run gets as far as
    // the block's initial conditions and fails there and not while loading the plug-in.
    for (const char* file : {"Condenser.so", "Condenser.ports.json"})
        fs::copy_file(fs::path(REFSIM_PLUGIN_DIR) / file, f.path() / "plugins" / file);
    // The results file and the plug-in path are relative to the scratch folder, where the program
    // runs; the model is read from the test models.
    const auto r = run_refsim({"run", condenser_model_path(), "-o", "out.csv", "--plugin-path", "plugins"}, f.path());
    EXPECT_EQ(r.exit_code, 1);
    // The expected text stops inside the library's file name, which leaves its ending unchecked.
    EXPECT_NE(r.err.find("Condenser 'cond' in mdlInitializeConditions at t = 0: Condenser: cannot open the property "
                         "library 'Frevalt_files/libCoolProp"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(line_count(r.err), 1) << r.err;
}

// Started from any folder, the blocks find the property library beside the plug-ins.
TEST(PropertyLibrary, FoundBesideThePluginsFromAnotherFolder) {
    // The scratch folder holds no property library, so a successful run must have found it
    // elsewhere.
    ScratchFolder f;
    // The stop time is cut to 2 s because the test needs a start and some results, not a settled
    // condenser.
    const auto r = run_refsim({"run", condenser_model_path(), "-o", (f.path() / "out.csv").string(), "--stop-time", "2"},
                              f.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Shows that the run did not succeed by creating or copying the library folder into the
    // working folder.
    EXPECT_FALSE(fs::exists(f.path() / "Frevalt_files"));
    // The size is a coarse sign that rows were written; the values are not checked here.
    EXPECT_GT(simtest::read_file(f.path() / "out.csv").size(), 100u);
}

TEST(Eval, PrintsTheSnapshotContract) {
    ScratchFolder f;
    // The values are picked for the number format. 0.30000000000000004 needs 17 significant digits
    // and 1e-300 would be lost in fixed notation. The recorder's state of -10 with a decay of
    // 1e308 gives a derivative of magnitude 1e309, beyond the largest double (about 1.8e308),
    // hence infinite. The memory starts at 7 while its input is -2.5, so its state before and
    // after an update can be told apart.
    f.write("model.json", R"({"stop_time": 1,
      "blocks": {"c": {"type": "Constant", "value": [0.30000000000000004, 1e-300, -2.5]},
                 "m": {"type": "Memory", "initial": [7]},
                 "rec": {"type": "Recorder", "parameters": [{"x0": -10, "decay": 1e308, "nan_output_at": 0}]}},
      "connections": [{"from": "c:0[2]", "to": "m:0"}, {"from": "c:0[0]", "to": "rec:0"}]})");
    // The same model is evaluated without and with the update; the first snapshot has to be the
    // same in both, since the checks on it don't depend on the flag.
    for (bool update : {false, true}) {
        SCOPED_TRACE(update);
        std::vector<std::string> args = {"eval", "model.json"};
        if (update) args.push_back("--update");
        const auto r = run_refsim(args, f.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The ordered JSON type keeps the keys as printed, so the comparisons below also fix their
        // order. With the default nlohmann type they would come out sorted.
        const Json j = Json::parse(r.out);
        std::vector<std::string> keys;
        for (const auto& [k, v] : j.items()) keys.push_back(k);
        EXPECT_EQ(keys, update ? std::vector<std::string>({"time", "blocks", "after_update"})
                               : std::vector<std::string>({"time", "blocks"}));
        EXPECT_EQ(j["time"], 0.0);
        std::vector<std::string> names;
        for (const auto& [k, v] : j["blocks"].items()) {
            names.push_back(k);
            std::vector<std::string> fields;
            for (const auto& [field, value] : v.items()) fields.push_back(field);
            // All four fields are required for every block, including those that have no states.
            EXPECT_EQ(fields, std::vector<std::string>({"outputs", "continuous_states", "derivatives", "discrete_states"}));
        }
        EXPECT_EQ(names, std::vector<std::string>({"c", "m", "rec"}));
        const Json& b = j["blocks"];
        // Compared with exact equality: the printed text has to read back to the same double.
        EXPECT_EQ(b["c"]["outputs"][0][0].get<double>(), 0.30000000000000004);
        EXPECT_EQ(b["c"]["outputs"][0][1].get<double>(), 1e-300);
        EXPECT_EQ(b["m"]["outputs"], Json::parse("[[7.0]]"));
        EXPECT_EQ(b["m"]["discrete_states"], Json::parse("[7.0]"));
        // JSON has no literal for NaN or infinity, so the snapshot gives them as the strings "nan"
        // and "inf".
        EXPECT_EQ(b["rec"]["outputs"][0][0], "nan");
        EXPECT_EQ(b["rec"]["continuous_states"], Json::parse("[-10.0]"));
        EXPECT_EQ(b["rec"]["derivatives"], Json::parse(R"(["inf"])"));
        // A block without continuous states shows an empty array, not null.
        EXPECT_EQ(b["c"]["continuous_states"], Json::array());
        if (update) {
            const Json& a = j["after_update"];
            EXPECT_EQ(a["time"], 0.0);
            // The update stores the memory's input c:0[2], -2.5, in place of the initial 7.
            EXPECT_EQ(a["blocks"]["m"]["discrete_states"], Json::parse("[-2.5]"));
            EXPECT_EQ(a["blocks"]["m"]["outputs"], Json::parse("[[7.0]]")) << "no output step after the update";
        }
    }
}

TEST(NonFinite, ResultsFileKeepsEveryRowBeforeTheStop) {
    ScratchFolder f;
    // Steps of 0.1 s reach 0.5 s with finite output. The NaN set for 0.55 s then appears at the
    // midpoint stage of the RK4 step from 0.5 to 0.6 s, which is why the message below names a
    // time that is no logging instant.
    f.write("model.json", R"({"stop_time": 1, "solver": {"type": "rk4", "fixed_step": 0.1},
      "output": {"interval": 0.1, "file": "results.csv"},
      "blocks": {"rec": {"type": "Recorder", "parameters": [{"inputs": 0, "nan_output_at": 0.55}]}}})");
    const auto r = run_refsim({"run", "model.json"}, f.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("non-finite output rec.y0[0] = nan (Recorder 'rec', output 0[0]) at t = 0.55"),
              std::string::npos)
        << r.err;
    const std::string csv = simtest::read_file(f.path() / "results.csv");
    EXPECT_EQ(line_count(csv), 7) << csv;  // header and t = 0 ... 0.5
    // The leading newline and the comma tie the match to the time column, so a 0.5 elsewhere in a
    // row doesn't count.
    EXPECT_NE(csv.find("\n0.5,"), std::string::npos) << csv;
}

// Ctrl-C stops the run after the current step; the results file holds complete rows up to there.
TEST(Interrupt, KeepsACompleteResultsFile) {
    ScratchFolder f;
    // A run meant to go on until interrupted: no bound on its steps.
    f.write("model.json", R"({"stop_time": 1e9, "solver": {"type": "rk4", "fixed_step": 0.001, "max_steps": 0},
      "output": {"interval": 0.01, "file": "results.csv"},
      "blocks": {"rec": {"type": "Recorder", "parameters": [{"inputs": 0, "decay": 0.001}]}}})");
    simtest::RefsimProcess refsim({"run", "model.json"}, f.path());
    // The pid goes to kill() below, where 0 or a negative number would signal a whole process
    // group, the test itself possibly included. The test must stop here if the start failed.
    ASSERT_GT(refsim.pid(), 0);
    // Wait (without a time limit of the test's own) until some rows are on disk.
    while (line_count(simtest::read_file(f.path() / "results.csv")) < 5 && refsim.running()) usleep(10000);
    // Reached once the file has at least five lines, the header and four rows, or once the process
    // has ended by itself; in the latter case the exit code below tells.
    kill(refsim.pid(), SIGINT);
    const auto r = refsim.wait();
    // 130 is 128 + 2, the number of SIGINT.
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("interrupted at t = "), std::string::npos) << r.out;
    // Read after wait(), when the process can't write any more.
    const std::string csv = simtest::read_file(f.path() / "results.csv");
    // Has to abort the test, because back() on an empty string is undefined.
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv.back(), '\n');
    std::istringstream lines(csv);
    std::string header, line, last;
    std::getline(lines, header);
    while (std::getline(lines, line)) last = line;
    // A row cut short before its last field has fewer commas than the header; one cut inside its
    // last field lacks the newline checked above. The two checks together show that the last row
    // is whole.
    EXPECT_EQ(std::count(last.begin(), last.end(), ','), std::count(header.begin(), header.end(), ',')) << last;
}

// Two condensers with different parameters in one model give, element for element, what each gives
// alone (fixed-step RK4 treats every state component alike, so the results agree to the bit).
TEST(TwoCondensers, EachComputesWhatItComputesAlone) {
    // The three runs share this folder, so that differences between them can come just from the
    // models.
    PropertyFolder props(REFSIM_FAKE_COOLPROP);
    const Json base = Json::parse(simtest::read_file(condenser_model_path()));
    // Makes a renamed copy of the base model's blocks and connections and changes the condenser's
    // tube count, its three alfa values and its initial pressure. The suffix goes on every block,
    // not just the condenser, so two variants can be merged into one model without a clash of
    // names or shared inputs.
    auto variant = [&](const std::string& suffix, double n_tubes, double alfa_scale, double p0) {
        Json blocks = Json::object();
        for (const auto& [name, block] : base["blocks"].items()) {
            Json b = block;
            if (name == "cond") {
                b["parameters"][0]["N_tubos"] = n_tubes;
                for (const char* a : {"alfa1", "alfa2", "alfa3"})
                    b["parameters"][0][a] = b["parameters"][0][a].get<double>() * alfa_scale;
                b["parameters"][3]["Condenser_P_inicial"] = p0;
            }
            blocks[name + suffix] = b;
        }
        Json connections = Json::array();
        for (const Json& c : base["connections"]) {
            // Inserts the suffix before the port: "cond:0[3]" with "_1" becomes "cond_1:0[3]". The
            // reference must contain a colon; without one the second substr would throw.
            auto rename = [&](const std::string& ref) { return ref.substr(0, ref.find(':')) + suffix + ref.substr(ref.find(':')); };
            connections.push_back({{"from", rename(c["from"])}, {"to", rename(c["to"])}});
        }
        return std::make_pair(blocks, connections);
    };
    auto model = [&](std::initializer_list<std::pair<Json, Json>> parts) {
        // Starts from the base model to keep its other settings, such as the stop time, and
        // replaces the solver, blocks and connections. With an adaptive solver the error of one
        // condenser would set the steps of the other, and the merged run could not match the
        // single ones bit for bit.
        Json m = base;
        m["solver"] = {{"type", "rk4"}, {"fixed_step", 0.05}};
        m["blocks"] = Json::object();
        m["connections"] = Json::array();
        for (const auto& [blocks, connections] : parts) {
            for (const auto& [name, b] : blocks.items()) m["blocks"][name] = b;
            for (const Json& c : connections) m["connections"].push_back(c);
        }
        return m.dump();
    };
    // The variants differ in all three settings: 10 against 14 tubes, alfa values scaled by 1.0
    // against 1.5, and initial pressures of 1.0e6 against 1.1e6.
    const auto one = variant("_1", 10.0, 1.0, 1.0e6), two = variant("_2", 14.0, 1.5, 1.1e6);
    const auto alone_1 = simtest::run_model(model({one}), props.path());
    const auto alone_2 = simtest::run_model(model({two}), props.path());
    const auto both = simtest::run_model(model({one, two}), props.path());
    // A failed run ends the test here, before incomplete columns are compared.
    ASSERT_TRUE(alone_1.result.ok) << alone_1.result.error;
    ASSERT_TRUE(alone_2.result.ok) << alone_2.result.error;
    ASSERT_TRUE(both.result.ok) << both.result.error;
    int compared = 0;
    // Walks the columns of the single runs and looks up the same names in the merged one. Whole
    // columns are compared exactly, without a tolerance, so a state shared between the two blocks
    // would show at its first effect.
    for (const auto* alone : {&alone_1, &alone_2}) {
        for (const std::string& name : alone->sink.names()) {
            EXPECT_EQ(alone->sink.column(name), both.sink.column(name)) << name;
            ++compared;
        }
    }
    // Guards against passing with few or no columns compared.
    EXPECT_GT(compared, 60);
    // If the changed parameters had no effect, mixing up the two condensers would go unnoticed;
    // the differing final pressures rule that out.
    EXPECT_NE(alone_1.sink.column("cond_1.P").back(), alone_2.sink.column("cond_2.P").back());
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A run of the Recorder that goes on until it is stopped, logging every 0.01 s.
const char* const kEndlessModel = R"({"stop_time": 1e4, "solver": {"type": "rk4", "fixed_step": 0.001},
  "output": {"interval": 0.01, "file": "results.csv"},
  "blocks": {"rec": {"type": "Recorder", "parameters": [{"inputs": 0, "decay": 0.001}]}}})";

// Polls every 10 ms until the file has the header and `rows` rows: 5 rows need 6 newlines. It also
// returns when the process ends early, so callers have to check the outcome themselves. There is
// no time limit.
void wait_for_rows(simtest::RefsimProcess& refsim, const fs::path& csv, int rows) {
    while (line_count(simtest::read_file(csv)) < rows + 1 && refsim.running()) usleep(10000);
}

}  // namespace

// SIGTERM (kill) and SIGHUP (a closed terminal) stop a run as Ctrl-C does: after the current step, with
// complete results, one line, and the shell's exit status for the signal, 128 + its number.
TEST(Interrupt, TerminateAndHangUpStopTheRunLikeCtrlC) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        ScratchFolder f;
        f.write("model.json", kEndlessModel);
        simtest::RefsimProcess refsim({"run", "model.json"}, f.path());
        ASSERT_GT(refsim.pid(), 0);
        wait_for_rows(refsim, f.path() / "results.csv", 5);
        kill(refsim.pid(), signo);
        const auto r = refsim.wait();
        // Gives 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
        EXPECT_EQ(r.exit_code, 128 + signo);
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(std::string("refsim: interrupted (") + (signo == SIGINT ? "SIGINT" : signo == SIGTERM ? "SIGTERM" : "SIGHUP") +
                             "); results up to t = "),
                  std::string::npos)
            << r.err;
        const std::string csv = simtest::read_file(f.path() / "results.csv");
        ASSERT_FALSE(csv.empty());
        EXPECT_EQ(csv.back(), '\n');
        // The lock file beside the results must be gone after an interrupted run, not just after a
        // completed one.
        EXPECT_FALSE(fs::exists(f.path() / "results.csv.lock")) << "the run finished its results";
    }
}

// NaN or an infinity given to a numeric option is refused (it was taken for "not given").
TEST(BadInput, NonFiniteOptionsAreRefused) {
    ScratchFolder f;
    f.write("model.json", R"({"stop_time": 1, "blocks": {"c": {"type": "Constant", "value": 1}}})");
    // Six options with four spellings make 24 runs. "-inf" is passed as an argument of its own, so
    // the option has to take it as its value although it starts with a dash.
    for (const char* option : {"--stop-time", "--rel-tol", "--abs-tol", "--output-interval", "--max-step", "--fixed-step"}) {
        for (const char* value : {"nan", "NaN", "inf", "-inf"}) {
            SCOPED_TRACE(std::string(option) + " " + value);
            const auto r = run_refsim({"run", "model.json", option, value}, f.path());
            EXPECT_NE(r.exit_code, 0);
            // The message repeats the value as typed: "NaN" is not turned into "nan".
            EXPECT_NE(r.err.find(std::string(option) + ": must be a finite number, not '" + value + "'"), std::string::npos)
                << r.err;
        }
    }
}

// A bad run setting gives the engine's message, the one every front end gives (bad_run_settings.json).
TEST(BadInput, RunSettingsGiveTheEnginesMessages) {
    ScratchFolder f;
    f.write("model.json", R"({"stop_time": 1, "blocks": {"c": {"type": "Constant", "value": 1}}})");
    // If the file can't be opened, parsing the empty stream throws and the test fails.
    std::ifstream in(std::string(REFSIM_SOURCE_DIR) + "/tests/engine/bad_run_settings.json");
    const Json cases = Json::parse(in).at("cases");
    // An empty list would otherwise let the loop pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump());
        // A string case is taken without its JSON quotes, which dump() would add; numbers and
        // other values are passed as JSON writes them.
        const std::string value = c.at("value").is_string() ? c.at("value").get<std::string>() : c.at("value").dump();
        // Joining with "=" keeps option and value in one argument, even for a value that is empty
        // or starts with a dash.
        const auto r = run_refsim({"run", "model.json", c.at("option").get<std::string>() + "=" + value}, f.path());
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.err.find(c.at("message").get<std::string>()), std::string::npos) << r.err;
        EXPECT_EQ(line_count(r.err), 1) << r.err;
    }
}

// A run refused before it starts leaves the previous results as they were.
TEST(ResultsFile, ARunRefusedAtInitialisationKeepsThePreviousResults) {
    struct Case {
        const char* what;
        std::string model;
        std::string message;
    };
    // Both runs fail after the model has been read: one in a block's initial conditions, the other
    // because an interval of 1e-16 s over 1 s asks for about 1e16 rows.
    const Case cases[] = {
        {"a block refuses its initial conditions",
         R"({"stop_time": 1, "output": {"file": "results.csv"},
             "blocks": {"rec": {"type": "Recorder", "parameters": [{"inputs": 0, "fail_at_init": "no fluid here"}]}}})",
         "no fluid here"},
        {"the logging limit",
         R"({"stop_time": 1, "output": {"file": "results.csv", "interval": 1e-16},
             "blocks": {"c": {"type": "Constant", "value": 1}}})",
         "beyond the limit"},
    };
    for (const Case& c : cases) {
        // Both results formats are tried, as each could open its file at a different moment; -o
        // overrides the name in the model.
        for (const char* file : {"results.csv", "results.mat"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + file);
            ScratchFolder f;
            f.write("model.json", c.model);
            // The text is neither valid CSV nor MAT, so truncating or rewriting the file in any
            // way changes it.
            f.write(file, "the previous results");
            const auto r = run_refsim({"run", "model.json", "-o", file}, f.path());
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(simtest::read_file(f.path() / file), "the previous results");
        }
    }
}

// Two runs writing one results file: the second is refused with one line naming the first, which goes
// on undisturbed; --output naming the model's table is refused like the model naming it.
TEST(ResultsFile, ASecondRunOfOneFileIsRefusedNamingTheFirst) {
    ScratchFolder f;
    f.write("model.json", kEndlessModel);
    simtest::RefsimProcess first({"run", "model.json"}, f.path());
    ASSERT_GT(first.pid(), 0);
    // Rows on disk show that the first run already holds the results file. Started sooner, the
    // second run might get hold of it first.
    wait_for_rows(first, f.path() / "results.csv", 3);
    simtest::RefsimProcess second_run({"run", "model.json"}, f.path());
    // Waits at most 1000 times 10 ms, about 10 s. A second run that was accepted would go on far
    // longer with this model.
    for (int waited = 0; second_run.running() && waited < 1000; ++waited) usleep(10000);
    if (second_run.running()) {
        // A non-fatal failure, so that the test goes on to interrupt the second run; otherwise
        // wait() below would block on it.
        ADD_FAILURE() << "the second run was not refused";
        kill(second_run.pid(), SIGINT);
    }
    const auto second = second_run.wait();
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(line_count(second.err), 1) << second.err;
    // The pid must be that of the first process, so the message points at the run that holds the
    // file.
    EXPECT_NE(second.err.find("refsim: error: results file results.csv is being written by another run (refsim, pid " + std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.err;
    // Shows that the first run is still writing after the refusal. The line count includes the
    // header and wait_for_rows adds one more: with 10 lines now, it waits for 14.
    wait_for_rows(first, f.path() / "results.csv", line_count(simtest::read_file(f.path() / "results.csv")) + 3);
    kill(first.pid(), SIGINT);
    const auto r = first.wait();
    EXPECT_EQ(r.exit_code, 130);
    const std::string csv = simtest::read_file(f.path() / "results.csv");
    EXPECT_EQ(csv.back(), '\n');
    std::istringstream lines(csv);
    std::string header, line;
    std::getline(lines, header);
    // Checks every row and not just the last, because a second writer could have damaged the file
    // anywhere.
    while (std::getline(lines, line))
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), std::count(header.begin(), header.end(), ',')) << line;

    f.write("table.csv", "0,1\n1,2\n");
    f.write("tabled.json", R"({"stop_time": 1, "blocks": {"t": {"type": "Table", "file": "table.csv"}}})");
    // The model says table.csv and the option ./table.csv: two spellings of one file, which the
    // check must recognise as the same.
    const auto own_input = run_refsim({"run", "tabled.json", "-o", "./table.csv"}, f.path());
    EXPECT_EQ(own_input.exit_code, 1);
    EXPECT_NE(own_input.err.find("results file './table.csv' is the table file of block 't'"), std::string::npos)
        << own_input.err;
    // The refusal has to come before the output is opened, since opening it for writing would
    // already have emptied the table.
    EXPECT_EQ(simtest::read_file(f.path() / "table.csv"), "0,1\n1,2\n");
}
