// Helpers for the simulator tests: running a model given as JSON text in-process with a sink that keeps
// its rows, reading a Recorder's callback log, and running the refsim program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "refsim/diagram.hpp"
#include "refsim/model.hpp"
#include "result_sink.hpp"
#include "refsim/simulation.hpp"

extern char** environ;

namespace simtest {

namespace fs = std::filesystem;

inline std::vector<fs::path> plugin_folders() { return {REFSIM_TEST_PLUGIN_DIR, REFSIM_PLUGIN_DIR}; }

class RowSink : public refsim::ResultSink {
public:
    void begin(const std::vector<std::string>& names) override { names_ = names; }
    void row(double t, const double* values) override {
        times.push_back(t);
        rows.emplace_back(values, values + names_.size());
    }
    void finish() override { finished = true; }

    // The column of signal `name` (fails the test when there is none).
    std::vector<double> column(const std::string& name) const {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] != name) continue;
            std::vector<double> c;
            for (const auto& r : rows) c.push_back(r[i]);
            return c;
        }
        ADD_FAILURE() << "no signal " << name;
        return std::vector<double>(rows.size(), std::nan(""));
    }
    // Value of `name` in the row logged at time t.
    double at(const std::string& name, double t) const {
        const auto c = column(name);
        for (std::size_t i = 0; i < times.size(); ++i)
            if (std::abs(times[i] - t) < 1e-9) return c[i];
        ADD_FAILURE() << "no row at t = " << t;
        return std::nan("");
    }
    const std::vector<std::string>& names() const { return names_; }

    std::vector<double> times;
    std::vector<std::vector<double>> rows;
    bool finished = false;

private:
    std::vector<std::string> names_;
};

struct Run {
    refsim::RunResult result;
    RowSink sink;
};

// Runs `model_json` as if it were the file folder/model.json; settings come from the model, then `adjust`.
inline Run run_model(const std::string& model_json, const fs::path& folder = fs::temp_directory_path(),
                     const std::function<void(refsim::RunSettings&)>& adjust = {}) {
    Run r;
    const refsim::Model model = refsim::parse_model(model_json, folder / "model.json");
    refsim::Diagram diagram(model, plugin_folders());
    refsim::RunSettings s = refsim::settings_of(model);
    s.sink = &r.sink;
    if (adjust) adjust(s);
    r.result = refsim::run_simulation(diagram, s);
    return r;
}

struct LogEntry {
    std::string block, callback;
    double t = 0.0, x = 0.0;
};

inline std::vector<LogEntry> read_log(const fs::path& file) {
    std::vector<LogEntry> entries;
    std::ifstream in(file);
    LogEntry e;
    while (in >> e.block >> e.callback >> e.t >> e.x) entries.push_back(e);
    return entries;
}

// A fresh temporary folder, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "refsim-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name) << text;
        return path_ / name;
    }

private:
    fs::path path_;
};

inline std::string read_file(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Whether this build runs under AddressSanitizer, which reserves far more address space than any
// limit on it would allow.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// A refsim process started with `args` in folder `cwd`, the test plug-ins on the plug-in path for run
// and eval; wait() collects its exit status and output.  With `address_space` (bytes) the process runs
// under that limit of its address space (RLIMIT_AS), so that it cannot take more memory than that.
class RefsimProcess {
public:
    RefsimProcess(std::vector<std::string> args, const fs::path& cwd, std::size_t address_space = 0) {
        out_ = (capture_.path() / "out").string();
        err_ = (capture_.path() / "err").string();
        std::vector<std::string> argv = {REFSIM_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!args.empty() && (args[0] == "run" || args[0] == "eval" || args[0] == "steady" || args[0] == "linearize")) {
            argv.push_back("--plugin-path");
            argv.push_back(REFSIM_TEST_PLUGIN_DIR);
        }
        if (!args.empty() && args[0] == "run") argv.push_back("--no-progress");
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        if (address_space > 0) {
            start_limited(cargv, cwd, address_space);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const fs::path previous = fs::current_path();
        fs::current_path(cwd);
        if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) pid_ = -1;
        fs::current_path(previous);
        posix_spawn_file_actions_destroy(&actions);
    }
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0 || exited_) return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }

    struct Result {
        int exit_code = -1;  // -1: ended by a signal or never started
        std::string out, err;
    };
    Result wait() {
        Result r;
        if (pid_ < 0) return r;
        if (!exited_) waitpid(pid_, &status_, 0);
        pid_ = -1;
        r.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        r.out = read_file(out_);
        r.err = read_file(err_);
        return r;
    }
    ~RefsimProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    void start_limited(std::vector<char*>& cargv, const fs::path& cwd, std::size_t address_space) {
        pid_ = fork();
        if (pid_ != 0) return;
        // The child: only async-signal-safe calls until exec.
        const rlimit limit{address_space, address_space};
        const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0 ||
            setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(127);
        execve(cargv[0], cargv.data(), environ);
        _exit(127);
    }

    ScratchFolder capture_;
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

using ProgramResult = RefsimProcess::Result;

inline ProgramResult run_refsim(std::vector<std::string> args, const fs::path& cwd, std::size_t address_space = 0) {
    return RefsimProcess(std::move(args), cwd, address_space).wait();
}

}  // namespace simtest
