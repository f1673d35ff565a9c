// The run record beside a results file.

#include "run_record.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "refsim/limits.hpp"
#include "output_file.hpp"
#include "property_library.hpp"
#include "port_description.hpp"

namespace refsim {

namespace fs = std::filesystem;

namespace {

// Stored in the record as "version", apart from the program's own version, which goes under
// "refsim".
constexpr int kRecordVersion = 1;

// The description line of the model file (the model loader skips it).
std::string model_description(const Model& model) {
    std::string text, error;
    // A model file that cannot be read within the size limit gives an empty description. The error
    // text is dropped, so the record is still made.
    if (!read_limited_file(model.file, refsim::limits::kModelFileBytes, "model file", &text, &error)) return "";
    // With exceptions turned off, malformed text gives a discarded value. is_object() is false for
    // it, so it ends at the empty return below.
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_object() && j.contains("description") && j["description"].is_string())
        return j["description"].get<std::string>();
    return "";
}

// Full signal name -> unit as the port descriptions give it ("" where they give none).
std::map<std::string, std::string> described_units(const Diagram& diagram) {
    std::map<std::string, std::string> units;
    // Names and units are parallel lists, by port and then by element. Both loops stop at the
    // shorter list, so an element with no unit beside it stays out of the map.
    auto take = [&units](const std::vector<std::vector<std::string>>& names,
                         const std::vector<std::vector<std::string>>& given) {
        for (std::size_t p = 0; p < names.size() && p < given.size(); ++p)
            for (std::size_t e = 0; e < names[p].size() && e < given[p].size(); ++e)
                if (!given[p][e].empty()) units[names[p][e]] = given[p][e];
    };
    for (const DiagramBlock& b : diagram.blocks()) {
        // A name met again with a non-empty unit takes the later one: inputs override outputs
        // within a block, and later blocks override earlier ones.
        take(b.names.outputs, b.names.output_units);
        take(b.names.inputs, b.names.input_units);
    }
    return units;
}

// The property library the blocks open (the working folder's, else the one beside the first plug-in that
// has one), its resolved file and CoolProp's version.
Json property_library(const Diagram& diagram) {
    Json p = Json::object();
    // The order here is the search order. Several blocks of one plug-in add the same path again,
    // which only repeats the test below.
    std::vector<fs::path> candidates = {kPropertyLibraryPath};
    for (const DiagramBlock& b : diagram.blocks())
        if (b.plugin != nullptr) candidates.push_back(b.plugin->file().parent_path() / kPropertyLibraryPath);
    if (candidates.size() == 1) return p;  // no plug-in: no block asks for properties
    fs::path library;
    std::error_code ec;
    // With an error code, exists() does not throw: a path that cannot be examined counts as absent
    // and the next one is tried.
    for (const fs::path& c : candidates)
        if (fs::exists(c, ec)) {
            library = c;
            break;
        }
    if (library.empty()) return p;
    // Symbolic links are followed, so the record names the file behind the path. If that fails,
    // the path as found is recorded instead.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(library, ec), ec);
    p["library"] = (ec ? library : resolved).string();
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the process.
    // That handle still counts as a reference, so the dlclose below is due whichever of the two
    // calls succeeded.
    void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        dlerror();
        handle = dlopen(library.c_str(), kPropertyLibraryOpenMode);
    }
    if (handle == nullptr) {
        // Clears the pending message so that a later dlerror() elsewhere does not report it. The
        // record then keeps the library's path without a version.
        dlerror();
        return p;
    }
    using GlobalParamString = long (*)(const char* param, char* output, int n);
    if (auto read = reinterpret_cast<GlobalParamString>(dlsym(handle, "get_global_param_string"))) {
        char version[256] = {};
        if (read("version", version, sizeof version) == 1) {
            // Ends the text inside the buffer even if the call filled all 256 bytes.
            version[sizeof version - 1] = '\0';
            p["coolprop_version"] = printable(version, 100);
        }
    }
    dlerror();
    // Gives back only the reference taken here; a library that blocks still hold open stays
    // loaded.
    dlclose(handle);
    return p;
}

// Fluid names among the plug-ins' text parameters, and the backends they name: "BICUBIC&HEOS::R134a"
// names BICUBIC&HEOS, a plain "R134a" means HEOS.
void fluids_and_backends(const Model& model, Json* properties) {
    Json fluids = Json::array(), backends = Json::array();
    // Drops repeats and keeps the order of first appearance.
    auto add = [](Json* list, const std::string& s) {
        for (const Json& x : *list)
            if (x == s) return;
        list->push_back(s);
    };
    for (const BlockDefinition& b : model.blocks) {
        if (b.builtin || !b.definition.contains("parameters") || !b.definition["parameters"].is_array()) continue;
        for (const Json& parameter : b.definition["parameters"]) {
            if (!parameter.is_string()) continue;
            const std::string fluid = printable(parameter.get<std::string>(), 200);
            add(&fluids, fluid);
            const std::size_t sep = fluid.find("::");
            // The text before the first "::" is the backend: in "BICUBIC&HEOS::R134a" sep is 12,
            // which leaves "BICUBIC&HEOS". The fluids list keeps the full text, so "R134a" and
            // "HEOS::R134a" are two fluids but one backend.
            add(&backends, sep == std::string::npos ? std::string("HEOS") : fluid.substr(0, sep));
        }
    }
    (*properties)["fluids"] = fluids;
    (*properties)["backends"] = backends;
}

// The signals the run watched: those the settings name, else those the port descriptions declare.
Json watched_signals(const Diagram& diagram, const RunSettings& settings) {
    Json list = Json::array();
    // A port or element index outside the block's outputs adds no entry, whether it came from the
    // settings or from a port description.
    auto add = [&list](const DiagramBlock& b, int port, int element, bool is_mode, const std::string& meaning,
                       double value) {
        if (port < 0 || static_cast<std::size_t>(port) >= b.names.outputs.size()) return;
        const auto& names = b.names.outputs[static_cast<std::size_t>(port)];
        if (element < 0 || static_cast<std::size_t>(element) >= names.size()) return;
        Json entry = {{"signal", names[static_cast<std::size_t>(element)]}, {"kind", is_mode ? "mode" : "sentinel"},
                      {"meaning", meaning}};
        if (!is_mode) entry["value"] = value;
        list.push_back(entry);
    };
    for (const DiagramBlock& b : diagram.blocks()) {
        // One watched signal in the settings replaces the declared ones for the whole diagram,
        // also for block types the settings do not name. An entry applies to each block of its
        // type, so two blocks of that type give two entries.
        if (!settings.watched.empty()) {
            for (const WatchedSignal& w : settings.watched)
                if (w.type == b.type) add(b, w.port, w.element, w.is_mode, w.meaning, w.sentinel);
            continue;
        }
        for (const SignalMeaning& m : b.names.sentinels) add(b, m.port, m.element, false, m.meaning, m.value);
        // The 0.0 only fills the argument; a mode entry is written without a value.
        if (b.names.has_mode) add(b, b.names.mode.port, b.names.mode.element, true, "mode", 0.0);
    }
    return list;
}

}  // namespace

fs::path run_record_path(const fs::path& results) {
    fs::path record = results;
    // Appends to the file name and keeps its extension, which replace_extension would drop;
    // records of a .csv and a .mat of one name would then collide.
    record += ".run.json";
    return record;
}

// Does more than copy fields: it reads the model file again for the description and may load the
// property library for its version.
Json run_record(const Model& model, const Diagram& diagram, const RunSettings& settings, const RunResult& result,
                const fs::path& results, double wall_seconds) {
    Json r = Json::object();
    r["record"] = "refsim run record";
    r["version"] = kRecordVersion;
    r["refsim"] = REFSIM_VERSION;

    std::error_code ec;
    const fs::path model_file = fs::absolute(model.file, ec);
    r["model"] = {{"file", (ec ? model.file : model_file).string()}, {"description", model_description(model)}};
    // The file name alone is enough, since the record lies in the same folder.
    r["results"] = results.filename().string();

    const SolverSettings& s = settings.solver;
    r["settings"] = {{"stop_time", settings.stop_time},
                     {"output_interval", settings.output_interval},
                     {"output_mode", output_mode_name(settings.output_mode)},
                     {"strict", settings.strict},
                     {"solver",
                      {{"type", solver_name(s.type)},
                       {"rel_tol", s.rel_tol},
                       {"abs_tol", s.abs_tol},
                       {"max_step", s.max_step},
                       {"fixed_step", fixed_step_of(s)},
                       {"locate_switches", s.locate_switches},
                       {"event_tol", s.event_tol},
                       {"max_steps", s.max_steps},
                       {"jacobian", s.coloured_jacobian ? "coloured" : "dense"}}}};

    Json properties = property_library(diagram);
    // Adds to the same object, so "fluids" and "backends" are present, perhaps as empty lists,
    // even when no library was found.
    fluids_and_backends(model, &properties);
    r["properties"] = properties;

    Json blocks = Json::array();
    for (const DiagramBlock& b : diagram.blocks()) {
        Json entry = {{"name", b.name}, {"type", b.type}};
        // Written only when true; a reader takes a missing key as false. "difference" below
        // follows the same rule.
        if (b.builtin) entry["builtin"] = true;
        blocks.push_back(entry);
    }
    r["blocks"] = blocks;

    const std::map<std::string, std::string> units = described_units(diagram);
    // Merged over all blocks first, so that each logged name needs one lookup whichever block
    // declared it.
    std::set<std::string> differences;
    for (const DiagramBlock& b : diagram.blocks()) differences.insert(b.names.differences.begin(), b.names.differences.end());
    Json signals = Json::array();
    for (const std::string& name : diagram.logged_names()) {
        Json entry = {{"name", name}};
        if (auto it = units.find(name); it != units.end()) entry["unit"] = it->second;
        if (differences.count(name)) entry["difference"] = true;
        signals.push_back(entry);
    }
    r["signals"] = signals;
    r["watched"] = watched_signals(diagram, settings);

    // A negative, infinite or NaN time becomes 0, and the real-time factor is then null instead of
    // a division by zero. With end_time 300 and 11.0 s of wall time the factor is about 27.3.
    const double wall = std::isfinite(wall_seconds) && wall_seconds > 0.0 ? wall_seconds : 0.0;
    r["run"] = {{"ok", result.ok},
                {"interrupted", result.interrupted},
                {"end_time", result.end_time},
                {"error", result.error},
                {"summary", result.summary},
                {"notes", result.notes},
                {"major_steps", result.major_steps},
                {"output_passes", result.output_passes},
                {"derivative_passes", result.derivative_passes},
                {"restarts", result.restarts},
                {"rows", result.rows},
                {"wall_seconds", wall},
                {"real_time_factor", wall > 0.0 ? Json(result.end_time / wall) : Json(nullptr)}};
    return r;
}

void write_run_record(const Model& model, const Diagram& diagram, const RunSettings& settings,
                      const RunResult& result, const fs::path& results, double wall_seconds) {
    // Text from block messages may hold bytes that are not UTF-8; they are replaced, never a reason to fail.
    const std::string text =
        run_record(model, diagram, settings, result, results, wall_seconds).dump(1, ' ', false, Json::error_handler_t::replace) +
        "\n";
    // The whole text exists before this call, so an exception while building the record comes
    // before any writing starts.
    write_output_file(run_record_path(results), text, "run record");
}

}  // namespace refsim
