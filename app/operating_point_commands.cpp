// `refsim steady` and `refsim linearize` on the engine's find_steady_state and linearize.

#include "operating_point_commands.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "refsim/engine.hpp"
#include "refsim/limits.hpp"
#include "linear_model_file.hpp"
#include "refsim/linearize.hpp"
#include "refsim/steady_state.hpp"

namespace refsim {

namespace {

namespace fs = std::filesystem;

// Both subcommands bind their options to these same fields, which works because one command is
// parsed per run. An empty string, an empty list or an unset charge means the option was not
// given.
struct Arguments {
    std::string model, output, at;
    std::optional<double> charge;
    std::vector<std::string> plugin_paths, outputs;
};
// CLI11 keeps references to these fields and fills them during parsing, after
// add_operating_point_commands has returned, so they must outlive that call.
Arguments args;

int fail(const std::string& message) {
    std::cerr << "refsim: error: " << message << "\n";
    return 1;
}

// The %g format drops trailing zeros and turns to an exponent for small or large values: g(300.0)
// gives "300" and g(0.000012345, 3) gives "1.23e-05".
std::string g(double v, int digits = 10) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// "--at T": a time in s; throws ModelError for anything else.
double parse_time(const std::string& text) {
    std::size_t used = 0;
    double t = 0.0;
    try {
        // stod stops at the first character it cannot use and reports how many it took. For "12s"
        // that is 2 of 3, so the comparison below refuses the text instead of reading it as 12.
        t = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Text that stod throws on has used = 0, which differs from any non-empty size; empty text
    // would match 0, hence its own test. The word "steady" arrives here only from run_steady,
    // since run_linearize handles it first, so the message does not offer it back.
    if (used != text.size() || text.empty())
        throw ModelError("--at must be a time in s" + std::string(text == "steady" ? "" : " or 'steady'") + ", not '" +
                         text + "'");
    return t;
}

std::vector<fs::path> folders(const std::vector<fs::path>& base) {
    // Folders from the command line go before the base ones because the option promises that they
    // are searched first.
    std::vector<fs::path> all(args.plugin_paths.begin(), args.plugin_paths.end());
    all.insert(all.end(), base.begin(), base.end());
    return all;
}

// Writes `text` to `file` through a scratch file beside it, so that a failure leaves nothing half written.
void write_file(const fs::path& file, const std::string& text) {
    // The scratch file sits in the target's folder so that the rename stays within one file system
    // and replaces an existing file in one step.
    const fs::path scratch = file.string() + ".part";
    {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing before the test brings out write errors, such as a full disk, that would
        // otherwise stay hidden in the buffer. The enclosing block closes the stream before the
        // rename.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(scratch, ec);
            throw ModelError("cannot write " + quoted(file.string(), 300));
        }
    }
    std::error_code ec;
    fs::rename(scratch, file, ec);
    if (ec) {
        fs::remove(scratch, ec);
        throw ModelError("cannot write " + quoted(file.string(), 300) + ": " + ec.message());
    }
}

// The result stays in the model's folder: "plant.json" becomes "plant.steady.json".
fs::path default_steady_file(const fs::path& model) {
    fs::path out = model;
    out.replace_extension(".steady.json");
    return out;
}

int run_steady(const std::vector<fs::path>& plugin_folders) {
    const Model model = load_model(args.model);
    SteadyOptions options;
    options.at = args.at.empty() ? 0.0 : parse_time(args.at);
    options.charge = args.charge;
    options.plugin_folders = folders(plugin_folders);
    const fs::path output = args.output.empty() ? default_steady_file(args.model) : fs::path(args.output);
    std::error_code ec;
    // This compares the files themselves, not their spelling, so a link or another relative path
    // to the model is caught too. An output that does not exist yet gives false through the
    // error-code overload and passes.
    if (fs::equivalent(output, args.model, ec)) throw ModelError("the steady model must go to another file than the model");
    std::string text, error;
    // The model's original text is read, up to a size limit, before the search starts, because
    // steady_model_text below builds the new file from it and the solved model.
    if (!read_limited_file(args.model, limits::kModelFileBytes, "model file", &text, &error))
        throw ModelError(args.model + ": " + error);

    const SteadyState s = find_steady_state(model, options);
    // A model that writes "results_<its name>.csv" beside itself gets a results file of its own name too,
    // so that running the steady model leaves the original's results alone.
    std::string results;
    // For plant.json with results file results_plant.csv and the default output plant.steady.json,
    // the new name is results_plant.steady.csv. With any other file name `results` stays empty.
    if (model.output_file.filename() == "results_" + fs::path(args.model).stem().string() + ".csv")
        results = "results_" + output.stem().string() + ".csv";
    write_file(output, steady_model_text(text, s.model, results));

    std::cout << "refsim: steady state at t = " << g(s.time) << " s after " << s.iterations << " Newton iteration"
              << (s.iterations == 1 ? "" : "s");
    if (s.continuation_steps > 0) std::cout << " and " << s.continuation_steps << " continuation steps";
    std::cout << "; largest rate " << g(s.largest_relative_rate, 3) << " of its value per second\n";
    if (s.charge) std::cout << "refsim: charge " << g(*s.charge) << " kg\n";
    // Values are printed to 12 digits, but rates, which are only residuals near zero, to 3.
    for (const StateResidual& r : s.states) {
        std::cout << "  " << r.name << " = " << g(r.value, 12) << "   rate " << g(r.rate, 3);
        if (r.held) std::cout << "   (held: no rate in this mode)";
        if (!r.has_field) std::cout << "   (no start-value field: not written)";
        std::cout << "\n";
    }
    std::cout << "refsim: steady model in " << output.string() << "\n";
    return 0;
}

// The sign is printed apart from the magnitude, so -0.5-2i reads "-0.5 - 2i" and not "-0.5 + -2i".
// Only an imaginary part of exactly zero is dropped.
std::string complex_text(std::complex<double> e) {
    if (e.imag() == 0.0) return g(e.real(), 6);
    return g(e.real(), 6) + (e.imag() < 0 ? " - " : " + ") + g(std::fabs(e.imag()), 6) + "i";
}

int run_linearize(const std::vector<fs::path>& plugin_folders) {
    const Model model = load_model(args.model);
    if (args.output.empty()) throw ModelError("linearize needs an output file: -o lin.mat, lin.npz or lin.json");
    // The suffix is checked before linearize runs, so a mistyped name does not cost the whole
    // computation.
    if (!is_linear_model_file(args.output))
        throw ModelError("the linear model goes to a .mat, .npz or .json file, not " + quoted(args.output, 300));
    LinearizeOptions options;
    options.plugin_folders = folders(plugin_folders);
    // The steady-state search has its own folder list and needs the same one, or it could not find
    // the blocks the linearization uses.
    options.steady.plugin_folders = options.plugin_folders;
    options.steady.charge = args.charge;
    // With no --at, or with "steady", options.at keeps its default, which selects the steady
    // state; only a number sets a time.
    if (!args.at.empty() && args.at != "steady") options.at = parse_time(args.at);
    options.outputs = args.outputs;
    const LinearModel lin = linearize(model, options);
    // Writing comes before the summary, so a failed write throws before anything is reported as
    // done.
    write_linear_model(lin, args.output);

    std::cout << "refsim: linear model at " << (lin.at_steady_state ? "the steady state at " : "") << "t = " << g(lin.time)
              << " s: " << lin.states.size() << " states, " << lin.inputs.size() << " inputs, " << lin.outputs.size()
              << " outputs\n";
    std::cout << "refsim: eigenvalues (1/s):";
    for (const auto& e : lin.eigenvalues) std::cout << "  " << complex_text(e);
    std::cout << "\n";
    for (const ZeroMode& z : lin.zero_modes)
        std::cout << "refsim: zero eigenvalue " << complex_text(z.eigenvalue) << ": " << z.meaning << "\n";
    std::cout << "refsim: linear model in " << args.output << "\n";
    return 0;
}

}  // namespace

// Must be called before the application parses its arguments; the returned pointers then tell
// which command was given.
OperatingPointCommands add_operating_point_commands(CLI::App& app) {
    OperatingPointCommands c;
    c.steady = app.add_subcommand("steady", "Find the steady state of a model and write the model starting there");
    c.steady->add_option("MODEL", args.model, "model file (JSON)")->required();
    c.steady->add_option("-o,--output", args.output, "the steady model (default: MODEL.steady.json)");
    c.steady->add_option("--at", args.at, "inputs and modes as at this time in s (default 0)");
    c.steady->add_option("--charge", args.charge, "total refrigerant charge in kg, for a closed cycle");
    // One value per --plugin-path: otherwise the option would also swallow a MODEL that follows
    // it.
    c.steady->add_option("--plugin-path", args.plugin_paths, "folder with plug-in blocks (repeatable; searched first)")
        ->allow_extra_args(false);
    c.linearize = app.add_subcommand("linearize", "Linear model (A, B, C, D) of a model at an operating point");
    c.linearize->add_option("MODEL", args.model, "model file (JSON)")->required();
    c.linearize->add_option("-o,--output", args.output, "the linear model: .mat, .npz or .json")->required();
    c.linearize->add_option("--at", args.at, "'steady' (default: the steady state at t = 0) or a time in s");
    c.linearize->add_option("--output-signal", args.outputs,
                            "an output of the linear model by signal name (repeatable; default: the Outports)")
        ->allow_extra_args(false);
    c.linearize->add_option("--charge", args.charge, "total refrigerant charge in kg of the steady state, for a closed cycle");
    c.linearize->add_option("--plugin-path", args.plugin_paths, "folder with plug-in blocks (repeatable; searched first)")
        ->allow_extra_args(false);
    return c;
}

int run_operating_point_command(const OperatingPointCommands& c, const std::vector<fs::path>& plugin_folders) {
    try {
        // The null tests let a default-constructed OperatingPointCommands fall through to the "no
        // command" error.
        if (c.steady != nullptr && c.steady->parsed()) return run_steady(plugin_folders);
        if (c.linearize != nullptr && c.linearize->parsed()) return run_linearize(plugin_folders);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return fail("no command");
}

}  // namespace refsim
