// A run of a model from t = 0 to its stop time.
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
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "diagram.hpp"
#include "model.hpp"
#include "result_sink.hpp"

namespace refsim {

// An output element with a meaning the run summary reports: a block's failure sentinel (counted with
// the first time it held -1) or its mode (every change, with its time).
struct WatchedSignal {
    std::string type;  // block type
    int port = 0, element = 0;
    bool is_mode = false;
    std::string meaning;  // "the superheated-length fit failed"
};
// The Condenser's L1_used sentinel and mode, the Compressor's P_suc sentinel.
std::vector<WatchedSignal> default_watched_signals();

struct RunSettings {
    double stop_time = 0.0;
    double output_interval = 0.0;  // 0: every major step
    SolverSettings solver;
    ResultSink* sink = nullptr;                      // may be null: nothing is logged
    bool progress = false;                           // progress bar on stderr
    const std::atomic<bool>* interrupt = nullptr;    // set (by a signal handler) to stop after the current step
    std::vector<WatchedSignal> watched = default_watched_signals();
};

struct RunResult {
    bool ok = false;
    bool interrupted = false;
    double end_time = 0.0;    // time of the last major step
    std::string error;        // one line, empty when ok
    std::string summary;      // one line: steps, calls, solver statistics, wall time
    std::vector<std::string> notes;  // sentinels and mode switches, one line each
    long major_steps = 0, output_passes = 0, derivative_passes = 0, restarts = 0, rows = 0;
};

// Runs the diagram (constructed, not yet initialised); never throws for block or solver errors.
RunResult run_simulation(Diagram& diagram, const RunSettings& settings);

}  // namespace refsim
