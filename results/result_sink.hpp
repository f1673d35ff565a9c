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


}  // namespace refsim
