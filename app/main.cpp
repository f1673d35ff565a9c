// refsim: runs refrigeration-cycle models built from plug-in blocks and built-in sources.
//
//   refsim run MODEL [--output FILE] [--stop-time T] [--solver bdf|dopri5|rk4|euler] ...
//   refsim eval MODEL [--update]
//   refsim steady MODEL [--output STEADY_MODEL] [--at T] [--charge KG]
//   refsim linearize MODEL [--at steady|T] --output lin.mat|lin.npz|lin.json
//   refsim plot RESULTS [SIGNALS...] [--output PNG]
//   refsim report RESULTS [--output HTML]
//   refsim audit RESULTS --model MODEL [--output SIGNALS] [--rows N]   (runs refsim-audit)
//
// Errors are one line on stderr and a non-zero exit status; the run summary goes to stdout.

#include <sys/mman.h>
#include <sys/prctl.h>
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
#include "operating_point_commands.hpp"
#ifdef REFSIM_WITH_FMU
#include "fmu_export.hpp"
#endif
#include "progress.hpp"
#include "output_file.hpp"
#include "result_sink.hpp"
#include "run_record.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kExitError = 1;
// A report is bounded at some 10 MB, a figure at far less.
constexpr std::size_t kScriptOutputBytes = std::size_t(256) << 20;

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

// ---- numeric options: NaN and infinities are refused, not silently ignored; the range of each is the
// engine's to check (refsim/run_overrides.hpp), with the words every front end uses ----

CLI::Validator finite_number() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double x = 0.0;
            if (!CLI::detail::lexical_cast(text, x)) return "'" + text + "' is not a number";
            if (!std::isfinite(x)) return "must be a finite number, not '" + text + "'";
            return "";
        },
        "NUMBER");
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

// ---- the plot and report scripts ----

fs::path find_script(const std::string& name) {
    const fs::path here = program_folder();
    const std::vector<fs::path> candidates = {here / name, here / ".." / "share" / "refsim" / name,
                                              fs::path(REFSIM_SOURCE_DIR) / "app" / name};
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c;
    }
    return {};
}

std::atomic<int> script_stop_signal{0};
extern "C" void on_stop_signal_during_script(int signo) { script_stop_signal.store(signo); }

// An in-memory file the script writes into; read back whole.
refsim::detail::UniqueFd memory_file(const char* name) {
    refsim::detail::UniqueFd fd(memfd_create(name, 0));
    if (!fd) throw std::runtime_error(std::string("cannot make an in-memory file: ") + std::strerror(errno));
    return fd;
}

std::string contents_of(int fd, std::size_t limit) {
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("cannot read the script's output: ") + std::strerror(errno));
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > limit)
            throw std::runtime_error("the script's output is beyond the limit of " + std::to_string(limit) + " bytes");
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// Starts the script as a child that dies with this program (also when this program is killed outright),
// its output going into the in-memory files `output` (as descriptor 3) and `output_name` (4).
pid_t start_script(const std::string& python, const std::vector<char*>& argv, int output, int output_name) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls until exec.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    for (int s : kStopSignals) std::signal(s, SIG_DFL);
    if (dup2(output, 3) < 0 || dup2(output_name, 4) < 0) _exit(127);
    char fd_setting[] = "REFSIM_OUTPUT_FD=3";
    char name_setting[] = "REFSIM_OUTPUT_NAME_FD=4";
    putenv(fd_setting);
    putenv(name_setting);
    if (python.find('/') != std::string::npos)
        execv(python.c_str(), argv.data());
    else
        execvp(python.c_str(), argv.data());
    _exit(127);
}

// Runs one of the Python scripts installed next to the program (refsim_plot.py, refsim_report.py) with
// the system's Python, which has Debian's matplotlib and SciPy, handing on `args` untouched (no shell).
// The script writes its figure or report into memory and names the file it is for; this program then
// writes that file as it writes every file (output_file.hpp), only when the script succeeded.  Ctrl-C,
// SIGTERM or SIGHUP meanwhile end the script too; the file is then not written.
int run_script(const std::string& name, const std::vector<std::string>& args, const std::string& kind) {
    const fs::path script = find_script(name);
    if (script.empty()) return fail("cannot find the script " + name + " next to the program");
    const bool system_python = access("/usr/bin/python3", X_OK) == 0;
    std::string python = system_python ? "/usr/bin/python3" : "python3";
    std::string script_text = script.string();
    std::vector<std::string> owned = args;
    std::vector<char*> argv = {python.data(), script_text.data()};
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    const refsim::detail::UniqueFd output = memory_file("refsim-script-output");
    const refsim::detail::UniqueFd output_name = memory_file("refsim-script-output-name");
    script_stop_signal.store(0);
    for (int s : kStopSignals) std::signal(s, on_stop_signal_during_script);
    const pid_t pid = start_script(python, argv, output.get(), output_name.get());
    if (pid < 0) {
        release_stop_signals();
        return fail("cannot start " + python + ": " + std::strerror(errno));
    }
    int status = 0;
    bool forwarded = false;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            release_stop_signals();
            return fail("lost the " + name + " process");
        }
        if (script_stop_signal.load() != 0 && !forwarded) {
            kill(pid, SIGTERM);
            forwarded = true;
        }
    }
    release_stop_signals();
    if (const int signo = script_stop_signal.load(); signo != 0) {
        std::cerr << "refsim: interrupted (" << stop_signal_name(signo) << "); the " << kind << " is not written\n";
        return 128 + signo;
    }
    if (WIFSIGNALED(status))  // the kernel ends a process that exhausts memory with SIGKILL: still one line
        return fail("the " + kind + " script " + script.string() + " was ended by signal " +
                    std::to_string(WTERMSIG(status)) + (WTERMSIG(status) == SIGKILL ? " (SIGKILL; out of memory?)" : ""));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return WIFEXITED(status) ? WEXITSTATUS(status) : kExitError;
    try {
        const std::string file = contents_of(output_name.get(), 1 << 16);
        if (file.empty()) return 0;  // nothing to write
        refsim::write_output_file(file, contents_of(output.get(), kScriptOutputBytes), kind);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

// The report of `results` that --report writes: beside it, with the suffix .html.
fs::path report_path_of(const fs::path& results) {
    fs::path report = results;
    report.replace_extension(".html");
    return report;
}

// The report --report writes may not be a file the model reads either.
void refuse_report_the_model_reads(const refsim::Model& model, const fs::path& results) {
    const fs::path report = report_path_of(results);
    const std::string conflict = refsim::results_file_conflict(model, report);
    if (!conflict.empty())
        throw refsim::ModelError("the report " + refsim::quoted(report.string(), 300) + " beside the results would be " +
                                 conflict + "; choose another results file");
}

}  // namespace

int main(int argc, char** argv) {
    // The plot and report commands hand their arguments on untouched.
    if (argc >= 2 && (std::string(argv[1]) == "plot" || std::string(argv[1]) == "report"))
        return run_script(std::string("refsim_") + argv[1] + ".py", std::vector<std::string>(argv + 2, argv + argc), argv[1]);
    // So does the audit, a program of its own in audit/ beside this one.
    if (argc >= 2 && std::string(argv[1]) == "audit") {
        const std::string audit = (program_folder() / "audit" / "refsim-audit").string();
        argv[1] = const_cast<char*>(audit.c_str());
        execv(audit.c_str(), argv + 1);
        return fail("cannot start " + audit + ": " + std::strerror(errno));
    }

    CLI::App app{"refsim: dynamic simulation of refrigeration-cycle models built from plug-in blocks"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "refsim " REFSIM_VERSION);

    std::string model_file, output_file;
    std::vector<std::string> plugin_paths;
    // Options not given stay empty: the model's own settings hold.
    refsim::RunOverrides overrides;
    bool no_progress = false, with_update = false, strict = false, report = false;

    CLI::App* run = app.add_subcommand("run", "Run a model and write its results");
    run->add_option("MODEL", model_file, "model file (JSON)")->required();
    run->add_option("-o,--output", output_file, "results file (.csv or .mat), instead of the model's");
    const CLI::Validator finite = finite_number();
    run->add_option("--stop-time", overrides.stop_time, "stop time in s, instead of the model's")->check(finite);
    run->add_option("--solver", overrides.solver, "bdf (default), dopri5, rk4 or euler");
    run->add_option("--rel-tol", overrides.rel_tol, "relative tolerance of bdf and dopri5")->check(finite);
    run->add_option("--abs-tol", overrides.abs_tol, "absolute tolerance of bdf and dopri5")->check(finite);
    run->add_option("--max-step", overrides.max_step, "largest step of bdf and dopri5 in s (0: no limit)")->check(finite);
    run->add_option("--fixed-step", overrides.fixed_step, "step of rk4 and euler in s")->check(finite);
    run->add_option("--output-interval", overrides.output_interval, "logging interval in s (0: every step)")
        ->check(finite);
    run->add_option("--output-mode", overrides.output_mode,
                    "interpolate (default: rows from the solver's interpolant) or stop (the solver stops at every row)");
    run->add_option("--plugin-path", plugin_paths, "folder with plug-in blocks (repeatable; searched first)")
        ->allow_extra_args(false);
    run->add_flag("--no-progress", no_progress, "no progress bar");
    run->add_flag("--strict", strict, "stop at the first error the property library reports (results kept)");
    run->add_option("--max-steps", overrides.max_steps, "refuse a run that needs more steps than this (0: no limit)")
        ->check(finite);
    run->add_option("--jacobian", overrides.jacobian,
                    "bdf's Jacobian: coloured (difference quotients over groups of states that share no derivative, "
                    "the default) or dense (one derivative pass per state)");
    run->add_flag("--report", report, "also write an HTML report beside the results (refsim report)");

    CLI::App* eval = app.add_subcommand("eval", "Print the outputs, states and derivatives of every block at t = 0 as JSON");
    eval->add_option("MODEL", model_file, "model file (JSON)")->required();
    eval->add_flag("--update", with_update, "also run one update step and add the snapshot after it");
    eval->add_option("--plugin-path", plugin_paths, "folder with plug-in blocks (repeatable; searched first)")
        ->allow_extra_args(false);

    app.add_subcommand("plot", "Plot a results file to PNG: refsim plot RESULTS [SIGNALS...] [--output PNG]");
    app.add_subcommand("report", "Write an interactive HTML report of a results file: refsim report RESULTS [--output HTML]");
    app.add_subcommand("audit", "Charge and energy account of a run's blocks and of the whole model: refsim audit RESULTS --model MODEL");
#ifdef REFSIM_WITH_FMU
    CLI::App* fmu = add_fmu_command(app);
#endif
    const refsim::OperatingPointCommands operating_point = refsim::add_operating_point_commands(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
#ifdef REFSIM_WITH_FMU
    if (fmu->parsed()) return run_fmu_command(program_folder(), plugin_folders({}));
#endif

    if (operating_point.steady->parsed() || (operating_point.linearize && operating_point.linearize->parsed()))
        return refsim::run_operating_point_command(operating_point, plugin_folders({}));
    if (run->parsed()) catch_stop_signals();
    try {
        const refsim::Model model = refsim::load_model(model_file);
        if (eval->parsed()) {
            refsim::Simulation sim(model, refsim::RunSettings{}, plugin_folders(plugin_paths));
            std::cout << refsim::evaluate_model(sim, with_update);
            return 0;
        }

        if (strict) overrides.strict = true;
        refsim::RunSettings settings = refsim::settings_of(model, overrides);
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
        if (report) refuse_report_the_model_reads(model, results);
        std::unique_ptr<refsim::ResultSink> sink;
        if (!results.empty()) {
            // The run record describes these results: it goes when they are replaced, and is written
            // again at the end, before any other run may replace them.
            refsim::ResultFileOptions options;
            options.companions = {refsim::run_record_path(results)};
            options.hold_lock = true;
            sink = refsim::open_result_file(results, options);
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
        // A run refused before its first row leaves the previous results and their record as they were.
        const bool replaced = sink != nullptr && sink->replaced_file();
        std::string record_error;
        if (replaced) try {
            refsim::write_run_record(model, sim.diagram(), sim.settings(), r, results, wall.count());
        } catch (const std::exception& e) {
            record_error = e.what();
        }
        sink.reset();  // the results' lock
        if (progress) progress->clear();
        std::cout << "refsim: " << r.summary << "\n";
        for (const std::string& note : r.notes) std::cout << "refsim: " << note << "\n";
        if (!results.empty() && r.rows > 0) std::cout << "refsim: results in " << results.string() << "\n";
        if (results.empty()) std::cout << "refsim: no results file (give output.file in the model or --output)\n";
        std::cout.flush();
        // The report of a failed or interrupted run shows its error and the data up to the stop.
        int report_status = 0;
        if (report && replaced && record_error.empty())
            report_status = run_script("refsim_report.py", {results.string(), "-o", report_path_of(results).string()}, "report");
        if (!r.error.empty()) return fail(r.error);
        if (!record_error.empty()) return fail(record_error);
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
