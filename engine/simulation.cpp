// The run loop: major steps, solver stages, logging, restarts, checks and the run summary.

#include "simulation.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

#include "integrators.hpp"
#include "limits.hpp"
#include "property_messages.hpp"

namespace refsim {

namespace {

class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string number(double x, int digits = 6) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    return buf;
}
std::string time_text(double t) { return number(t, 10); }
std::string fixed(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", x);
    return buf;
}

constexpr double kSentinel = -1.0;
constexpr std::size_t kListedSwitches = 12;

struct Watch {
    int block = -1;
    const double* value = nullptr;
    std::string signal, meaning;
    bool is_mode = false;
    long count = 0;
    double first_time = 0.0;
    double last_value = 0.0;
    std::vector<std::string> switches;  // "12.5 (1->2)"
};

struct StopPoint {
    double t;
    bool breakpoint;
};

double tolerance_at(double t) { return 1e-12 * std::max(1.0, std::abs(t)); }

// Where the solver must stop: logging times, breakpoints and the stop time.  Logging times are
// computed as they come (a long run logs millions of rows); a logging time and a breakpoint that
// coincide to rounding are one stop, at the breakpoint.
class Schedule {
public:
    Schedule(double stop, double interval, std::vector<double> breakpoints)
        : stop_(stop), h_(interval), breakpoints_(std::move(breakpoints)) {
        // k / 10 rather than k * 0.1, so that decimal intervals give the decimal times.
        per_second_ = h_ > 0.0 ? std::round(1.0 / h_) : 0.0;
        decimal_ = per_second_ >= 1.0 && std::abs(1.0 / h_ - per_second_) <= 1e-9 * per_second_;
    }

    StopPoint next_after(double t) const {
        StopPoint next{stop_, false};
        if (h_ > 0.0) next.t = std::min(stop_, output_time(first_output_after(t)));
        const auto bp = std::upper_bound(breakpoints_.begin(), breakpoints_.end(), t + tolerance_at(t));
        if (bp != breakpoints_.end() && *bp <= next.t + tolerance_at(next.t)) next = {*bp, true};
        if (stop_ - next.t <= tolerance_at(stop_)) next.t = stop_;
        return next;
    }

    // Whether the major step at t is logged: every step without an interval, else the steps at
    // logging times and at the stop time.
    bool logs(double t) const {
        if (h_ <= 0.0 || t >= stop_) return true;
        const double k = std::round(t / h_);
        return std::abs(output_time(static_cast<long long>(k)) - t) <= tolerance_at(t);
    }

private:
    double output_time(long long k) const {
        return decimal_ ? static_cast<double>(k) / per_second_ : static_cast<double>(k) * h_;
    }
    long long first_output_after(double t) const {
        long long k = static_cast<long long>(std::floor(t / h_));
        while (k > 0 && output_time(k - 1) > t + tolerance_at(t)) --k;
        while (output_time(k) <= t + tolerance_at(t)) ++k;
        return k;
    }

    double stop_, h_;
    std::vector<double> breakpoints_;
    double per_second_ = 0.0;
    bool decimal_ = false;
};

class Progress {
public:
    explicit Progress(bool on, double stop) : on_(on), stop_(stop), start_(std::chrono::steady_clock::now()) {}
    void show(double t) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        drawn_ = true;
        const double wall = std::chrono::duration<double>(now - start_).count();
        const double fraction = std::clamp(t / stop_, 0.0, 1.0);
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(static_cast<std::size_t>(filled), '=');
        bar.resize(kWidth, ' ');
        std::string rest = "?";
        if (fraction > 0.0) rest = fixed(wall * (1.0 - fraction) / fraction) + " s";
        std::fprintf(stderr, "\r[%s] %3d%%  t = %s / %s s  wall %s s  left ~%s \033[K", bar.c_str(),
                     static_cast<int>(fraction * 100.0), number(t, 6).c_str(), number(stop_, 6).c_str(),
                     fixed(wall).c_str(), rest.c_str());
        std::fflush(stderr);
    }
    void clear() {
        if (on_ && drawn_) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }
    double wall() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    bool on_;
    double stop_;
    std::chrono::steady_clock::time_point start_, last_;
    bool drawn_ = false;
};

class Runner : public OdeSystem {
public:
    Runner(Diagram& d, const RunSettings& s)
        : d_(d), s_(s), x_(static_cast<std::size_t>(d.num_states())), dxdt_(x_.size()),
          progress_(s.progress, s.stop_time) {}

    RunResult run();

    bool stage(double t, const double* y, double* dydt) override {
        d_.clock().major_step = false;
        d_.load_states(y);
        properties_.clear();
        d_.outputs(t);
        ++result_.output_passes;
        std::string bad = check_outputs(t);
        if (bad.empty()) {
            d_.derivatives(t);
            ++result_.derivative_passes;
            d_.store_derivatives(dydt);
            bad = check_derivatives(dydt, t);
        }
        if (bad.empty()) return true;
        last_non_finite_ = explained(bad);
        return false;
    }

    std::string non_finite_report() const override { return last_non_finite_; }

private:
    std::string check_outputs(double t) const;
    std::string check_derivatives(const double* dxdt, double t) const;
    std::string check_states(const double* x, double t) const;
    void fail_if(const std::string& problem) {
        if (!problem.empty()) throw RunError(explained(problem));
    }
    // A non-finite value with what the property library reported during the pass that computed it.
    std::string explained(const std::string& problem) {
        const std::string message = properties_.take();
        return message.empty() ? problem : problem + "; the property library reported: " + message;
    }
    bool major_step(double t, bool log, bool last);
    void set_up_watches();
    void watch_sentinels(double t);
    void watch_modes(double t);
    void write_summary(const Integrator* integrator);

    Diagram& d_;
    const RunSettings& s_;
    std::vector<double> x_, dxdt_;
    std::vector<const double*> logged_;
    std::vector<double> row_;
    std::vector<Watch> watches_;
    bool watching_ = false;
    std::vector<std::vector<double>> disc_before_;
    std::string last_non_finite_;
    PropertyMessages properties_;
    Progress progress_;
    RunResult result_;
};

std::string Runner::check_outputs(double t) const {
    for (int i : d_.order()) {
        const DiagramBlock& b = d_.blocks()[i];
        const host::BlockInstance& bi = *b.block;
        for (int p = 0; p < bi.num_output_ports(); ++p) {
            const double* y = bi.output(p);
            for (int e = 0; e < bi.output_width(p); ++e) {
                if (std::isfinite(y[e])) continue;
                std::string problem = "non-finite output " + b.names.outputs[p][e] + " = " + number(y[e]) + " (" +
                                      bi.label() + ", output " + std::to_string(p) + "[" + std::to_string(e) +
                                      "]) at t = " + time_text(t);
                for (const Watch& w : watches_)  // a failure the block signalled explains what follows from it
                    if (!w.is_mode && w.block == i && *w.value == kSentinel)
                        problem += " after " + w.signal + " = -1 (" + w.meaning + ")";
                return problem;
            }
        }
    }
    return "";
}

std::string Runner::check_derivatives(const double* dxdt, double t) const {
    for (int i : d_.order()) {
        const DiagramBlock& b = d_.blocks()[i];
        for (int k = 0; k < b.block->num_cont_states(); ++k) {
            const double v = dxdt[b.state_offset + k];
            if (std::isfinite(v)) continue;
            return "non-finite derivative " + b.names.derivatives[k] + " = " + number(v) + " (" + b.block->label() +
                   ", state " + b.names.states[k] + ") at t = " + time_text(t);
        }
    }
    return "";
}

std::string Runner::check_states(const double* x, double t) const {
    for (int i : d_.order()) {
        const DiagramBlock& b = d_.blocks()[i];
        for (int k = 0; k < b.block->num_cont_states(); ++k) {
            const double v = x[b.state_offset + k];
            if (std::isfinite(v)) continue;
            return "non-finite state " + b.names.states[k] + " = " + number(v) + " (" + b.block->label() +
                   ") at t = " + time_text(t);
        }
    }
    return "";
}

void Runner::set_up_watches() {
    for (std::size_t i = 0; i < d_.blocks().size(); ++i) {
        const DiagramBlock& b = d_.blocks()[i];
        if (b.builtin) continue;
        for (const WatchedSignal& w : s_.watched) {
            if (b.type != w.type || w.port >= b.block->num_output_ports() || w.element >= b.block->output_width(w.port))
                continue;
            Watch watch;
            watch.block = static_cast<int>(i);
            watch.value = &b.block->output(w.port)[w.element];
            watch.signal = b.names.outputs[w.port][w.element];
            watch.meaning = w.meaning;
            watch.is_mode = w.is_mode;
            watches_.push_back(watch);
        }
    }
}

void Runner::watch_sentinels(double t) {
    if (!watching_) {  // a mode is what the first output step shows
        watching_ = true;
        for (Watch& w : watches_) w.last_value = *w.value;
    }
    for (Watch& w : watches_) {
        if (w.is_mode || *w.value != kSentinel) continue;
        if (w.count++ == 0) w.first_time = t;
    }
}

void Runner::watch_modes(double t) {
    for (Watch& w : watches_) {
        if (!w.is_mode) continue;
        const double now = *w.value;
        if (now == w.last_value || (std::isnan(now) && std::isnan(w.last_value))) continue;
        if (w.count++ == 0) w.first_time = t;
        if (w.switches.size() < kListedSwitches)
            w.switches.push_back(time_text(t) + " (" + number(w.last_value) + "->" + number(now) + ")");
        w.last_value = now;
    }
}

// Major step at t: outputs, logging, update, derivatives at the step's state (not after the last step,
// where no integration follows).  Returns whether the solver must restart because a block changed its
// states (continuous, or a plug-in's discrete ones).
bool Runner::major_step(double t, bool log, bool last) {
    d_.clock().major_step = true;
    d_.clock().major_time = t;
    d_.load_states(x_.data());
    properties_.clear();
    d_.outputs(t);
    ++result_.output_passes;
    watch_sentinels(t);
    fail_if(check_outputs(t));
    if (log && s_.sink != nullptr) {
        for (std::size_t i = 0; i < logged_.size(); ++i) row_[i] = *logged_[i];
        s_.sink->row(t, row_.data());
        ++result_.rows;
    }

    auto& blocks = d_.blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const host::BlockInstance& bi = *blocks[i].block;
        disc_before_[i].assign(bi.disc_states(), bi.disc_states() + bi.num_disc_states());
    }
    d_.update(t);
    watch_modes(t);

    bool changed = d_.store_states(x_.data());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        host::BlockInstance& bi = *blocks[i].block;
        if (bi.record().solver_needs_reset) {
            bi.record().solver_needs_reset = false;
            changed = true;
        }
        if (!blocks[i].builtin && bi.num_disc_states() > 0 &&
            std::memcmp(disc_before_[i].data(), bi.disc_states(), sizeof(double) * disc_before_[i].size()) != 0)
            changed = true;
    }
    if (last) {
        fail_if(check_states(x_.data(), t));
        ++result_.major_steps;
        return changed;
    }
    if (changed) {  // the derivatives must see outputs of the changed state
        d_.outputs(t);
        ++result_.output_passes;
        fail_if(check_outputs(t));
    }
    d_.derivatives(t);
    ++result_.derivative_passes;
    if (d_.store_states(x_.data())) {  // a derivative step moved a state (a floor, a pending reset)
        changed = true;
        d_.outputs(t);
        ++result_.output_passes;
        fail_if(check_outputs(t));
        d_.derivatives(t);
        ++result_.derivative_passes;
        d_.store_states(x_.data());
    }
    d_.store_derivatives(dxdt_.data());
    fail_if(check_derivatives(dxdt_.data(), t));
    fail_if(check_states(x_.data(), t));
    ++result_.major_steps;
    return changed;
}

void Runner::write_summary(const Integrator* integrator) {
    std::ostringstream os;
    if (result_.ok)
        os << "t = " << time_text(result_.end_time) << " s reached";
    else if (result_.interrupted)
        os << "interrupted at t = " << time_text(result_.end_time) << " s";
    else
        os << "stopped at t = " << time_text(result_.end_time) << " s";
    os << ": " << result_.major_steps << " steps, " << result_.restarts << " restarts, " << result_.output_passes
       << " output and " << result_.derivative_passes << " derivative passes, " << result_.rows << " rows logged; "
       << solver_name(s_.solver.type);
    if (integrator != nullptr) os << " " << integrator->statistics();
    os << "; wall " << number(progress_.wall(), 3) << " s";  // short runs: more than one decimal
    result_.summary = os.str();

    for (const Watch& w : watches_) {
        if (w.count == 0) continue;
        std::ostringstream n;
        if (w.is_mode) {
            n << w.signal << " switched " << w.count << " time" << (w.count == 1 ? "" : "s") << ", at t = ";
            for (std::size_t i = 0; i < w.switches.size(); ++i) n << (i ? ", " : "") << w.switches[i];
            if (static_cast<std::size_t>(w.count) > w.switches.size()) n << ", ...";
        } else {
            n << w.signal << " = -1 (" << w.meaning << ") at " << w.count << " step" << (w.count == 1 ? "" : "s")
              << ", first at t = " << time_text(w.first_time);
        }
        result_.notes.push_back(n.str());
    }
}

RunResult Runner::run() {
    std::unique_ptr<Integrator> integrator;
    double t = 0.0;
    try {
        // Logging times are counted in a long long and formed in doubles: a bound on their number keeps
        // the count exact (a tiny interval made it overflow, and the run hung).
        if (s_.output_interval > 0.0 && !(s_.stop_time / s_.output_interval <= host::limits::kLoggedRows))
            throw RunError("logging every " + number(s_.output_interval) + " s up to t = " + time_text(s_.stop_time) +
                           " s gives more than " + number(host::limits::kLoggedRows, 10) +
                           " rows, beyond the limit; choose a longer 'output' interval");
        d_.initialize();
        properties_.attach();
        logged_ = d_.logged_values();
        row_.assign(logged_.size(), 0.0);
        if (s_.sink != nullptr) s_.sink->begin(d_.logged_names());
        disc_before_.resize(d_.blocks().size());
        d_.store_states(x_.data());
        set_up_watches();

        const Schedule schedule(s_.stop_time, s_.output_interval, d_.breakpoints(s_.stop_time));

        integrator = make_integrator(s_.solver, *this, d_.num_states());
        major_step(0.0, schedule.logs(0.0), false);
        integrator->reset(0.0, x_.data());
        progress_.show(0.0);
        while (t < s_.stop_time) {
            if (s_.interrupt != nullptr && s_.interrupt->load()) {
                result_.interrupted = true;
                break;
            }
            const StopPoint target = schedule.next_after(t);
            const double t_new = integrator->step(target.t, dxdt_.data(), x_.data());
            if (!(t_new > t)) {
                const std::string stuck = "the solver cannot get past t = " + time_text(t) + " (its step became too small)";
                throw SolverError(last_non_finite_.empty() ? stuck : last_non_finite_ + "; " + stuck);
            }
            t = t_new;
            result_.end_time = t;
            fail_if(check_states(x_.data(), t));
            const bool at_breakpoint = t == target.t && target.breakpoint;
            const bool changed = major_step(t, schedule.logs(t), t >= s_.stop_time);
            if (changed || at_breakpoint) {
                integrator->reset(t, x_.data());
                ++result_.restarts;
            }
            progress_.show(t);
        }
        result_.ok = !result_.interrupted;
    } catch (const std::exception& e) {
        result_.error = e.what();
    }
    progress_.clear();
    try {
        d_.terminate();
    } catch (const std::exception& e) {
        if (result_.error.empty()) result_.error = e.what();
        result_.ok = false;
    }
    if (s_.sink != nullptr) {
        try {
            s_.sink->finish();
        } catch (const std::exception& e) {
            if (result_.error.empty()) result_.error = e.what();
            result_.ok = false;
        }
    }
    if (!result_.error.empty()) result_.ok = false;
    write_summary(integrator.get());
    return result_;
}

}  // namespace

std::vector<WatchedSignal> default_watched_signals() {
    return {{"Condenser", 0, 18, false, "the superheated-length fit failed"},
            {"Compressor", 0, 0, false, "the suction-pressure solver failed"},
            {"Condenser", 3, 0, true, "mode"}};
}

RunResult run_simulation(Diagram& diagram, const RunSettings& settings) {
    Runner runner(diagram, settings);
    return runner.run();
}

}  // namespace refsim
