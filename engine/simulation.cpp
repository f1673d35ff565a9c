// The run loop: major steps, solver stages, logging, restarts, checks, external inputs and snapshots.

#include "simulation.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "envelope.hpp"
#include "integrators.hpp"
#include "limits.hpp"
#include "property_messages.hpp"
#include "run_summary.hpp"
#include "schedule.hpp"

namespace refsim {

namespace {

// Marks a snapshot's bytes; the second number is the layout version.
constexpr double kSnapshotMagic = 5.2013e9;
constexpr double kSnapshotVersion = 2.0;

// A flat record of doubles, written and read in the same order.
class Packer {
public:
    explicit Packer(std::vector<double>* out) : out_(out) { out_->clear(); }
    void put(double x) { out_->push_back(x); }
    void put(const double* x, int n) { out_->insert(out_->end(), x, x + n); }

private:
    std::vector<double>* out_;
};

class Unpacker {
public:
    explicit Unpacker(const std::vector<double>& in) : in_(in) {}
    double get() {
        need(1);
        return in_[pos_++];
    }
    void get(double* x, int n) {
        need(static_cast<std::size_t>(n));
        std::copy(in_.begin() + static_cast<std::ptrdiff_t>(pos_), in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n), x);
        pos_ += static_cast<std::size_t>(n);
    }
    bool done() const { return pos_ == in_.size(); }

private:
    void need(std::size_t n) const {
        if (pos_ + n > in_.size()) throw SimulationError("the snapshot does not belong to this model (it is too short)");
    }
    const std::vector<double>& in_;
    std::size_t pos_ = 0;
};

}  // namespace

RunSettings settings_of(const Model& model) {
    RunSettings s;
    s.stop_time = model.stop_time;
    s.output_interval = model.output_interval;
    s.output_mode = model.output_mode;
    s.strict = model.strict;
    s.solver = model.solver;
    return s;
}

// ---- the simulation's state and loop ---------------------------------------------------------------------

class Simulation::Impl : public OdeSystem {
public:
    Impl(Diagram& d, RunSettings& s) : d_(d), s_(s), x_(static_cast<std::size_t>(d.num_states())), dxdt_(x_.size()) {}

    // ---- OdeSystem ----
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

    void initialize(bool first_step);
    bool advance_to(double target);
    void set_input(std::string_view name, std::span<const double> values);
    Snapshot snapshot() const;
    void restore(const Snapshot& snap);
    RunResult finish(const std::string& error);

    // Model Exchange.
    void set_time_and_states(double t, const double* x) {
        t_ = t;
        std::copy(x, x + x_.size(), x_.begin());
    }
    bool evaluate_derivatives(double* dxdt) { return stage(t_, x_.data(), dxdt); }
    bool complete_step() {
        const bool changed = major_step(t_, schedule_.logs(t_), t_ >= s_.stop_time);
        emit_rows(t_);
        result_.end_time = t_;
        return changed;
    }

    double time() const { return t_; }
    bool initialized() const { return initialized_; }
    const std::vector<double>& states() const { return x_; }
    std::string last_problem() const { return last_non_finite_; }
    double next_breakpoint() const { return schedule_.next_breakpoint_after(t_); }

private:
    std::string check_outputs(double t) const;
    std::string check_derivatives(const double* dxdt, double t) const;
    std::string check_states(const double* x, double t) const;
    void fail_if(const std::string& problem) {
        if (!problem.empty()) throw SimulationError(explained(problem));
    }
    // A non-finite value with what the property library reported during the pass that computed it.
    std::string explained(const std::string& problem) {
        std::string message = properties_.take();
        if (message.empty()) message = pass_message_;
        return message.empty() ? problem : problem + "; the property library reported: " + message;
    }
    enum class Pass { outputs, update, derivatives };
    void checked_pass(double t, Pass pass);
    void note_property_error(int block, double t, const std::string& message);
    bool major_step(double t, bool log, bool last);
    void capture(std::vector<double>* row) const;
    void write_row(double t, const std::vector<double>& row);
    void capture_major_row(double t);
    void log_interpolated(double t);
    void flush_held_row();
    void emit_rows(double t);
    bool update_would_switch(double t, const double* x);
    double locate_switch(double t0, double t1, std::vector<double>* x_at);
    void restart();
    void set_up_watches();
    void watch_sentinels(double t);
    void watch_modes(double t);

    // The complete state (see the header): everything but the solver's history.
    void pack(std::vector<double>* out) const;
    void unpack(const std::vector<double>& in);
    std::vector<double> layout() const;

    Diagram& d_;
    RunSettings& s_;
    Schedule schedule_;
    std::unique_ptr<Integrator> integrator_;
    std::vector<double> x_, dxdt_;
    bool interpolating_ = false;
    bool locating_ = false;
    double last_located_ = -1.0;  // a switch back right after a located one is not searched again
    std::vector<double> around_probe_;
    std::vector<double> interpolated_ = std::vector<double>(x_.size()), around_row_;
    std::vector<double> interpolated_rates_ = std::vector<double>(x_.size());
    double t_ = 0.0;
    bool initialized_ = false, finished_ = false;
    std::vector<const double*> logged_;
    struct StepRow {
        double t = 0.0;
        std::vector<double> values;
    };
    std::vector<StepRow> step_rows_;  // rows between the steps of the current step, not yet written
    std::size_t step_rows_used_ = 0;
    double written_until_ = -1.0;     // time of the latest row written early
    std::vector<double> major_row_;
    double major_row_time_ = 0.0;
    bool major_row_ready_ = false;
    bool step_switched_ = false;      // the latest major step's update switched a block
    std::vector<double> before_major_;
    std::vector<Watch> watches_;
    bool watching_ = false;
    std::vector<std::vector<double>> disc_before_;
    std::string last_non_finite_;
    PropertyMessages properties_;
    std::string pass_message_;  // what the property library reported in the latest checked pass
    std::string strict_stop_;   // the error that stops a strict run at the end of the current pass
    struct PropertyFailures {
        long count = 0, designed = 0;
        double first_time = 0.0;
        std::string first_message, designed_after;
    };
    std::vector<PropertyFailures> property_failures_;
    EnvelopeWatch envelope_;  // the operating ranges the port descriptions declare
    RunResult result_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    // Inports: their rows are logged one step late, so that an input set at the time of the latest
    // major step redoes that step (as a Step block switching there would) and its row shows the input.
    bool has_inports_ = false;
    bool row_held_ = false;
    double held_time_ = 0.0;
    std::vector<double> held_row_;
    std::vector<double> before_step_;  // the state before the latest major step
    bool restart_pending_ = false;

    // Replay of the solver's history: the state at its latest restart and the stops asked since.
    double restart_time_ = 0.0;
    std::vector<double> at_restart_;
    std::vector<double> stops_since_restart_;
    bool replaying_ = false;
};

std::string Simulation::Impl::check_outputs(double t) const {
    for (int i : d_.order()) {
        const DiagramBlock& b = d_.blocks()[i];
        const host::BlockInstance& bi = *b.block;
        for (int p = 0; p < bi.num_output_ports(); ++p) {
            const double* y = bi.output(p);
            for (int e = 0; e < bi.output_width(p); ++e) {
                if (std::isfinite(y[e])) continue;
                std::string problem = "non-finite output " + b.names.outputs[p][e] + " = " + number_text(y[e]) + " (" +
                                      bi.label() + ", output " + std::to_string(p) + "[" + std::to_string(e) +
                                      "]) at t = " + time_text(t);
                for (const Watch& w : watches_)  // a failure the block signalled explains what follows from it
                    if (!w.is_mode && w.block == i && *w.value == w.sentinel)
                        problem += " after " + w.signal + " = " + number_text(w.sentinel) + " (" + w.meaning + ")";
                return problem;
            }
        }
    }
    return "";
}

std::string Simulation::Impl::check_derivatives(const double* dxdt, double t) const {
    for (int i : d_.order()) {
        const DiagramBlock& b = d_.blocks()[i];
        for (int k = 0; k < b.block->num_cont_states(); ++k) {
            const double v = dxdt[b.state_offset + k];
            if (std::isfinite(v)) continue;
            return "non-finite derivative " + b.names.derivatives[k] + " = " + number_text(v) + " (" +
                   b.block->label() + ", state " + b.names.states[k] + ") at t = " + time_text(t);
        }
    }
    return "";
}

std::string Simulation::Impl::check_states(const double* x, double t) const {
    for (int i : d_.order()) {
        const DiagramBlock& b = d_.blocks()[i];
        for (int k = 0; k < b.block->num_cont_states(); ++k) {
            const double v = x[b.state_offset + k];
            if (std::isfinite(v)) continue;
            return "non-finite state " + b.names.states[k] + " = " + number_text(v) + " (" + b.block->label() +
                   ") at t = " + time_text(t);
        }
    }
    return "";
}

void Simulation::Impl::set_up_watches() {
    for (std::size_t i = 0; i < d_.blocks().size(); ++i) {
        const DiagramBlock& b = d_.blocks()[i];
        if (b.builtin) continue;
        auto add = [&](int port, int element, bool is_mode, const std::string& meaning, double sentinel) {
            if (port >= b.block->num_output_ports() || element >= b.block->output_width(port)) return;
            Watch w;
            w.block = static_cast<int>(i);
            w.value = &b.block->output(port)[element];
            w.signal = b.names.outputs[port][element];
            w.meaning = meaning;
            w.is_mode = is_mode;
            w.sentinel = sentinel;
            watches_.push_back(w);
        };
        if (!s_.watched.empty()) {
            for (const WatchedSignal& w : s_.watched)
                if (b.type == w.type) add(w.port, w.element, w.is_mode, w.meaning, w.sentinel);
            continue;
        }
        for (const SignalMeaning& m : b.names.sentinels) add(m.port, m.element, false, m.meaning, m.value);
        if (b.names.has_mode) add(b.names.mode.port, b.names.mode.element, true, "mode", 0.0);
    }
}

void Simulation::Impl::watch_sentinels(double t) {
    if (!watching_) {  // a mode is what the first output step shows
        watching_ = true;
        for (Watch& w : watches_) w.last_value = *w.value;
    }
    for (Watch& w : watches_) {
        if (w.is_mode || *w.value != w.sentinel) continue;
        if (w.count++ == 0) w.first_time = t;
    }
}

void Simulation::Impl::watch_modes(double t) {
    constexpr std::size_t kKeptSwitches = 12;
    for (Watch& w : watches_) {
        if (!w.is_mode) continue;
        const double now = *w.value;
        if (now == w.last_value || (std::isnan(now) && std::isnan(w.last_value))) continue;
        if (w.count++ == 0) w.first_time = t;
        if (w.switches.size() < kKeptSwitches) w.switches.push_back({t, w.last_value, now});
        w.last_value = now;
    }
}

// A row of the current values of the logged signals.
void Simulation::Impl::capture(std::vector<double>* row) const {
    row->resize(logged_.size());
    for (std::size_t i = 0; i < logged_.size(); ++i) (*row)[i] = *logged_[i];
}

void Simulation::Impl::write_row(double t, const std::vector<double>& row) {
    s_.sink->row(t, row.data());
    ++result_.rows;
}

// The row of a major step is kept until the step is settled (a located switch may move it).
void Simulation::Impl::capture_major_row(double t) {
    if (s_.sink == nullptr || replaying_) return;
    capture(&major_row_);
    major_row_time_ = t;
    major_row_ready_ = true;
}

// A row between two major steps: one output pass of the blocks at the solver's interpolated state, on a
// copy of the simulation's state that is put back afterwards, so that logging leaves the run unchanged.
// The rows of a step wait for the step to be settled; a step with very many of them writes them early,
// and a switch is then not placed before the last row written.
void Simulation::Impl::log_interpolated(double t) {
    // The interpolant may evaluate the right-hand side (ARKODE's dense output needs f at the step's
    // end): asked before the blocks are set up for the row, and undone with the rest.
    flush_held_row();
    pack(&around_row_);
    const bool with_rates = integrator_->interpolate(t, interpolated_rates_.data(), 1);
    if (!integrator_->interpolate(t, interpolated_.data())) {
        unpack(around_row_);
        return;
    }
    d_.clock().major_step = true;
    d_.clock().major_time = t;
    d_.load_states(interpolated_.data());
    properties_.clear();
    d_.outputs(t);
    // A port that carries the derivatives shows those of the interpolant at t, not the latest stage's.
    if (with_rates)
        for (DiagramBlock& b : d_.blocks()) {
            const int port = b.names.derivatives_on_output, n = b.block->num_cont_states();
            if (port < 0 || n == 0) continue;
            std::copy(interpolated_rates_.begin() + b.state_offset, interpolated_rates_.begin() + b.state_offset + n,
                      b.block->output(port));
        }
    const long passes = result_.output_passes + 1;
    if (step_rows_used_ == step_rows_.size()) step_rows_.emplace_back();
    StepRow& row = step_rows_[step_rows_used_++];
    row.t = t;
    capture(&row.values);
    unpack(around_row_);
    result_.output_passes = passes;
    properties_.clear();
    constexpr std::size_t kHeldRows = 4096;
    if (step_rows_used_ >= kHeldRows) {
        flush_held_row();
        for (std::size_t i = 0; i < step_rows_used_; ++i) write_row(step_rows_[i].t, step_rows_[i].values);
        step_rows_used_ = 0;
        written_until_ = t;
    }
}

// An Inport model's row held from the previous step.
void Simulation::Impl::flush_held_row() {
    if (!row_held_) return;
    row_held_ = false;
    write_row(held_time_, held_row_);
}

// Writes the rows of the settled step: those between the steps before `t`, then the major step's (held
// one step more in a model with Inports, whose input set now redoes this step).
void Simulation::Impl::emit_rows(double t) {
    if (s_.sink == nullptr) {
        step_rows_used_ = 0;
        major_row_ready_ = false;
        return;
    }
    flush_held_row();
    for (std::size_t i = 0; i < step_rows_used_; ++i)
        if (step_rows_[i].t < t - time_tolerance(t)) write_row(step_rows_[i].t, step_rows_[i].values);
    step_rows_used_ = 0;
    if (!major_row_ready_) return;
    major_row_ready_ = false;
    if (has_inports_) {
        std::swap(held_row_, major_row_);
        held_time_ = major_row_time_;
        row_held_ = true;
        return;
    }
    write_row(major_row_time_, major_row_);
}

// Major step at t: outputs, logging, update, derivatives at the step's state (not after the last step,
// where no integration follows).  Returns whether the solver must restart because a block changed its
// states (continuous, or a plug-in's discrete ones).
// One pass over the blocks at a major step, each plug-in followed by a look at what the property library
// reported during its callback: a failed query can leave every output finite (CoolProp answers with a
// huge value), and would go unnoticed.
void Simulation::Impl::checked_pass(double t, Pass pass) {
    pass_message_.clear();
    // Reading the message clears it, so one clearing before the pass leaves each block its own.
    properties_.clear();
    auto& blocks = d_.blocks();
    auto look = [&](int i) {
        if (!properties_.attached() || blocks[i].builtin) return;
        std::string message = properties_.take();
        if (message.empty()) return;
        pass_message_ = message;
        if (!replaying_) note_property_error(i, t, message);
    };
    if (pass == Pass::outputs) {
        d_.outputs(t, look);
        return;
    }
    for (int i : d_.order()) {
        host::BlockInstance& bi = *blocks[i].block;
        switch (pass) {
            case Pass::outputs: break;
            case Pass::update: bi.update(t); break;
            case Pass::derivatives:
                if (bi.num_cont_states() > 0) bi.derivatives(t);
                break;
        }
        look(i);
    }
}

// Counts a block's property failures; those while the block shows one of its own failure sentinels
// follow from that failure (the Compressor's -1 solve goes on querying at -1 Pa by design) and are
// counted apart.  With `strict` the first other one stops the run.
void Simulation::Impl::note_property_error(int block, double t, const std::string& message) {
    PropertyFailures& f = property_failures_[static_cast<std::size_t>(block)];
    std::string after;
    for (const Watch& w : watches_)
        if (!w.is_mode && w.block == block && *w.value == w.sentinel) after = w.signal + " = " + number_text(w.sentinel);
    if (!after.empty()) {
        if (f.designed++ == 0) f.designed_after = after;
        return;
    }
    if (f.count++ == 0) {
        f.first_time = t;
        f.first_message = message;
    }
    if (s_.strict && strict_stop_.empty())
        strict_stop_ = d_.blocks()[static_cast<std::size_t>(block)].block->label() +
                       ": the property library reported an error at t = " + time_text(t) + " (strict): " + message;
}

bool Simulation::Impl::major_step(double t, bool log, bool last) {
    if (has_inports_) pack(&before_step_);
    d_.clock().major_step = true;
    d_.clock().major_time = t;
    d_.load_states(x_.data());
    checked_pass(t, Pass::outputs);
    ++result_.output_passes;
    watch_sentinels(t);
    fail_if(check_outputs(t));
    if (log) capture_major_row(t);
    if (!replaying_ && !envelope_.empty() && envelope_.check(t) && s_.strict && strict_stop_.empty())
        if (const auto first = envelope_.first_violation()) strict_stop_ = first->message() + " (strict)";
    if (!strict_stop_.empty()) {  // the step's row is kept
        emit_rows(t);
        throw SimulationError(strict_stop_);
    }

    auto& blocks = d_.blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const host::BlockInstance& bi = *blocks[i].block;
        disc_before_[i].assign(bi.disc_states(), bi.disc_states() + bi.num_disc_states());
    }
    checked_pass(t, Pass::update);
    watch_modes(t);

    bool changed = d_.store_states(x_.data());
    step_switched_ = false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        host::BlockInstance& bi = *blocks[i].block;
        if (bi.record().solver_needs_reset) {
            bi.record().solver_needs_reset = false;
            changed = true;
        }
        if (!blocks[i].builtin && bi.num_disc_states() > 0 &&
            std::memcmp(disc_before_[i].data(), bi.disc_states(), sizeof(double) * disc_before_[i].size()) != 0)
            step_switched_ = changed = true;
    }
    if (last) {
        fail_if(check_states(x_.data(), t));
        ++result_.major_steps;
        return changed;
    }
    if (changed) {  // the derivatives must see outputs of the changed state
        checked_pass(t, Pass::outputs);
        ++result_.output_passes;
        fail_if(check_outputs(t));
    }
    checked_pass(t, Pass::derivatives);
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

// The solver starts afresh from (t_, x_); a snapshot replays from here.
void Simulation::Impl::restart() {
    integrator_->reset(t_, x_.data());
    restart_time_ = t_;
    pack(&at_restart_);
    stops_since_restart_.clear();
}

void Simulation::Impl::initialize(bool first_step) {
    // Logging times are counted in a long long and formed in doubles: a bound on their number keeps
    // the count exact (a tiny interval made it overflow, and the run hung).
    if (s_.output_interval > 0.0 && !(s_.stop_time / s_.output_interval <= host::limits::kLoggedRows))
        throw SimulationError("logging every " + number_text(s_.output_interval) + " s up to t = " +
                              time_text(s_.stop_time) + " s gives more than " +
                              number_text(host::limits::kLoggedRows, 10) +
                              " rows, beyond the limit; choose a longer 'output' interval");
    started_ = std::chrono::steady_clock::now();
    d_.initialize();
    initialized_ = true;
    properties_.attach();
    logged_ = d_.logged_values();
    for (const DiagramBlock& b : d_.blocks())
        if (b.type == "Inport") has_inports_ = true;
    if (s_.sink != nullptr) s_.sink->begin(d_.logged_names());
    disc_before_.resize(d_.blocks().size());
    property_failures_.assign(d_.blocks().size(), PropertyFailures{});
    try {
        envelope_ = EnvelopeWatch(d_);
    } catch (const std::runtime_error& e) {
        throw ModelError(e.what());
    }
    if (s_.solver.max_steps > 0.0) {
        const double h = s_.solver.type == SolverType::rk4 || s_.solver.type == SolverType::euler ? fixed_step_of(s_.solver)
                                                                                                 : s_.solver.max_step;
        if (h > 0.0 && !(s_.stop_time / h <= s_.solver.max_steps))
            throw SimulationError("a step of " + number_text(h) + " s cannot reach the stop time t = " +
                                  time_text(s_.stop_time) + " s within " + number_text(s_.solver.max_steps, 10) +
                                  " steps (the solver's 'max_steps'); choose a longer step");
    }
    d_.store_states(x_.data());
    set_up_watches();
    integrator_ = make_integrator(s_.solver, *this, d_.num_states());
    interpolating_ = s_.output_mode == OutputMode::interpolate && integrator_->has_interpolant();
    locating_ = s_.solver.locate_switches && integrator_->has_interpolant() && d_.num_states() > 0;
    schedule_ = Schedule(s_.stop_time, s_.output_interval, d_.breakpoints(s_.stop_time), !interpolating_);
    t_ = 0.0;
    if (!first_step) return;
    major_step(0.0, schedule_.logs(0.0), false);
    emit_rows(0.0);
    restart();
    if (s_.observer != nullptr) s_.observer->on_step(0.0);
}

bool Simulation::Impl::advance_to(double target) {
    if (!initialized_) throw SimulationError("the simulation is not initialised");
    if (finished_) throw SimulationError("the simulation has finished");
    target = std::min(target, s_.stop_time);
    if (target < t_ - time_tolerance(t_))
        throw SimulationError("cannot advance to t = " + time_text(target) + ", before the current time t = " + time_text(t_));
    if (restart_pending_) {
        restart_pending_ = false;
        restart();
        ++result_.restarts;
    }
    if (!replaying_ && (stops_since_restart_.empty() || stops_since_restart_.back() != target))
        stops_since_restart_.push_back(target);
    while (t_ < target - time_tolerance(target)) {
        if (!replaying_ && s_.interrupt != nullptr && s_.interrupt->load()) {
            result_.interrupted = true;
            return false;
        }
        if (s_.solver.max_steps > 0.0 && static_cast<double>(result_.major_steps) >= s_.solver.max_steps)
            throw SimulationError("the run took " + std::to_string(result_.major_steps) + " steps by t = " + time_text(t_) +
                                  " s, the limit of the solver's 'max_steps'");
        StopPoint stop = schedule_.next_after(t_);
        if (target < stop.t - time_tolerance(stop.t)) stop = {target, false};
        double t_new = integrator_->step(stop.t, dxdt_.data(), x_.data());
        if (!(t_new > t_)) {
            const std::string stuck =
                "the solver cannot get past t = " + time_text(t_) + " (its step became too small)";
            throw SimulationError(last_non_finite_.empty() ? stuck : last_non_finite_ + "; " + stuck);
        }
        const double t_old = t_;
        if (interpolating_ && s_.sink != nullptr && !replaying_)
            schedule_.logging_times_between(t_old, t_new, [&](double tl) { log_interpolated(tl); });
        t_ = t_new;
        result_.end_time = t_;
        fail_if(check_states(x_.data(), t_));
        if (locating_) pack(&before_major_);
        bool changed = major_step(t_, schedule_.logs(t_), t_ >= s_.stop_time);
        bool located = false;
        if (locating_ && step_switched_ && t_old != last_located_) {
            // Back to before the step's end; the switch goes where the update first makes it.
            unpack(before_major_);
            major_row_ready_ = false;
            std::vector<double> x_at = x_;
            const double t_switch = locate_switch(std::max(t_old, written_until_), t_new, &x_at);
            if (t_switch < t_new) {
                located = true;
                t_ = t_switch;
                x_ = x_at;
                result_.end_time = t_;
            }
            changed = major_step(t_, schedule_.logs(t_), t_ >= s_.stop_time);
        }
        emit_rows(t_);
        const bool at_breakpoint = t_ == stop.t && stop.breakpoint;
        if (located) {
            ++result_.located_switches;
            last_located_ = t_;
        }
        if (changed || at_breakpoint || located) {
            restart();
            stops_since_restart_.push_back(target);
            ++result_.restarts;
        }
        if (!replaying_ && s_.observer != nullptr) s_.observer->on_step(t_);
    }
    return true;
}

void Simulation::Impl::set_input(std::string_view name, std::span<const double> values) {
    for (DiagramBlock& b : d_.blocks()) {
        if (b.type != "Inport" || b.name != name) continue;
        host::BlockInstance& bi = *b.block;
        if (static_cast<int>(values.size()) != bi.num_disc_states())
            throw ModelError("Inport '" + b.name + "' has " + std::to_string(bi.num_disc_states()) + " element" +
                             (bi.num_disc_states() == 1 ? "" : "s") + ", given " + std::to_string(values.size()));
        for (double v : values)
            if (!std::isfinite(v)) throw ModelError("Inport '" + b.name + "': the value must be finite");
        if (std::equal(values.begin(), values.end(), bi.disc_states())) return;
        if (!initialized_) {
            std::copy(values.begin(), values.end(), bi.disc_states());
            return;
        }
        // The input holds from the latest major step on: that step is done again with it.
        if (!before_step_.empty()) unpack(before_step_);
        row_held_ = false;
        std::copy(values.begin(), values.end(), bi.disc_states());
        major_step(t_, schedule_.logs(t_), t_ >= s_.stop_time);
        emit_rows(t_);
        restart_pending_ = true;
        return;
    }
    throw ModelError("the model has no Inport '" + std::string(name) + "'");
}

// ---- located switches ----

// Whether a block's update at (t, x) would switch its discrete states; the simulation is left as it was.
bool Simulation::Impl::update_would_switch(double t, const double* x) {
    pack(&around_probe_);
    d_.clock().major_step = true;
    d_.clock().major_time = t;
    d_.load_states(x);
    properties_.clear();
    d_.outputs(t);
    auto& blocks = d_.blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const host::BlockInstance& bi = *blocks[i].block;
        disc_before_[i].assign(bi.disc_states(), bi.disc_states() + bi.num_disc_states());
    }
    d_.update(t);
    bool switched = false;
    for (std::size_t i = 0; i < blocks.size() && !switched; ++i) {
        const host::BlockInstance& bi = *blocks[i].block;
        switched = !blocks[i].builtin && bi.num_disc_states() > 0 &&
                   std::memcmp(disc_before_[i].data(), bi.disc_states(), sizeof(double) * disc_before_[i].size()) != 0;
    }
    const long passes = result_.output_passes;
    unpack(around_probe_);
    result_.output_passes = passes;
    ++result_.search_passes;
    properties_.clear();
    return switched;
}

// The earliest time in (t0, t1] at which an update switches, to the event tolerance, by bisection on the
// solver's interpolant over its latest step; t1 itself when the switch cannot be placed earlier.
double Simulation::Impl::locate_switch(double t0, double t1, std::vector<double>* x_at) {
    std::vector<double> around;  // the interpolant may evaluate the right-hand side
    pack(&around);
    double lo = t0, hi = t1;
    const double tol = s_.solver.event_tol;
    std::vector<double> x(x_.size());
    while (hi - lo > tol) {
        const double mid = lo + 0.5 * (hi - lo);
        if (!(mid > lo && mid < hi) || !integrator_->interpolate(mid, x.data())) break;
        const bool switched = update_would_switch(mid, x.data());
        const long passes = result_.search_passes;
        unpack(around);
        result_.search_passes = passes;
        if (switched) {
            hi = mid;
            *x_at = x;
        } else {
            lo = mid;
        }
    }
    return hi;
}

// ---- snapshots ----

std::vector<double> Simulation::Impl::layout() const {
    std::vector<double> l;
    l.push_back(static_cast<double>(d_.blocks().size()));
    l.push_back(static_cast<double>(x_.size()));
    for (const DiagramBlock& b : d_.blocks()) {
        const host::BlockInstance& bi = *b.block;
        l.push_back(bi.num_output_ports());
        for (int p = 0; p < bi.num_output_ports(); ++p) l.push_back(bi.output_width(p));
        l.push_back(bi.num_cont_states());
        l.push_back(bi.num_disc_states());
        l.push_back(bi.num_rwork());
    }
    l.push_back(static_cast<double>(watches_.size()));
    return l;
}

void Simulation::Impl::pack(std::vector<double>* out) const {
    Packer p(out);
    p.put(t_);
    p.put(d_.clock().major_step ? 1.0 : 0.0);
    p.put(d_.clock().major_time);
    p.put(x_.data(), static_cast<int>(x_.size()));
    p.put(dxdt_.data(), static_cast<int>(dxdt_.size()));
    for (const DiagramBlock& b : d_.blocks()) {
        const host::BlockInstance& bi = *b.block;
        for (int port = 0; port < bi.num_output_ports(); ++port) p.put(bi.output(port), bi.output_width(port));
        p.put(bi.cont_states(), bi.num_cont_states());
        p.put(bi.derivative_vector(), bi.num_cont_states());
        p.put(bi.disc_states(), bi.num_disc_states());
        p.put(bi.rwork(), bi.num_rwork());
        p.put(const_cast<host::BlockInstance&>(bi).record().solver_needs_reset ? 1.0 : 0.0);
    }
    for (long n : {result_.major_steps, result_.output_passes, result_.derivative_passes, result_.restarts, result_.rows,
                   result_.located_switches, result_.search_passes})
        p.put(static_cast<double>(n));
    p.put(last_located_);
    const std::size_t envelope_size = envelope_.state_size();
    const std::size_t at = out->size();
    out->resize(at + envelope_size);
    envelope_.save_state(out->data() + at);
    p.put(watching_ ? 1.0 : 0.0);
    for (const Watch& w : watches_) {
        p.put(static_cast<double>(w.count));
        p.put(w.first_time);
        p.put(w.last_value);
        p.put(static_cast<double>(w.switches.size()));
        for (const Watch::Switch& s : w.switches) {
            p.put(s.t);
            p.put(s.from);
            p.put(s.to);
        }
    }
}

void Simulation::Impl::unpack(const std::vector<double>& in) {
    Unpacker u(in);
    t_ = u.get();
    d_.clock().major_step = u.get() != 0.0;
    d_.clock().major_time = u.get();
    u.get(x_.data(), static_cast<int>(x_.size()));
    u.get(dxdt_.data(), static_cast<int>(dxdt_.size()));
    for (DiagramBlock& b : d_.blocks()) {
        host::BlockInstance& bi = *b.block;
        for (int port = 0; port < bi.num_output_ports(); ++port) u.get(bi.output(port), bi.output_width(port));
        u.get(bi.cont_states(), bi.num_cont_states());
        u.get(bi.derivative_vector(), bi.num_cont_states());
        u.get(bi.disc_states(), bi.num_disc_states());
        u.get(bi.rwork(), bi.num_rwork());
        bi.record().solver_needs_reset = u.get() != 0.0;
    }
    for (long* n : {&result_.major_steps, &result_.output_passes, &result_.derivative_passes, &result_.restarts, &result_.rows,
                    &result_.located_switches, &result_.search_passes})
        *n = static_cast<long>(u.get());
    last_located_ = u.get();
    std::vector<double> envelope_state(envelope_.state_size());
    u.get(envelope_state.data(), static_cast<int>(envelope_state.size()));
    envelope_.load_state(envelope_state.data());
    watching_ = u.get() != 0.0;
    for (Watch& w : watches_) {
        w.count = static_cast<long>(u.get());
        w.first_time = u.get();
        w.last_value = u.get();
        const double n = u.get();
        if (!(n >= 0.0 && n <= 1e6)) throw SimulationError("the snapshot does not belong to this model");
        w.switches.resize(static_cast<std::size_t>(n));
        for (Watch::Switch& s : w.switches) {
            s.t = u.get();
            s.from = u.get();
            s.to = u.get();
        }
    }
    if (!u.done()) throw SimulationError("the snapshot does not belong to this model (it is too long)");
}

Snapshot Simulation::Impl::snapshot() const {
    if (!initialized_) throw SimulationError("a snapshot needs an initialised simulation");
    Snapshot s;
    s.time_ = t_;
    std::vector<double> now, rest;
    pack(&now);
    const std::vector<double> l = layout();
    auto& d = s.data_;
    d = {kSnapshotMagic, kSnapshotVersion, static_cast<double>(l.size())};
    d.insert(d.end(), l.begin(), l.end());
    d.push_back(restart_pending_ ? 1.0 : 0.0);
    d.push_back(restart_time_);
    d.push_back(static_cast<double>(stops_since_restart_.size()));
    d.insert(d.end(), stops_since_restart_.begin(), stops_since_restart_.end());
    d.push_back(static_cast<double>(at_restart_.size()));
    d.insert(d.end(), at_restart_.begin(), at_restart_.end());
    d.push_back(static_cast<double>(now.size()));
    d.insert(d.end(), now.begin(), now.end());
    // A model with Inports holds the latest step's row back; it belongs to the snapshot.
    std::vector<double> held;
    if (row_held_) {
        held.push_back(held_time_);
        held.insert(held.end(), held_row_.begin(), held_row_.end());
    }
    d.push_back(static_cast<double>(held.size()));
    d.insert(d.end(), held.begin(), held.end());
    d.push_back(held.empty() ? 0.0 : 1.0);
    s.holds_row_ = !held.empty();
    return s;
}

void Simulation::Impl::restore(const Snapshot& snap) {
    if (finished_) throw SimulationError("the simulation has finished");
    const std::vector<double>& d = snap.data_;
    std::size_t pos = 0;
    auto next = [&]() {
        if (pos >= d.size()) throw SimulationError("the snapshot does not belong to this model (it is too short)");
        return d[pos++];
    };
    auto block = [&](std::vector<double>* out) {
        const double n = next();
        if (!(n >= 0.0 && pos + static_cast<std::size_t>(n) <= d.size()))
            throw SimulationError("the snapshot does not belong to this model (it is too short)");
        out->assign(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + static_cast<std::size_t>(n)));
        pos += static_cast<std::size_t>(n);
    };
    if (next() != kSnapshotMagic) throw SimulationError("not a snapshot of a simulation");
    if (next() != kSnapshotVersion) throw SimulationError("a snapshot of another version of the engine");
    if (!initialized_) initialize(false);
    std::vector<double> l, stops, at_restart, now, held;
    block(&l);
    if (l != layout()) throw SimulationError("the snapshot does not belong to this model (its blocks differ)");
    const bool restart_pending = next() != 0.0;
    const double restart_time = next();
    block(&stops);
    block(&at_restart);
    block(&now);
    block(&held);
    (void)next();  // whether it holds a row: the held block says so too
    if (pos != d.size()) throw SimulationError("the snapshot does not belong to this model (it is too long)");
    if (!held.empty() && held.size() != logged_.size() + 1)
        throw SimulationError("the snapshot does not belong to this model (its row differs)");

    // Back to the latest restart, then the same steps again, unlogged, up to the snapshot's time: the
    // solver's history is then the original's.
    row_held_ = false;
    major_row_ready_ = false;
    restart_pending_ = false;
    unpack(at_restart);
    integrator_->reset(restart_time, x_.data());
    restart_time_ = restart_time;
    at_restart_ = at_restart;
    replaying_ = true;
    try {
        const double end = snap.time_;
        for (double stop : stops) {
            if (t_ >= end) break;
            advance_to(std::min(stop, end));
        }
    } catch (...) {
        replaying_ = false;
        throw;
    }
    replaying_ = false;
    stops_since_restart_ = stops;
    unpack(now);
    d_.load_states(x_.data());
    restart_pending_ = restart_pending;
    before_step_.clear();
    row_held_ = !held.empty() && s_.sink != nullptr;
    if (row_held_) {
        held_time_ = held[0];
        held_row_.assign(held.begin() + 1, held.end());
    }
    result_.interrupted = false;
}

RunResult Simulation::Impl::finish(const std::string& error) {
    if (finished_) return result_;
    finished_ = true;
    if (!error.empty()) result_.error = error;
    try {
        if (s_.sink != nullptr) {
            flush_held_row();
            if (major_row_ready_) write_row(major_row_time_, major_row_);
            major_row_ready_ = false;
        }
    } catch (const std::exception& e) {
        if (result_.error.empty()) result_.error = e.what();
    }
    try {
        d_.terminate();
    } catch (const std::exception& e) {
        if (result_.error.empty()) result_.error = e.what();
    }
    if (s_.sink != nullptr) {
        try {
            s_.sink->finish();
        } catch (const std::exception& e) {
            if (result_.error.empty()) result_.error = e.what();
        }
    }
    result_.ok = result_.error.empty() && !result_.interrupted && t_ >= s_.stop_time;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    result_.summary = summary_line(result_, solver_name(s_.solver.type), integrator_ ? integrator_->statistics() : "", wall);
    result_.notes = watch_notes(watches_);
    for (const std::string& note : envelope_.notes()) result_.notes.push_back(note);
    result_.envelope = envelope_.violations();
    for (std::size_t i = 0; i < property_failures_.size(); ++i) {
        const PropertyFailures& f = property_failures_[i];
        const std::string& name = d_.blocks()[i].name;
        if (f.count > 0)
            result_.notes.push_back(name + ": the property library reported errors at " + std::to_string(f.count) + " step" +
                                    (f.count == 1 ? "" : "s") + ", first at t = " + time_text(f.first_time) + ": " +
                                    f.first_message);
        if (f.designed > 0)
            result_.notes.push_back(name + ": the property library reported errors at " + std::to_string(f.designed) +
                                    " step" + (f.designed == 1 ? "" : "s") + " while " + f.designed_after +
                                    ", as that failure leads to");
    }
    return result_;
}

// ---- Snapshot ----

std::vector<std::uint8_t> Snapshot::bytes() const {
    std::vector<std::uint8_t> b(sizeof(double) * (data_.size() + 1));
    std::memcpy(b.data(), &time_, sizeof(double));
    if (!data_.empty()) std::memcpy(b.data() + sizeof(double), data_.data(), sizeof(double) * data_.size());
    return b;
}

Snapshot Snapshot::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 3 * sizeof(double) || bytes.size() % sizeof(double) != 0)
        throw SimulationError("not a snapshot of a simulation (" + std::to_string(bytes.size()) + " bytes)");
    Snapshot s;
    std::memcpy(&s.time_, bytes.data(), sizeof(double));
    s.data_.resize(bytes.size() / sizeof(double) - 1);
    std::memcpy(s.data_.data(), bytes.data() + sizeof(double), bytes.size() - sizeof(double));
    if (s.data_[0] != kSnapshotMagic) throw SimulationError("not a snapshot of a simulation");
    s.holds_row_ = s.data_.back() == 1.0;
    return s;
}

// ---- Simulation ----

Simulation::Simulation(const Model& model, RunSettings settings, const std::vector<std::filesystem::path>& plugin_folders,
                       PluginStandIn stand_in)
    : own_diagram_(std::make_unique<Diagram>(model, plugin_folders, stand_in)), diagram_(own_diagram_.get()),
      settings_(std::move(settings)), impl_(std::make_unique<Impl>(*diagram_, settings_)) {
    index_signals();
}

Simulation::Simulation(Diagram& diagram, RunSettings settings)
    : diagram_(&diagram), settings_(std::move(settings)), impl_(std::make_unique<Impl>(diagram, settings_)) {
    index_signals();
}

// Every element's buffer is allocated when the block declares itself: the pointers stay valid.
void Simulation::index_signals() {
    for (DiagramBlock& b : diagram_->blocks()) {
        host::BlockInstance& bi = *b.block;
        for (int p = 0; p < bi.num_output_ports(); ++p)
            for (int e = 0; e < bi.output_width(p); ++e) signals_.push_back({b.names.outputs[p][e], &bi.output(p)[e]});
        for (int p = 0; p < bi.num_input_ports() && p < static_cast<int>(b.names.inputs.size()); ++p)
            for (int e = 0; e < bi.input_width(p); ++e) signals_.push_back({b.names.inputs[p][e], bi.input_source(p, e)});
        for (int k = 0; k < bi.num_cont_states(); ++k) {
            signals_.push_back({b.names.states[k], &bi.cont_states()[k]});
            signals_.push_back({b.names.derivatives[k], &bi.derivative_vector()[k]});
        }
        for (int k = 0; k < bi.num_disc_states(); ++k) signals_.push_back({b.names.disc_states[k], &bi.disc_states()[k]});
    }
    // A name given twice (a port that carries the states) reads the first.
    std::vector<SignalRef> unique;
    for (SignalRef& s : signals_)
        if (signal_index_.emplace(s.name, unique.size()).second) unique.push_back(std::move(s));
    signals_ = std::move(unique);
}

Simulation::~Simulation() {
    if (impl_) impl_->finish("");
}

void Simulation::set_result_sink(ResultSink* sink) {
    if (impl_->initialized()) throw SimulationError("the results file must be given before the run starts");
    settings_.sink = sink;
}

void Simulation::initialize() {
    if (impl_->initialized()) throw SimulationError("the simulation is initialised already");
    impl_->initialize(true);
}
bool Simulation::advance_to(double t) { return impl_->advance_to(t); }
double Simulation::time() const { return impl_->time(); }
bool Simulation::initialized() const { return impl_->initialized(); }
double Simulation::next_breakpoint() const { return impl_->next_breakpoint(); }

std::vector<std::string> Simulation::signal_names() const {
    std::vector<std::string> names;
    for (const SignalRef& s : signals_) names.push_back(s.name);
    return names;
}

double Simulation::signal(std::string_view name) const {
    const auto it = signal_index_.find(std::string(name));
    if (it != signal_index_.end()) return signals_[it->second].value != nullptr ? *signals_[it->second].value : 0.0;
    throw ModelError("the model has no signal '" + std::string(name) + "'");
}

std::vector<std::string> Simulation::logged_names() const { return (*diagram_).logged_names(); }

std::vector<InportInfo> Simulation::inports() const {
    std::vector<InportInfo> ports;
    for (const DiagramBlock& b : (*diagram_).blocks()) {
        if (b.type != "Inport") continue;
        const host::BlockInstance& bi = *b.block;
        ports.push_back({b.name, bi.num_disc_states(), b.start});
    }
    return ports;
}

std::vector<OutportInfo> Simulation::outports() const {
    std::vector<OutportInfo> ports;
    for (const DiagramBlock& b : (*diagram_).blocks())
        if (b.type == "Outport") ports.push_back({b.name, b.block->output_width(0)});
    return ports;
}

void Simulation::set_input(std::string_view inport, std::span<const double> values) { impl_->set_input(inport, values); }

std::vector<double> Simulation::output(std::string_view outport) const {
    for (const DiagramBlock& b : (*diagram_).blocks())
        if (b.type == "Outport" && b.name == outport)
            return std::vector<double>(b.block->output(0), b.block->output(0) + b.block->output_width(0));
    throw ModelError("the model has no Outport '" + std::string(outport) + "'");
}

Snapshot Simulation::snapshot() const { return impl_->snapshot(); }
void Simulation::restore(const Snapshot& snapshot) { impl_->restore(snapshot); }

int Simulation::num_states() const { return static_cast<int>(impl_->states().size()); }
void Simulation::get_states(double* x) const { std::copy(impl_->states().begin(), impl_->states().end(), x); }
void Simulation::set_time_and_states(double t, const double* x) { impl_->set_time_and_states(t, x); }
bool Simulation::evaluate_derivatives(double* dxdt) { return impl_->evaluate_derivatives(dxdt); }
bool Simulation::complete_step() { return impl_->complete_step(); }
std::string Simulation::last_problem() const { return impl_->last_problem(); }

RunResult Simulation::finish(const std::string& error) { return impl_->finish(error); }

void Simulation::look_at_start(bool with_update, const std::function<void(const Diagram&)>& view) {
    if (impl_->initialized()) throw SimulationError("the simulation is initialised already");
    Diagram& d = *diagram_;
    const double t = 0.0;
    try {
        d.initialize();
        d.clock().major_step = true;
        d.clock().major_time = t;
        d.outputs(t);
        d.derivatives(t);
        view(d);
        if (with_update) {
            d.update(t);
            view(d);
        }
        d.terminate();
    } catch (...) {
        try {
            d.terminate();
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
}

RunResult run_simulation(Diagram& diagram, const RunSettings& settings) {
    Simulation sim(diagram, settings);
    std::string error;
    try {
        sim.initialize();
        sim.run_to_end();
    } catch (const std::exception& e) {
        error = e.what();
    }
    return sim.finish(error);
}

}  // namespace refsim
