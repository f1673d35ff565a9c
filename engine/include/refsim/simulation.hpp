// A simulation of a model: the blocks, the solver, the logged rows and the run's bookkeeping, advanced
// in major steps.
//
// The blocks are initialised in the host's order (sample times, start, initial conditions, after their
// declarations in Diagram).  Then at every major step: the outputs of all blocks in computation order,
// the logged row (at logging times), the update of all blocks and the derivatives at the step's state;
// in between, every solver stage computes the outputs of all blocks at the stage's time and state before
// their derivatives.  A block that changes its continuous states at a major step (or a plug-in that
// changes its discrete states, or asks for it) makes the solver restart from there; so does every
// breakpoint of a source block.  Non-finite outputs, derivatives or states stop the run with an error
// naming the signal and the time, and what the property library last reported; the rows logged until
// then are kept.  The blocks are terminated at the end, also after an error.
//
// Snapshots.  A snapshot holds everything the run depends on: the time, the continuous and discrete
// states, every block's output and work vectors, the inputs set from outside, the run's counters and
// watches, and where the solver last restarted.  The solver's own history (step size, order, the
// multistep history of BDF) has no public form; so a snapshot also keeps the state at the solver's last
// restart and the stops asked of it since, and restoring one replays the steps from that restart,
// without logging, to arrive at the snapshot's time with the solver exactly as the original had it.  A
// restored simulation therefore continues bit for bit as the original would.  Replaying costs the steps
// since the last restart (breakpoints, mode switches and the start are restarts).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "refsim/diagram.hpp"
#include "refsim/envelope.hpp"
#include "refsim/model.hpp"
#include "result_sink.hpp"

namespace refsim {

// A solver failure or a non-finite value: one line naming the signal and the time.
class SimulationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An output element with a meaning the run summary reports: a block's failure sentinel (counted with
// the first time it held its sentinel value) or its mode (every change, with its time).  Plug-ins declare
// theirs in their port descriptions ("sentinels", "mode").
struct WatchedSignal {
    std::string type;  // block type
    int port = 0, element = 0;
    bool is_mode = false;
    std::string meaning;  // "the superheated-length fit failed"
    double sentinel = -1.0;
};

// Told of the run's progress; the program draws its progress bar from it.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // After every major step (t is the step's time).
    virtual void on_step(double t) = 0;
};

struct RunSettings {
    double stop_time = 0.0;
    double output_interval = 0.0;  // 0: every major step
    OutputMode output_mode = OutputMode::interpolate;
    bool strict = false;  // the first property-library error stops the run (results kept)
    SolverSettings solver;
    ResultSink* sink = nullptr;                     // may be null: nothing is logged
    const std::atomic<bool>* interrupt = nullptr;   // set (by a signal handler) to stop after the current step
    RunObserver* observer = nullptr;                // may be null
    // The signals the summary reports; empty: those the port descriptions declare.
    std::vector<WatchedSignal> watched;
};

// The settings a model file gives: stop time, logging interval, solver.
RunSettings settings_of(const Model& model);

// The refrigerant a block with an inventory entry point held at the first and the latest major step
// (NaN where the block could not give it, with its message).
struct BlockCharge {
    std::string block;
    double mass_start = 0.0, energy_start = 0.0;  // kg, J
    double mass_end = 0.0, energy_end = 0.0;
    std::string problem;  // the first reason an inventory could not be computed, or empty
};

struct RunResult {
    bool ok = false;
    bool interrupted = false;
    double end_time = 0.0;    // time of the last major step
    std::string error;        // one line, empty when ok
    std::string summary;      // one line: steps, calls, solver statistics, wall time
    std::vector<std::string> notes;  // sentinels, mode switches, envelope violations, property errors: a line each
    std::vector<EnvelopeViolation> envelope;  // the operating-range conditions that held, with their first times
    std::vector<BlockCharge> charges;  // every block with an inventory (its "capabilities"), in model order
    long major_steps = 0, output_passes = 0, derivative_passes = 0, restarts = 0, rows = 0;
    long located_switches = 0, search_passes = 0;  // switches located inside a step, and the passes it took
    // Algebraic loops: evaluations of a loop's blocks over all solves, and its Jacobians by difference quotients.
    long loop_evaluations = 0, loop_jacobians = 0;
};

// Everything a simulation needs to continue from where it was; see the file comment.  `bytes()` and
// `from_bytes()` give a self-contained form that a simulation of the same model (in another process)
// can restore.
class Snapshot {
public:
    Snapshot() = default;
    double time() const { return time_; }
    // Whether the row of the snapshot's time is still to be written (a model with Inports holds the
    // latest step's row back until the next step): a sink that keeps rows drops those from time() on
    // when it goes back to the snapshot, else those after it.
    bool holds_row() const { return holds_row_; }
    std::vector<std::uint8_t> bytes() const;
    // Throws SimulationError when the bytes are not a snapshot.
    static Snapshot from_bytes(std::span<const std::uint8_t> bytes);

private:
    friend class Simulation;
    double time_ = 0.0;
    bool holds_row_ = false;
    std::vector<double> data_;  // see Simulation::pack
};

// An Inport block: a model input set from outside between steps.
struct InportInfo {
    std::string name;
    int width = 1;
    std::vector<double> start;
};
// An Outport block: a named model output.
struct OutportInfo {
    std::string name;
    int width = 1;
};

class Simulation {
public:
    // Creates, declares and wires the blocks (throws ModelError, host::HostError).  The model is read
    // during construction only.
    Simulation(const Model& model, RunSettings settings, const std::vector<std::filesystem::path>& plugin_folders,
               PluginStandIn stand_in = nullptr);
    // For callers that built the diagram themselves; it must outlive the simulation.
    Simulation(Diagram& diagram, RunSettings settings);
    ~Simulation();  // terminates the blocks if finish() was not called
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Where the rows go, if not given in the settings; before initialize().
    void set_result_sink(ResultSink* sink);
    // Initialises the blocks and runs the first major step at t = 0 (logging row 0).
    void initialize();
    // Advances in whole major steps to exactly t (at most the stop time).  Returns false when the
    // interrupt flag stopped it early.  Throws SimulationError, host::HostError.
    bool advance_to(double t);
    // advance_to(stop time).
    bool run_to_end() { return advance_to(settings_.stop_time); }
    double time() const;
    double stop_time() const { return settings_.stop_time; }
    bool initialized() const;

    // ---- signals ----
    // Every readable signal: each block's outputs, inputs, continuous and discrete states and
    // derivatives, by full name ("cond.P", "cond.m_in", "air", "air[1]").
    std::vector<std::string> signal_names() const;
    // The value of a signal now; throws ModelError for an unknown name.
    double signal(std::string_view name) const;
    // The names and values a results row holds, in order.
    std::vector<std::string> logged_names() const;

    // ---- external ports ----
    std::vector<InportInfo> inports() const;
    std::vector<OutportInfo> outports() const;
    // Sets an Inport's value from the next evaluation on; throws ModelError for an unknown name or a
    // wrong width.
    void set_input(std::string_view inport, std::span<const double> values);
    std::vector<double> output(std::string_view outport) const;

    // ---- snapshots ----
    Snapshot snapshot() const;
    // Restores a snapshot of a simulation of the same model (throws SimulationError otherwise).
    void restore(const Snapshot& snapshot);

    // ---- the state vector, for callers that integrate themselves (Model Exchange) ----
    int num_states() const;
    void get_states(double* x) const;
    // Sets time and states for the evaluations that follow (a stage of an outside solver).
    void set_time_and_states(double t, const double* x);
    // One stage at the time and states set: outputs of all blocks, then derivatives into dxdt.  Returns
    // false when a value is not finite (the message is then in last_problem()).
    bool evaluate_derivatives(double* dxdt);
    // A completed step at the time and states set: outputs, logging, the blocks' update.  Returns whether
    // the blocks changed the states (the outside solver must then take them with get_states and restart).
    bool complete_step();
    std::string last_problem() const;
    // The next time after the current one at which a source block jumps or bends, or the stop time:
    // an outside solver must stop there.
    double next_breakpoint() const;

    // ---- a look without running ----
    // Initialises the blocks, computes the outputs of all blocks in computation order and the derivatives
    // of those with states at t = 0 (no update step) and shows the blocks to `view`; with `with_update`
    // one update step follows and `view` sees them again.  The blocks are terminated afterwards, also
    // when a block fails (the error is thrown).
    void look_at_start(bool with_update, const std::function<void(const Diagram&)>& view);

    // ---- the end ----
    // Terminates the blocks, finishes the results and returns the summary; safe to call once after any
    // error.  `error` is the message of an exception the caller caught, to be carried in the result.
    RunResult finish(const std::string& error = {});

    Diagram& diagram() { return *diagram_; }
    const RunSettings& settings() const { return settings_; }

private:
    struct SignalRef {
        std::string name;
        const double* value;
    };
    void index_signals();

    class Impl;
    std::unique_ptr<Diagram> own_diagram_;
    Diagram* diagram_ = nullptr;
    RunSettings settings_;
    std::vector<SignalRef> signals_;
    std::unordered_map<std::string, std::size_t> signal_index_;
    std::unique_ptr<Impl> impl_;
};

// Runs the diagram (constructed, not yet initialised) from 0 to the stop time; never throws for block
// or solver errors (they are in the result).
RunResult run_simulation(Diagram& diagram, const RunSettings& settings);

}  // namespace refsim
