// refsim: runs refrigeration-cycle models built from plug-in blocks and built-in sources.
//
//   refsim run MODEL [--output FILE] [--stop-time T] [--solver bdf|dopri5|rk4|euler] ...
//   refsim eval MODEL [--update]
//   refsim plot RESULTS [SIGNALS...] [--output PNG]
//   refsim report RESULTS [--output HTML]
//   refsim audit RESULTS --model MODEL [--output SIGNALS] [--rows N]   (runs refsim-audit)
//
// Errors are one line on stderr and a non-zero exit status; the run summary goes to stdout.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "refsim/engine.hpp"
#include "eval.hpp"
#ifdef REFSIM_WITH_FMU
#include "fmu_export.hpp"
#endif
#include "progress.hpp"
#include "result_sink.hpp"
#include "run_record.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kExitError = 1;

// ---- stopping a run: Ctrl-C, kill (SIGTERM), a closed terminal (SIGHUP) ----

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> interrupted{false};
std::atomic<int> stop_signal{0};

extern "C" void on_stop_signal(int signo) {
    stop_signal.store(signo);
    interrupted.store(true);
    std::signal(signo, SIG_DFL);  // a second one ends the program at once
}

// Each of them stops the run after the current step, with complete results and one line.
void catch_stop_signals() {
    for (int s : kStopSignals) std::signal(s, on_stop_signal);
}

void release_stop_signals() {
    for (int s : kStopSignals) std::signal(s, SIG_DFL);
}

const char* stop_signal_name(int signo) {
    switch (signo) {
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "SIGINT";
    }
}

// The shell's convention for a program ended by signal n: 128 + n (130 for Ctrl-C).
int interrupted_exit_status() {
    const int signo = stop_signal.load();
    return 128 + (signo != 0 ? signo : SIGINT);
}

// ---- numeric options: NaN and infinities are refused, not silently ignored ----

CLI::Validator finite_number(bool allow_zero) {
    return CLI::Validator(
        [allow_zero](std::string& text) -> std::string {
            double x = 0.0;
            if (!CLI::detail::lexical_cast(text, x)) return "'" + text + "' is not a number";
            if (!std::isfinite(x)) return "must be a finite number, not '" + text + "'";
            if (allow_zero ? x < 0.0 : x <= 0.0)
                return std::string("must be ") + (allow_zero ? "zero or positive" : "positive") + ", not '" + text + "'";
            return "";
        },
        allow_zero ? "NUMBER >= 0" : "NUMBER > 0");
}

fs::path program_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

std::vector<fs::path> plugin_folders(const std::vector<std::string>& extra) {
    std::vector<fs::path> folders(extra.begin(), extra.end());
    folders.push_back(program_folder() / "plugins");
    return folders;
}

int fail(const std::string& message) {
    std::cerr << "refsim: error: " << message << "\n";
    return kExitError;
}

// --output may name any file but one the model reads: the run would destroy its own input.
void refuse_results_the_model_reads(const refsim::Model& model, const fs::path& results) {
    const std::string conflict = refsim::results_file_conflict(model, results);
    if (!conflict.empty())
        throw refsim::ModelError("results file " + refsim::quoted(results.string(), 300) + " is " + conflict +
                                 "; the results file must be another file");
}

// Runs one of the Python scripts installed next to the program (refsim_plot.py, refsim_report.py) with
// the system's Python, which has Debian's matplotlib and SciPy, handing on `args` untouched (no shell).
int run_script(const std::string& name, const std::vector<std::string>& args) {
    const fs::path here = program_folder();
    const std::vector<fs::path> candidates = {here / name, here / ".." / "share" / "refsim" / name,
                                              fs::path(REFSIM_SOURCE_DIR) / "app" / name};
    fs::path script;
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) {
            script = c;
            break;
        }
    }
    if (script.empty()) return fail("cannot find the script " + name + " next to the program");
    const bool system_python = access("/usr/bin/python3", X_OK) == 0;
    std::string python = system_python ? "/usr/bin/python3" : "python3";
    std::string script_text = script.string();
    std::vector<std::string> owned = args;
    std::vector<char*> argv = {python.data(), script_text.data()};
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = system_python ? posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ)
                                 : posix_spawnp(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return fail("cannot start " + python + ": " + std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return fail("lost the " + name + " process");
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Killed (the kernel ends a process that exhausts memory with SIGKILL): still one line.
    return fail("the plot script " + script.string() + " was ended by signal " + std::to_string(WTERMSIG(status)) +
                (WTERMSIG(status) == SIGKILL ? " (SIGKILL; out of memory?)" : ""));
}

}  // namespace

int main(int argc, char** argv) {
    // The plot and report commands hand their arguments on untouched.
    if (argc >= 2 && (std::string(argv[1]) == "plot" || std::string(argv[1]) == "report"))
        return run_script(std::string("refsim_") + argv[1] + ".py", std::vector<std::string>(argv + 2, argv + argc));
    // So does the audit, a program of its own in audit/ beside this one (it links the Condenser's model code).
    if (argc >= 2 && std::string(argv[1]) == "audit") {
        const std::string audit = (program_folder() / "audit" / "refsim-audit").string();
        argv[1] = const_cast<char*>(audit.c_str());
        execv(audit.c_str(), argv + 1);
        return fail("cannot start " + audit + ": " + std::strerror(errno));
    }

    CLI::App app{"refsim: dynamic simulation of refrigeration-cycle models built from plug-in blocks"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "refsim " REFSIM_VERSION);

    std::string model_file, output_file, solver, output_mode, jacobian;
    std::vector<std::string> plugin_paths;
    // Options not given stay empty: the model's own settings hold.
    std::optional<double> stop_time, rel_tol, abs_tol, max_step, fixed_step, interval;
    bool no_progress = false, with_update = false, strict = false, report = false;
    std::optional<double> max_steps;

    CLI::App* run = app.add_subcommand("run", "Run a model and write its results");
    run->add_option("MODEL", model_file, "model file (JSON)")->required();
    run->add_option("-o,--output", output_file, "results file (.csv or .mat), instead of the model's");
    const CLI::Validator positive = finite_number(false), non_negative = finite_number(true);
    run->add_option("--stop-time", stop_time, "stop time in s, instead of the model's")->check(positive);
    run->add_option("--solver", solver, "bdf (default), dopri5, rk4 or euler")
        ->check(CLI::IsMember({"bdf", "dopri5", "rk4", "euler"}));
    run->add_option("--rel-tol", rel_tol, "relative tolerance of bdf and dopri5")->check(positive);
    run->add_option("--abs-tol", abs_tol, "absolute tolerance of bdf and dopri5")->check(positive);
    run->add_option("--max-step", max_step, "largest step of bdf and dopri5 in s (0: no limit)")->check(non_negative);
    run->add_option("--fixed-step", fixed_step, "step of rk4 and euler in s")->check(positive);
    run->add_option("--output-interval", interval, "logging interval in s (0: every step)")->check(non_negative);
    run->add_option("--output-mode", output_mode,
                    "interpolate (default: rows from the solver's interpolant) or stop (the solver stops at every row)")
        ->check(CLI::IsMember({"interpolate", "stop"}));
    run->add_option("--plugin-path", plugin_paths, "folder with plug-in blocks (repeatable; searched first)")
        ->allow_extra_args(false);
    run->add_flag("--no-progress", no_progress, "no progress bar");
    run->add_flag("--strict", strict, "stop at the first error the property library reports (results kept)");
    run->add_option("--max-steps", max_steps, "refuse a run that needs more steps than this (0: no limit)")
        ->check(non_negative);
    run->add_option("--jacobian", jacobian,
                    "bdf's Jacobian: coloured (difference quotients over groups of states that share no derivative) "
                    "or dense (one derivative pass per state)")
        ->check(CLI::IsMember({"coloured", "dense"}));
    run->add_flag("--report", report, "also write an HTML report beside the results (refsim report)");

    CLI::App* eval = app.add_subcommand("eval", "Print the outputs, states and derivatives of every block at t = 0 as JSON");
    eval->add_option("MODEL", model_file, "model file (JSON)")->required();
    eval->add_flag("--update", with_update, "also run one update step and add the snapshot after it");
    eval->add_option("--plugin-path", plugin_paths, "folder with plug-in blocks (repeatable; searched first)")
        ->allow_extra_args(false);

    app.add_subcommand("plot", "Plot a results file to PNG: refsim plot RESULTS [SIGNALS...] [--output PNG]");
    app.add_subcommand("report", "Write an interactive HTML report of a results file: refsim report RESULTS [--output HTML]");
    app.add_subcommand("audit", "Charge and energy account of every Condenser of a run: refsim audit RESULTS --model MODEL");
#ifdef REFSIM_WITH_FMU
    CLI::App* fmu = add_fmu_command(app);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
#ifdef REFSIM_WITH_FMU
    if (fmu->parsed()) return run_fmu_command(program_folder(), plugin_folders({}));
#endif

    if (run->parsed()) catch_stop_signals();
    try {
        const refsim::Model model = refsim::load_model(model_file);
        if (eval->parsed()) {
            refsim::Simulation sim(model, refsim::RunSettings{}, plugin_folders(plugin_paths));
            std::cout << refsim::evaluate_model(sim, with_update);
            return 0;
        }

        refsim::RunSettings settings = refsim::settings_of(model);
        if (stop_time) settings.stop_time = *stop_time;
        if (interval) settings.output_interval = *interval;
        if (!solver.empty()) refsim::parse_solver_name(solver, &settings.solver.type);
        if (!output_mode.empty()) refsim::parse_output_mode(output_mode, &settings.output_mode);
        if (rel_tol) settings.solver.rel_tol = *rel_tol;
        if (abs_tol) settings.solver.abs_tol = *abs_tol;
        if (max_step) settings.solver.max_step = *max_step;
        if (fixed_step) settings.solver.fixed_step = *fixed_step;
        if (max_steps) settings.solver.max_steps = *max_steps;
        if (!jacobian.empty()) settings.solver.coloured_jacobian = jacobian == "coloured";
        if (strict) settings.strict = true;
        settings.interrupt = &interrupted;
        std::optional<refsim::ProgressBar> progress;
        if (!no_progress && isatty(STDERR_FILENO)) {
            progress.emplace(settings.stop_time);
            settings.observer = &*progress;
        }

        refsim::Simulation sim(model, settings, plugin_folders(plugin_paths));
        const fs::path results = output_file.empty() ? model.output_file : fs::path(output_file);
        if (report && results.empty()) return fail("--report needs a results file (give output.file in the model or --output)");
        if (!output_file.empty()) refuse_results_the_model_reads(model, results);
        std::unique_ptr<refsim::ResultSink> sink;
        if (!results.empty()) {
            sink = refsim::open_result_file(results);
            sim.set_result_sink(sink.get());
        }

        std::string error;
        const auto started = std::chrono::steady_clock::now();
        try {
            sim.initialize();
            sim.run_to_end();
        } catch (const std::exception& e) {
            error = e.what();
        }
        const refsim::RunResult r = sim.finish(error);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
        release_stop_signals();
        bool recorded = false;
        if (!results.empty()) try {
            refsim::write_run_record(model, sim.diagram(), sim.settings(), r, results, wall.count());
            recorded = true;
        } catch (const std::exception& e) {
            std::cerr << "refsim: warning: " << e.what() << "\n";
        }
        if (progress) progress->clear();
        std::cout << "refsim: " << r.summary << "\n";
        for (const std::string& note : r.notes) std::cout << "refsim: " << note << "\n";
        if (!results.empty() && r.rows > 0) std::cout << "refsim: results in " << results.string() << "\n";
        if (results.empty()) std::cout << "refsim: no results file (give output.file in the model or --output)\n";
        std::cout.flush();
        // The report of a failed or interrupted run shows its error and the data up to the stop.
        int report_status = 0;
        if (report && (recorded || r.rows > 0)) report_status = run_script("refsim_report.py", {results.string()});
        if (!r.error.empty()) return fail(r.error);
        if (report_status != 0) return kExitError;
        if (r.interrupted) {
            std::cerr << "refsim: interrupted (" << stop_signal_name(stop_signal.load()) << "); results up to t = "
                      << r.end_time << " s are kept\n";
            return interrupted_exit_status();
        }
        return 0;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
