// The state of a simulation and its run loop, behind Simulation (refsim/simulation.hpp).
//
// simulation.cpp holds the loop (major steps, stages, restarts, inputs, located switches, the end),
// snapshot_codec.cpp the complete state in a flat record and the snapshots made of it, row_log.hpp the
// rows on their way to the results and run_checks.hpp the checks and watches.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "integrators.hpp"
#include "property_messages.hpp"
#include "refsim/simulation.hpp"
#include "row_log.hpp"
#include "run_checks.hpp"
#include "schedule.hpp"

namespace refsim {

struct SnapshotRecord;

class Simulation::Impl : public OdeSystem {
public:
    Impl(Diagram& d, RunSettings& s) : d_(d), s_(s), x_(static_cast<std::size_t>(d.num_states())), dxdt_(x_.size()) {}

    // ---- OdeSystem ----
    bool stage(double t, const double* y, double* dydt) override;
    std::string non_finite_report() const override { return last_non_finite_; }
    std::vector<std::vector<int>> jacobian_rows() const override;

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
        rows_.emit(t_);
        result_.end_time = t_;
        return changed;
    }

    double time() const { return t_; }
    bool initialized() const { return initialized_; }
    const std::vector<double>& states() const { return x_; }
    std::string last_problem() const { return last_non_finite_; }
    double next_breakpoint() const { return schedule_.next_breakpoint_after(t_); }

private:
    void fail_if(const std::string& problem) {
        if (!problem.empty()) throw SimulationError(explained(problem));
    }
    // A non-finite value with what the property library reported during the pass that computed it.
    std::string explained(const std::string& problem) {
        std::string message = properties_.take();
        if (message.empty()) message = pass_message_;
        return message.empty() ? problem : problem + "; the property library reported: " + message;
    }
    void check_logged_rows() const;
    void check_step_limit() const;
    enum class Pass { outputs, update, derivatives };
    void checked_pass(double t, Pass pass);
    void note_property_error(int block, double t, const std::string& message);
    bool major_step(double t, bool log, bool last);
    void keep_disc_states();
    bool disc_states_changed(std::size_t block) const;
    bool update_and_settle(double t);
    void derivatives_at_step(double t, bool* changed);
    void log_interpolated(double t);
    bool step_once(double target);
    bool update_would_switch(double t, const double* x);
    double locate_switch(double t0, double t1, std::vector<double>* x_at);
    void restart();

    // The complete state (see refsim/simulation.hpp): everything but the solver's history.
    void pack(std::vector<double>* out) const;
    void unpack(const std::vector<double>& in);
    std::vector<double> layout() const;
    void replay(const std::vector<double>& stops, double end);
    // A snapshot's fields checked against this simulation before any is taken up (throws SimulationError
    // naming the field), and the taking up itself.
    void check_snapshot(double time, const SnapshotRecord& r) const;
    void check_state(const std::vector<double>& in, const char* which, double latest) const;
    void take_up(double time, const SnapshotRecord& r);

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
    RowLog rows_;
    bool step_switched_ = false;  // the latest major step's update switched a block
    std::vector<double> before_major_;
    std::vector<Watch> watches_;
    bool watching_ = false;
    std::vector<std::vector<double>> disc_before_;
    std::string last_non_finite_;
    PropertyMessages properties_;
    std::string pass_message_;  // what the property library reported in the latest checked pass
    std::string strict_stop_;   // the error that stops a strict run at the end of the current pass
    PropertyFailureLog property_failures_;
    EnvelopeWatch envelope_;  // the operating ranges the port descriptions declare
    RunResult result_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    // Inports: their rows are logged one step late (RowLog), so that an input set at the time of the
    // latest major step redoes that step (as a Step block switching there would) and its row shows it.
    bool has_inports_ = false;
    std::vector<double> before_step_;  // the state before the latest major step
    bool restart_pending_ = false;

    // Replay of the solver's history: the state at its latest restart and the stops asked since.
    double restart_time_ = 0.0;
    std::vector<double> at_restart_;
    std::vector<double> stops_since_restart_;
    bool replaying_ = false;
};

}  // namespace refsim
