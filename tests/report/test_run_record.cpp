// The run record beside a results file: settings, the run's result and notes, units from the plug-in's
// port description, the watched signals by name; written whole or not at all.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "property_library.hpp"
#include "run_record.hpp"
#include "scratch_folder.hpp"
#include "sim_support.hpp"

namespace {

namespace fs = std::filesystem;
using refsim::Json;

// A plug-in folder holding the Recorder test block, its port description and, beside it, a property
// library (the fake one, which calls itself version "fake").
void recorder_folder(const fs::path& folder, const std::string& description) {
    // Creates the plug-in folder as well as the library's subfolder, and has to come first because
    // copy_file does not create folders. The copies below do not allow overwriting, so call this
    // once per scratch folder.
    fs::create_directories(folder / fs::path(kPropertyLibraryPath).parent_path());
    fs::copy_file(REFSIM_FAKE_COOLPROP, folder / kPropertyLibraryPath);
    fs::copy_file(fs::path(REFSIM_TEST_PLUGIN_DIR) / "Recorder.so", folder / "Recorder.so");
    // The temporary stream is closed at the end of this statement, so the description is complete
    // on disk before a Diagram is built from the folder.
    std::ofstream(folder / "Recorder.ports.json") << description;
}

// Holds the result beside the record made from it, so tests can compare the record with the values
// the run really returned instead of repeating them as constants.
struct RecordedRun {
    Json record;
    refsim::RunResult result;
};

// Watched signals from the settings when `watch` is set, else from the port description.
RecordedRun run_and_record(const ScratchFolder& scratch, const std::string& description, bool watch = true) {
    // The plug-in folder must be filled before the Diagram is built, because the Diagram takes the
    // Recorder from there.
    recorder_folder(scratch / "plugins", description);
    // The fit fails from 0.2 to 0.5 and the mode switches at 0.3, both inside the stop time of
    // 1.0. These are the two events that the note counts in the tests depend on.
    scratch.write("model.json", R"({"description": "a recorder that fails for a while and switches once",
        "stop_time": 1.0, "solver": {"type": "rk4", "fixed_step": 0.1}, "output": {"interval": 0.1},
        "blocks": {"rec": {"type": "Recorder", "parameters": [{"inputs": 0, "failed_from": 0.2, "failed_to": 0.5,
                                                               "mode_switch_at": 0.3}]}}})");
    const refsim::Model model = refsim::load_model(scratch / "model.json");
    refsim::Diagram diagram(model, {scratch / "plugins"});
    refsim::RunSettings settings;
    settings.stop_time = model.stop_time;
    settings.output_interval = model.output_interval;
    settings.solver = model.solver;
    // Each entry gives the block type, output port, element, whether it is a mode, its meaning and
    // the sentinel value. Element 3 of port 0 is "fit" and element 2 is "mode", so the order of
    // the names in the description must match these numbers.
    if (watch) settings.watched = {{"Recorder", 0, 3, false, "the fit failed", -1.0}, {"Recorder", 0, 2, true, "mode", 0.0}};
    RecordedRun r;
    r.result = refsim::run_simulation(diagram, settings);
    // The same settings go to the run and to the record. The last argument, 0.5, is a fixed wall
    // time that makes the real-time factor predictable.
    r.record = refsim::run_record(model, diagram, settings, r.result, scratch / "out" / "results.csv", 0.5);
    return r;
}

// Returns a pointer into the record passed in, or null when no signal has that name. The record
// must outlive the pointer, so do not pass a temporary.
const Json* signal(const Json& record, const std::string& name) {
    for (const Json& s : record["signals"])
        if (s["name"] == name) return &s;
    return nullptr;
}

TEST(RunRecord, CarriesTheSettingsTheResultAndTheWatchedSignals) {
    ScratchFolder scratch;
    const RecordedRun r = run_and_record(scratch, R"({"outputs": [["x_out", "scale", "mode", "fit"]]})");
    // A failed run would make the comparisons below meaningless, so the test stops here and shows
    // the run's own error.
    ASSERT_TRUE(r.result.ok) << r.result.error;
    const Json& j = r.record;
    EXPECT_EQ(j["record"], "refsim run record");
    EXPECT_EQ(j["model"]["description"], "a recorder that fails for a while and switches once");
    EXPECT_TRUE(fs::path(j["model"]["file"].get<std::string>()).is_absolute());
    // The path given was out/results.csv in the scratch folder; the record keeps the file name
    // alone, which stays right when both files are moved together.
    EXPECT_EQ(j["results"], "results.csv");
    EXPECT_EQ(j["settings"]["stop_time"], 1.0);
    EXPECT_EQ(j["settings"]["output_interval"], 0.1);
    EXPECT_EQ(j["settings"]["solver"]["type"], "rk4");
    EXPECT_EQ(j["settings"]["solver"]["fixed_step"], 0.1);
    // Neither model.json nor the test sets locate_switches or, further down, output_mode. The
    // record has to state the defaults in force, not just what the model file says.
    EXPECT_EQ(j["settings"]["solver"]["locate_switches"], true);
    EXPECT_EQ(j["blocks"], Json::parse(R"([{"name": "rec", "type": "Recorder"}])"));
    EXPECT_EQ(j["settings"]["output_mode"], "interpolate");
    // The settings name signals by type, port and element, while the record gives their full
    // names. The value appears for the sentinel and is left out for the mode.
    EXPECT_EQ(j["watched"], Json::parse(R"([{"signal": "rec.fit", "kind": "sentinel", "meaning": "the fit failed", "value": -1.0},
                                             {"signal": "rec.mode", "kind": "mode", "meaning": "mode"}])"));

    const Json& run = j["run"];
    EXPECT_EQ(run["ok"], true);
    EXPECT_EQ(run["end_time"], r.result.end_time);
    EXPECT_EQ(run["summary"], r.result.summary);
    EXPECT_EQ(run["notes"], Json(r.result.notes));
    // One note for the failing fit and one for the mode switch; comparing with the result alone
    // would also pass if both lists were empty.
    EXPECT_EQ(run["notes"].size(), 2u);
    EXPECT_EQ(run["rows"], r.result.rows);
    EXPECT_EQ(run["major_steps"], r.result.major_steps);
    EXPECT_EQ(run["wall_seconds"], 0.5);
    // Simulated time divided by wall time: a run that ends at 1.0 after 0.5 seconds gives 2.
    EXPECT_DOUBLE_EQ(run["real_time_factor"].get<double>(), r.result.end_time / 0.5);
    if (!fs::exists(kPropertyLibraryPath)) {  // the working folder has none: the one beside the plug-in
        // The expected path is made canonical as well, since a temporary folder reached through a
        // symbolic link would otherwise differ in text from the recorded one.
        EXPECT_EQ(j["properties"]["library"], fs::weakly_canonical(scratch / "plugins" / kPropertyLibraryPath).string());
        EXPECT_EQ(j["properties"]["coolprop_version"], "fake");
    }
    EXPECT_EQ(j["properties"]["fluids"], Json::array()) << "the Recorder has no text parameters";
    EXPECT_EQ(j["properties"]["backends"], Json::array());
}

TEST(RunRecord, UnitsAndWatchedSignalsComeFromThePortDescription) {
    ScratchFolder scratch;
    // The final false leaves settings.watched empty, so whatever is watched here has to come from
    // "mode" and "sentinels" in the description.
    const RecordedRun r = run_and_record(scratch, R"({"outputs": [["x_out", "scale", "mode", "fit"]],
        "units": {"outputs": [["K", "1", "", "1"]]}, "differences": ["x_out"], "mode": "mode",
        "sentinels": [{"signal": "fit", "value": -1, "meaning": "the fit failed"}]})", false);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    const Json* x_out = signal(r.record, "rec.x_out");
    const Json* scale = signal(r.record, "rec.scale");
    const Json* mode = signal(r.record, "rec.mode");
    // The pointers are dereferenced below, so a missing signal must stop the test here; the
    // message then prints the signals that were recorded.
    ASSERT_TRUE(x_out && scale && mode) << r.record["signals"].dump();
    // The whole object is compared, so extra keys fail too: "difference" belongs on x_out, which
    // "differences" lists, and must be absent from scale.
    EXPECT_EQ(*x_out, Json::parse(R"({"name": "rec.x_out", "unit": "K", "difference": true})"));
    EXPECT_EQ(*scale, Json::parse(R"({"name": "rec.scale", "unit": "1"})"));
    EXPECT_EQ(*mode, Json::parse(R"({"name": "rec.mode"})")) << "an empty unit is none";
    EXPECT_EQ(r.record["watched"], Json::parse(R"([{"signal": "rec.fit", "kind": "sentinel", "meaning": "the fit failed", "value": -1.0},
                                                   {"signal": "rec.mode", "kind": "mode", "meaning": "mode"}])"));
    EXPECT_EQ(r.record["run"]["notes"].size(), 2u) << "the run watched them too";
}

TEST(RunRecord, IsWrittenWholeBesideTheResultsOrNotAtAll) {
    ScratchFolder scratch;
    // An empty object is a valid description, so the block runs with generic signal names.
    recorder_folder(scratch / "plugins", "{}");
    scratch.write("model.json", R"({"stop_time": 0.2, "solver": {"type": "euler", "fixed_step": 0.1},
        "blocks": {"rec": {"type": "Recorder", "parameters": [{"inputs": 0}]}}})");
    const refsim::Model model = refsim::load_model(scratch / "model.json");
    refsim::Diagram diagram(model, {scratch / "plugins"});
    refsim::RunSettings settings;
    settings.stop_time = model.stop_time;
    settings.solver = model.solver;
    const refsim::RunResult result = refsim::run_simulation(diagram, settings);

    // The suffix is added to the full file name and does not replace the extension, so results.mat
    // and results.csv in one folder get separate records.
    EXPECT_EQ(refsim::run_record_path("out/results.mat"), fs::path("out/results.mat.run.json"));
    // The older text is not JSON, so the parse below succeeds only if the new record has replaced
    // it completely.
    scratch.write("results.csv.run.json", "an older record");
    refsim::write_run_record(model, diagram, settings, result, scratch / "results.csv", 0.25);
    const Json written = Json::parse(ScratchFolder::read(scratch / "results.csv.run.json"));
    EXPECT_EQ(written["run"]["wall_seconds"], 0.25);
    // No entry with ".tmp" in its name may remain in the folder once the record is written.
    for (const std::string& name : scratch.entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

    try {
        refsim::write_run_record(model, diagram, settings, result, scratch / "missing" / "results.csv", 0.25);
        // FAIL leaves the test at once, so the check after the handler runs only when the write
        // has thrown.
        FAIL() << "a record in a missing folder was reported as written";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing/results.csv.run.json"), std::string::npos) << e.what();
    }
    // A failed write must not create the missing folder as a side effect.
    EXPECT_FALSE(fs::exists(scratch / "missing"));
}

}  // namespace
