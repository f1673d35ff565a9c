/*
 * Defines the `fmu` subcommand in two steps that share one static set of arguments.
 * add_fmu_command binds the options to it, the command-line parser fills it, and run_fmu_command
 * then reads it, so the run must come after parsing. The run turns the arguments into export
 * options, choosing an example model when a block is exported alone, and passes them to
 * export_fmu. Errors derived from std::exception end there as one line on stderr and exit status
 * 1.
 */
#include "fmu_export.hpp"

#include <iostream>
#include <map>
#include <string>

#include "export.hpp"

namespace {

namespace fs = std::filesystem;

// The initial values here are the defaults of the options: they stay when the user leaves an
// option out. An empty string stands for "not given".
struct FmuArguments {
    std::string model, block, example, output, interface = "both", property_library;
    int fmi = 2;
    std::vector<std::string> plugin_paths;
};

// CLI11 keeps references to the bound variables and writes to them while parsing, after
// add_fmu_command has returned. The static object outlives both calls, where a local one would
// leave the references dangling.
FmuArguments& arguments() {
    static FmuArguments a;
    return a;
}

// The example a block is taken from when --example is not given.
const std::map<std::string, std::string>& block_examples() {
    static const std::map<std::string, std::string> m = {{"Condenser", "air_cooled_step.json"},
                                                         {"Compressor", "compressor_condenser.json"},
                                                         {"Evaporator", "evaporator_air.json"},
                                                         {"VolumetricCompressor", "compressor_valve_condenser.json"},
                                                         {"ExpansionValve", "compressor_valve_condenser.json"}};
    return m;
}

}  // namespace

CLI::App* add_fmu_command(CLI::App& app) {
    FmuArguments& a = arguments();
    CLI::App* fmu = app.add_subcommand("fmu", "Export a model (or one block with --block) as an FMU");
    fmu->add_option("MODEL", a.model, "model file (JSON)");
    fmu->add_option("--block", a.block,
                    "export this plug-in block alone (Condenser, Compressor, Evaporator, VolumetricCompressor, ExpansionValve)");
    fmu->add_option("--example", a.example, "with --block: the model whose first block of that type gives the parameters");
    fmu->add_option("-o,--output", a.output, "the FMU to write (NAME.fmu; NAME becomes the model identifier)")->required();
    // IsMember refuses other values during parsing, so run_fmu_command can use `fmi` and
    // `interface` without checking them again.
    fmu->add_option("--fmi", a.fmi, "FMI version: 2 (default) or 3")->check(CLI::IsMember({2, 3}));
    fmu->add_option("--interface", a.interface, "both (default), cs (Co-Simulation) or me (Model Exchange)")
        ->check(CLI::IsMember({"both", "cs", "me"}));
    fmu->add_option("--property-library", a.property_library,
                    "the CoolProp library to ship (default: Frevalt_files/portable/libCoolProp.so, the portable build, "
                    "else Frevalt_files/libCoolProp.so, here, else beside the plug-ins)");
    // Without allow_extra_args(false) a vector option takes all the values that follow it, and
    // `--plugin-path DIR MODEL.json` would swallow the model. So each folder needs its own
    // --plugin-path.
    fmu->add_option("--plugin-path", a.plugin_paths, "folder with plug-in blocks (repeatable; searched first)")
        ->allow_extra_args(false);
    return fmu;
}

int run_fmu_command(const fs::path& program_folder, const std::vector<fs::path>& default_plugins) {
    const FmuArguments& a = arguments();
    try {
        refsim::fmu::ExportOptions o;
        // The two tests are equal when both are empty or both are given, so this one comparison
        // refuses neither as well as both.
        if (a.model.empty() == a.block.empty()) throw std::runtime_error("give a MODEL file or --block TYPE (one of them)");
        o.model = a.model;
        o.block_type = a.block;
        // --example has an effect just with --block; for a whole model it is ignored.
        if (!a.block.empty()) {
            if (!a.example.empty()) {
                o.example = a.example;
            } else {
                // Looked up with find, since the type is free text from the user: an unlisted one
                // gets a message asking for --example.
                auto it = block_examples().find(a.block);
                if (it == block_examples().end())
                    throw std::runtime_error("no example model for block type " + a.block + ": give --example MODEL.json");
                o.example = fs::path(REFSIM_SOURCE_DIR) / "examples" / it->second;
            }
        }
        o.output = a.output;
        o.fmi_version = a.fmi;
        // Each kind is switched off just by the other's name: "both" sets the two flags, "cs"
        // leaves co_simulation alone, "me" leaves model_exchange alone.
        o.co_simulation = a.interface != "me";
        o.model_exchange = a.interface != "cs";
        // The order is the search order: the user's folders go in ahead of the program's own.
        o.plugin_folders.assign(a.plugin_paths.begin(), a.plugin_paths.end());
        o.plugin_folders.insert(o.plugin_folders.end(), default_plugins.begin(), default_plugins.end());
        o.adapter = program_folder / "fmu" / "refsim_fmu.so";
        o.licenses = program_folder / "fmu" / "licenses";
        o.property_library = a.property_library;
        o.generation_tool = "refsim " REFSIM_VERSION;
        // With an error code the test does not throw, so an unreadable folder is reported as a
        // missing adapter too.
        std::error_code ec;
        if (!fs::is_regular_file(o.adapter, ec))
            throw std::runtime_error("the FMU adapter " + o.adapter.string() + " is missing (build the refsim_fmu target)");
        std::vector<std::string> warnings;
        std::cout << "refsim: " << refsim::fmu::export_fmu(o, &warnings) << "\n";
        for (const std::string& w : warnings) std::cerr << "refsim: warning: " << w << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "refsim: error: " << e.what() << "\n";
        return 1;
    }
}
