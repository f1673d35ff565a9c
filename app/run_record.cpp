// The run record beside a results file.

#include "run_record.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "limits.hpp"
#include "property_library.hpp"

namespace refsim {

namespace fs = std::filesystem;

namespace {

constexpr int kRecordVersion = 1;

// The description line of the model file (the model loader skips it).
std::string model_description(const Model& model) {
    std::string text, error;
    if (!read_limited_file(model.file, host::limits::kModelFileBytes, "model file", &text, &error)) return "";
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_object() && j.contains("description") && j["description"].is_string())
        return j["description"].get<std::string>();
    return "";
}

// Full signal name -> unit, from the "units" key of each plug-in's port description.  Lists that do not
// match the block's names are skipped: units only label plots, and a finished run is not failed for them.
std::map<std::string, std::string> plugin_units(const Diagram& diagram) {
    std::map<std::string, std::string> units;
    auto take = [&units](const Json& list, const std::vector<std::string>& names) {
        if (!list.is_array() || list.size() != names.size()) return;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (list[i].is_string()) units[names[i]] = list[i].get<std::string>();
    };
    auto take_ports = [&take](const Json& ports, const std::vector<std::vector<std::string>>& names) {
        if (!ports.is_array()) return;
        for (std::size_t p = 0; p < ports.size() && p < names.size(); ++p) take(ports[p], names[p]);
    };
    for (const DiagramBlock& b : diagram.blocks()) {
        if (b.plugin == nullptr) continue;
        fs::path file = b.plugin->file();
        file.replace_extension(".ports.json");
        std::string text, error;
        if (!read_limited_file(file, host::limits::kModelFileBytes, "port description", &text, &error)) continue;
        const Json j = Json::parse(text, nullptr, false);
        if (!j.is_object() || !j.contains("units") || !j["units"].is_object()) continue;
        const Json& u = j["units"];
        if (u.contains("outputs")) take_ports(u["outputs"], b.names.outputs);
        if (u.contains("inputs")) take_ports(u["inputs"], b.names.inputs);
        if (u.contains("states")) take(u["states"], b.names.states);
        if (u.contains("derivatives")) take(u["derivatives"], b.names.derivatives);
        if (u.contains("disc_states")) take(u["disc_states"], b.names.disc_states);
    }
    return units;
}

// The property library the blocks open, its resolved file and CoolProp's version.
Json property_library(const Diagram& diagram) {
    Json p = Json::object();
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::absolute(kPropertyLibraryPath, ec), ec);
    p["library"] = (ec ? fs::path(kPropertyLibraryPath) : file).string();
    bool uses_plugins = false;
    for (const DiagramBlock& b : diagram.blocks()) uses_plugins = uses_plugins || b.plugin != nullptr;
    void* handle = dlopen(kPropertyLibraryPath, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr && uses_plugins && fs::exists(kPropertyLibraryPath, ec))
        handle = dlopen(kPropertyLibraryPath, kPropertyLibraryOpenMode);
    if (handle == nullptr) {
        dlerror();
        return p;
    }
    using GlobalParamString = long (*)(const char* param, char* output, int n);
    if (auto read = reinterpret_cast<GlobalParamString>(dlsym(handle, "get_global_param_string"))) {
        char version[256] = {};
        if (read("version", version, sizeof version) == 1) {
            version[sizeof version - 1] = '\0';
            p["coolprop_version"] = printable(version, 100);
        }
    }
    dlerror();
    dlclose(handle);
    return p;
}

// Fluid names among the plug-ins' text parameters, and the backends they name: "BICUBIC&HEOS::R134a"
// names BICUBIC&HEOS, a plain "R134a" means HEOS.
void fluids_and_backends(const Model& model, Json* properties) {
    Json fluids = Json::array(), backends = Json::array();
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
            add(&backends, sep == std::string::npos ? std::string("HEOS") : fluid.substr(0, sep));
        }
    }
    (*properties)["fluids"] = fluids;
    (*properties)["backends"] = backends;
}

Json watched_signals(const Diagram& diagram, const RunSettings& settings) {
    Json list = Json::array();
    for (const WatchedSignal& w : settings.watched)
        for (const DiagramBlock& b : diagram.blocks()) {
            if (b.type != w.type || w.port < 0 || static_cast<std::size_t>(w.port) >= b.names.outputs.size()) continue;
            const auto& port = b.names.outputs[static_cast<std::size_t>(w.port)];
            if (w.element < 0 || static_cast<std::size_t>(w.element) >= port.size()) continue;
            Json entry = Json::object();
            entry["signal"] = port[static_cast<std::size_t>(w.element)];
            entry["kind"] = w.is_mode ? "mode" : "sentinel";
            entry["meaning"] = w.meaning;
            list.push_back(entry);
        }
    return list;
}

}  // namespace

fs::path run_record_path(const fs::path& results) {
    fs::path record = results;
    record += ".run.json";
    return record;
}

Json run_record(const Model& model, const Diagram& diagram, const RunSettings& settings, const RunResult& result,
                const fs::path& results, double wall_seconds) {
    Json r = Json::object();
    r["record"] = "refsim run record";
    r["version"] = kRecordVersion;
    r["refsim"] = REFSIM_VERSION;

    std::error_code ec;
    const fs::path model_file = fs::absolute(model.file, ec);
    r["model"] = {{"file", (ec ? model.file : model_file).string()}, {"description", model_description(model)}};
    r["results"] = results.filename().string();

    const SolverSettings& s = settings.solver;
    r["settings"] = {{"stop_time", settings.stop_time},
                     {"output_interval", settings.output_interval},
                     {"solver",
                      {{"type", solver_name(s.type)},
                       {"rel_tol", s.rel_tol},
                       {"abs_tol", s.abs_tol},
                       {"max_step", s.max_step},
                       {"fixed_step", fixed_step_of(s)}}}};

    Json properties = property_library(diagram);
    fluids_and_backends(model, &properties);
    r["properties"] = properties;

    Json blocks = Json::array();
    for (const DiagramBlock& b : diagram.blocks()) {
        Json entry = {{"name", b.name}, {"type", b.type}};
        if (b.builtin) entry["builtin"] = true;
        blocks.push_back(entry);
    }
    r["blocks"] = blocks;

    const std::map<std::string, std::string> units = plugin_units(diagram);
    Json signals = Json::array();
    for (const std::string& name : diagram.logged_names()) {
        Json entry = {{"name", name}};
        if (auto it = units.find(name); it != units.end()) entry["unit"] = it->second;
        signals.push_back(entry);
    }
    r["signals"] = signals;
    r["watched"] = watched_signals(diagram, settings);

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
    const fs::path record = run_record_path(results);
    // Text from block messages may hold bytes that are not UTF-8; they are replaced, never a reason to fail.
    const std::string text =
        run_record(model, diagram, settings, result, results, wall_seconds).dump(1, ' ', false, Json::error_handler_t::replace) +
        "\n";
    fs::path temporary = record;
    temporary += ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temporary, ec);
            throw std::runtime_error("cannot write the run record " + record.string());
        }
    }
    std::error_code ec;
    fs::rename(temporary, record, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::runtime_error("cannot write the run record " + record.string() + ": " + ec.message());
    }
}

}  // namespace refsim
