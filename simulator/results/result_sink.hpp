// Where a run's logged signals go: one row of values per logged time.
//
// A sink is opened before the run, receives the signal names once, then one row per logged time, and is
// finished at the end of the run, also after an error or an interrupt, so that every row written so far
// is kept.  A sink destroyed without finish() finishes itself (errors swallowed), so unwinding after an
// exception still leaves a complete file.
//
// Robustness against a run killed outright (SIGKILL, a crash in a plug-in):
//   .csv  every row is flushed to the file as it comes; the file holds every row written.
//   .mat  a MAT file cannot be appended to, so the rows go to an unlinked scratch file next to the result
//         and the MAT file is rebuilt from it, atomically (temporary file + rename), at begin(), every few
//         seconds of wall time while rows come, and at finish().  A killed run leaves a readable MAT file
//         up to a recent row.  See mat_file.hpp for the variable names.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace refsim {

class ResultSink {
public:
    virtual ~ResultSink() = default;
    // Once, before the first row.  Names are kept as given in a CSV header; a MAT file maps them to
    // variable names (mat_file.hpp).
    virtual void begin(const std::vector<std::string>& signal_names) = 0;
    // One logged time; `values` holds signal_names.size() values.  Non-finite values are kept as they are.
    virtual void row(double t, const double* values) = 0;
    virtual void finish() = 0;  // idempotent
};

// Opens a sink by file extension (case-insensitive): ".csv" (text, header "time,<names>", numbers at
// round-trip precision, non-finite values as nan, inf, -inf) or ".mat" (MATLAB level 5 file, one double
// column variable per signal plus "time").  Throws std::runtime_error naming the file when it cannot be
// written or the extension is neither.  Write errors later (disk full) also throw, naming the file.
std::unique_ptr<ResultSink> open_result_file(const std::filesystem::path& file);

// Signal names of the ports and states of a plug-in block, read from "<Type>.ports.json" next to the
// plug-in library ("<dir>/Condenser.so" -> "<dir>/Condenser.ports.json").  Full names are
// "<block>.<name>"; elements a description does not cover are named
//   output   "<block>.y<port>[<i>]"      input           "<block>.u<port>[<i>]"
//   state    "<block>.x[<i>]"            derivative      "<block>.dxdt[<i>]"
//   discrete "<block>.xd[<i>]"
// and derivatives of named states "<block>.d<state>dt" unless the description lists them.
//
// Description file (every key optional):
//   {"outputs": [[names of port 0], [names of port 1], null, ...],   null or a missing port: generic names
//    "inputs":  [[...], ...],
//    "states": [...], "derivatives": [...], "disc_states": [...],
//    "states_on_output": 1, "derivatives_on_output": 2, "disc_states_on_output": 3}
// The *_on_output keys say that an output port carries that vector, element for element; a logger then
// logs the port and not the vector itself (logged_signal_names).  A missing file gives generic names; a
// file that is not valid JSON, has keys of the wrong kind, lists more ports or a different number of
// names than the block declares, or repeats a name is an error (std::runtime_error naming the file).
struct BlockSignalNames {
    std::vector<std::vector<std::string>> outputs;  // [port][element], full names "cond.h_out"
    std::vector<std::vector<std::string>> inputs;   // [port][element], "cond.m_in"; empty without input_widths
    std::vector<std::string> states;                // "cond.L1"
    std::vector<std::string> derivatives;           // "cond.dL1dt"
    std::vector<std::string> disc_states;           // "cond.mode"
    int states_on_output = -1;       // output port that carries the continuous states, or -1
    int derivatives_on_output = -1;  // output port that carries the derivatives, or -1
    int disc_states_on_output = -1;  // output port that carries the discrete states, or -1
};
BlockSignalNames describe_block_signals(const std::filesystem::path& plugin_file, const std::string& block_name,
                                        const std::vector<int>& output_widths, int num_states, int num_disc_states,
                                        const std::vector<int>& input_widths = {});

// The names a logger writes for one block, in this order: every output element (port by port), then the
// continuous states unless an output port carries them, then the discrete states unless an output port
// carries them.  Derivatives are not logged unless an output port carries them.
std::vector<std::string> logged_signal_names(const BlockSignalNames& names);

}  // namespace refsim
