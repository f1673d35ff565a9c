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
    // Whether the sink has replaced its file (the previous results are gone): false for a run refused
    // before it began, and for a sink that keeps no file.
    virtual bool replaced_file() const { return false; }
};

// How a results file is kept together with the files that describe it.
struct ResultFileOptions {
    // Files that describe the previous results (a run record): removed just before the new results
    // first replace them, so that a description never sits beside results it does not describe.  A run
    // refused before it begins leaves the previous results and these files as they were.
    std::vector<std::filesystem::path> companions;
    // Keep the file's lock past finish(), until the sink is destroyed: for a caller that writes a
    // description of the results after the run, so that no other run replaces them meanwhile.
    bool hold_lock = false;
};

// Opens a sink by file extension (case-insensitive): ".csv" (text, header "time,<names>", numbers at
// round-trip precision, non-finite values as nan, inf, -inf) or ".mat" (MATLAB level 5 file, one double
// column variable per signal plus "time").  Throws std::runtime_error naming the file when it cannot be
// written or the extension is neither.  Write errors later (disk full) also throw, naming the file.
std::unique_ptr<ResultSink> open_result_file(const std::filesystem::path& file, const ResultFileOptions& options = {});


}  // namespace refsim
