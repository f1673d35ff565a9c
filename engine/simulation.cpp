// The run loop: major steps and solver stages, logging between steps, restarts, external inputs, switches
// located inside a step, and the end of the run.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "jacobian_pattern.hpp"
#include "refsim/limits.hpp"
#include "simulation_impl.hpp"

namespace refsim {

RunSettings settings_of(const Model& model) {
    RunSettings s;
    s.stop_time = model.stop_time;
    s.output_interval = model.output_interval;
    s.output_mode = model.output_mode;
    s.strict = model.strict;
    s.solver = model.solver;
    return s;
}

// ---- stages ---------------------------------------------------------------------------------------------

bool Simulation::Impl::stage(double t, const double* y, double* dydt) {
    d_.clock().major_step = false;
    d_.load_states(y);
    properties_.clear();
    d_.outputs(t);
    ++result_.output_passes;
    std::string bad = non_finite_output(d_, watches_, t);
    if (bad.empty()) {
        d_.derivatives(t);
        ++result_.derivative_passes;
        d_.store_derivatives(dydt);
        bad = non_finite_derivative(d_, dydt, t);
    }
    if (bad.empty()) return true;
    last_non_finite_ = explained(bad);
    return false;
}

// Which derivatives each state may reach, from the blocks' states, which inputs each output port reads
// directly (direct feedthrough and the port description's "feedthrough") and the connections.
std::vector<std::vector<int>> Simulation::Impl::jacobian_rows() const {
    std::vector<PatternBlock> blocks;
    for (const DiagramBlock& b : d_.blocks()) {
        const host::BlockInstance& bi = *b.block;
        PatternBlock pb;
        pb.offset = b.state_offset;
        pb.count = bi.num_cont_states();
        pb.output_reads.resize(static_cast<std::size_t>(bi.num_output_ports()));
        for (int p = 0; p < bi.num_output_ports(); ++p)
            for (int q = 0; q < bi.num_input_ports(); ++q)
                if (bi.direct_feedthrough(q) && b.names.output_depends_on(p, q)) pb.output_reads[p].push_back(q);
        pb.drivers.resize(static_cast<std::size_t>(bi.num_input_ports()));
        blocks.push_back(std::move(pb));
    }
    for (const FeedthroughLink& c : d_.connections()) {
        auto& port = blocks[static_cast<std::size_t>(c.dst)].drivers[static_cast<std::size_t>(c.dst_port)];
        if (std::find(port.begin(), port.end(), std::make_pair(c.src, c.src_port)) == port.end())
            port.emplace_back(c.src, c.src_port);
    }
    return jacobian_pattern(blocks).rows;
}

// ---- rows between major steps ----------------------------------------------------------------------------

// A row between two major steps: one output pass of the blocks at the solver's interpolated state, on a
// copy of the simulation's state that is put back afterwards, so that logging leaves the run unchanged.
void Simulation::Impl::log_interpolated(double t) {
    // The interpolant may evaluate the right-hand side (ARKODE's dense output needs f at the step's
    // end): asked before the blocks are set up for the row, and undone with the rest.
    rows_.flush_held();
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
    rows_.add_between(t);
    unpack(around_row_);
    result_.output_passes = passes;
    properties_.clear();
    rows_.write_early_when_full(t);
}

// ---- major steps ------------------------------------------------------------------------------------------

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

// With `strict` the first property error that does not follow from a block's own failure stops the run.
void Simulation::Impl::note_property_error(int block, double t, const std::string& message) {
    if (property_failures_.note(block, t, message, watches_) && s_.strict && strict_stop_.empty())
        strict_stop_ = d_.blocks()[static_cast<std::size_t>(block)].block->label() +
                       ": the property library reported an error at t = " + time_text(t) + " (strict): " + message;
}

void Simulation::Impl::keep_disc_states() {
    auto& blocks = d_.blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const host::BlockInstance& bi = *blocks[i].block;
        disc_before_[i].assign(bi.disc_states(), bi.disc_states() + bi.num_disc_states());
    }
}

// Whether a plug-in's update changed its discrete states since keep_disc_states().
bool Simulation::Impl::disc_states_changed(std::size_t i) const {
    const DiagramBlock& b = d_.blocks()[i];
    const host::BlockInstance& bi = *b.block;
    return !b.builtin && bi.num_disc_states() > 0 &&
           std::memcmp(disc_before_[i].data(), bi.disc_states(), sizeof(double) * disc_before_[i].size()) != 0;
}

// The update of all blocks at a major step; returns whether the solver must restart because a block
// changed its states (continuous, or a plug-in's discrete ones).
bool Simulation::Impl::update_and_settle(double t) {
    keep_disc_states();
    checked_pass(t, Pass::update);
    watch_modes(watches_, t);
    bool changed = d_.store_states(x_.data());
    step_switched_ = false;
    auto& blocks = d_.blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        host::BlockInstance& bi = *blocks[i].block;
        if (bi.record().solver_needs_reset) {
            bi.record().solver_needs_reset = false;
            changed = true;
        }
        if (disc_states_changed(i)) step_switched_ = changed = true;
    }
    return changed;
}

// The derivatives at the step's state, for the integration that follows.
void Simulation::Impl::derivatives_at_step(double t, bool* changed) {
    if (*changed) {  // the derivatives must see outputs of the changed state
        checked_pass(t, Pass::outputs);
        ++result_.output_passes;
        fail_if(non_finite_output(d_, watches_, t));
    }
    checked_pass(t, Pass::derivatives);
    ++result_.derivative_passes;
    if (d_.store_states(x_.data())) {  // a derivative step moved a state (a floor, a pending reset)
        *changed = true;
        d_.outputs(t);
        ++result_.output_passes;
        fail_if(non_finite_output(d_, watches_, t));
        d_.derivatives(t);
        ++result_.derivative_passes;
        d_.store_states(x_.data());
    }
    d_.store_derivatives(dxdt_.data());
    fail_if(non_finite_derivative(d_, dxdt_.data(), t));
}

// Major step at t: outputs, logging, update, derivatives at the step's state (not after the last step,
// where no integration follows).  Returns whether the solver must restart.
bool Simulation::Impl::major_step(double t, bool log, bool last) {
    if (has_inports_) pack(&before_step_);
    d_.clock().major_step = true;
    d_.clock().major_time = t;
    d_.load_states(x_.data());
    checked_pass(t, Pass::outputs);
    ++result_.output_passes;
    watch_sentinels(watches_, &watching_, t);
    fail_if(non_finite_output(d_, watches_, t));
    if (log && !replaying_) rows_.capture_major(t);
    if (!replaying_ && !envelope_.empty() && envelope_.check(t) && s_.strict && strict_stop_.empty())
        if (const auto first = envelope_.first_violation()) strict_stop_ = first->message() + " (strict)";
    if (!strict_stop_.empty()) {  // the step's row is kept
        rows_.emit(t);
        throw SimulationError(strict_stop_);
    }
    bool changed = update_and_settle(t);
    if (!last) derivatives_at_step(t, &changed);
    fail_if(non_finite_state(d_, x_.data(), t));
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

// ---- the start ------------------------------------------------------------------------------------------

// Logging times are counted in a long long and formed in doubles: a bound on their number keeps the
// count exact (a tiny interval made it overflow, and the run hung).
void Simulation::Impl::check_logged_rows() const {
    if (s_.output_interval > 0.0 && !(s_.stop_time / s_.output_interval <= limits::kLoggedRows))
        throw SimulationError("logging every " + number_text(s_.output_interval) + " s up to t = " +
                              time_text(s_.stop_time) + " s gives more than " + number_text(limits::kLoggedRows, 10) +
                              " rows, beyond the limit; choose a longer 'output' interval");
}

// A step limit within which the stop time cannot be reached is refused before the run.
void Simulation::Impl::check_step_limit() const {
    if (s_.solver.max_steps > 0.0) {
        const double h = s_.solver.type == SolverType::rk4 || s_.solver.type == SolverType::euler ? fixed_step_of(s_.solver)
                                                                                                 : s_.solver.max_step;
        if (h > 0.0 && !(s_.stop_time / h <= s_.solver.max_steps))
            throw SimulationError("a step of " + number_text(h) + " s cannot reach the stop time t = " +
                                  time_text(s_.stop_time) + " s within " + number_text(s_.solver.max_steps, 10) +
                                  " steps (the solver's 'max_steps'); choose a longer step");
    }
}

// A field of a block's structure parameter that the block never asked for is most likely a misspelled
// optional field, whose default then holds unseen: a note each, and refused with `strict`.
void Simulation::Impl::note_unread_fields() {
    field_notes_.clear();
    for (const DiagramBlock& b : d_.blocks()) {
        if (b.builtin) continue;
        for (const host::UnreadField& u : b.block->unread_fields()) {
            std::string note = b.block->name() + ": parameter " + std::to_string(u.param) + " has a field '" + u.field +
                               "' the block does not read";
            if (!u.nearest.empty()) note += "; did you mean '" + u.nearest + "'?";
            if (s_.strict) throw ModelError(note + " (strict)");
            field_notes_.push_back(std::move(note));
        }
    }
}

void Simulation::Impl::initialize(bool first_step) {
    check_logged_rows();
    started_ = std::chrono::steady_clock::now();
    d_.initialize();
    initialized_ = true;
    note_unread_fields();
    properties_.attach();
    for (const DiagramBlock& b : d_.blocks())
        if (b.type == "Inport") has_inports_ = true;
    rows_.begin(s_.sink, d_.logged_values(), has_inports_, &result_.rows);
    if (s_.sink != nullptr) s_.sink->begin(d_.logged_names());
    disc_before_.resize(d_.blocks().size());
    property_failures_.reset(d_.blocks().size());
    try {
        envelope_ = EnvelopeWatch(d_);
    } catch (const std::runtime_error& e) {
        throw ModelError(e.what());
    }
    check_step_limit();
    d_.store_states(x_.data());
    watches_ = watches_of(d_, s_.watched);
    integrator_ = make_integrator(s_.solver, *this, d_.num_states());
    interpolating_ = s_.output_mode == OutputMode::interpolate && integrator_->has_interpolant();
    locating_ = s_.solver.locate_switches && integrator_->has_interpolant() && d_.num_states() > 0;
    schedule_ = Schedule(s_.stop_time, s_.output_interval, d_.breakpoints(s_.stop_time), !interpolating_);
    t_ = 0.0;
    if (!first_step) return;
    major_step(0.0, schedule_.logs(0.0), false);
    rows_.emit(0.0);
    take_charges(d_, true, &result_.charges);
    restart();
    if (s_.observer != nullptr) s_.observer->on_step(0.0);
}

// ---- advancing --------------------------------------------------------------------------------------------

// One solver step towards `target` and the major step at its end (moved back to a switch located inside
// the step).  Returns false when the interrupt flag stopped the run before the step.
bool Simulation::Impl::step_once(double target) {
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
        const std::string stuck = "the solver cannot get past t = " + time_text(t_) + " (its step became too small)";
        throw SimulationError(last_non_finite_.empty() ? stuck : last_non_finite_ + "; " + stuck);
    }
    const double t_old = t_;
    if (interpolating_ && s_.sink != nullptr && !replaying_)
        schedule_.logging_times_between(t_old, t_new, [&](double tl) { log_interpolated(tl); });
    t_ = t_new;
    result_.end_time = t_;
    fail_if(non_finite_state(d_, x_.data(), t_));
    if (locating_) pack(&before_major_);
    bool changed = major_step(t_, schedule_.logs(t_), t_ >= s_.stop_time);
    bool located = false;
    if (locating_ && step_switched_ && t_old != last_located_) {
        // Back to before the step's end; the switch goes where the update first makes it.
        unpack(before_major_);
        rows_.drop_major();
        std::vector<double> x_at = x_;
        const double t_switch = locate_switch(std::max(t_old, rows_.written_until()), t_new, &x_at);
        if (t_switch < t_new) {
            located = true;
            t_ = t_switch;
            x_ = x_at;
            result_.end_time = t_;
        }
        changed = major_step(t_, schedule_.logs(t_), t_ >= s_.stop_time);
    }
    rows_.emit(t_);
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
    return true;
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
    while (t_ < target - time_tolerance(target))
        if (!step_once(target)) return false;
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
        rows_.drop_held();
        std::copy(values.begin(), values.end(), bi.disc_states());
        major_step(t_, schedule_.logs(t_), t_ >= s_.stop_time);
        rows_.emit(t_);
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
    keep_disc_states();
    d_.update(t);
    bool switched = false;
    for (std::size_t i = 0; i < d_.blocks().size() && !switched; ++i) switched = disc_states_changed(i);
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

// ---- the end ----

RunResult Simulation::Impl::finish(const std::string& error) {
    if (finished_) return result_;
    finished_ = true;
    if (!error.empty()) result_.error = error;
    try {
        rows_.finish();
    } catch (const std::exception& e) {
        if (result_.error.empty()) result_.error = e.what();
    }
    if (t_ > 0.0 && initialized_) {
        try {
            take_charges(d_, false, &result_.charges);
        } catch (const std::exception& e) {
            if (result_.error.empty()) result_.error = e.what();
        }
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
    result_.loop_evaluations = result_.loop_jacobians = 0;
    for (const AlgebraicLoop& loop : d_.loops()) {
        result_.loop_evaluations += loop.stats.evaluations;
        result_.loop_jacobians += loop.stats.jacobians;
    }
    result_.summary = summary_line(result_, solver_name(s_.solver.type), integrator_ ? integrator_->statistics() : "", wall);
    result_.notes = field_notes_;
    for (const std::string& note : watch_notes(watches_)) result_.notes.push_back(note);
    for (const std::string& note : envelope_.notes()) result_.notes.push_back(note);
    result_.envelope = envelope_.violations();
    property_failures_.add_notes(d_, &result_.notes);
    return result_;
}

}  // namespace refsim
