// MATLAB level-5 results file: variable names and the snapshot policy.
//
// Contents of a results file (MATLAB, Octave and SciPy's loadmat read it):
//   time          rows x 1 double, the logged times
//   <variable>    rows x 1 double per signal, in signal order
//   signal_names  signals x 2 cell of char: {variable name, signal name as logged}, in signal order
//
// Variable names are valid MATLAB identifiers of at most 63 characters, made from the signal name by
//   1. replacing every run of characters other than letters, digits and '_' by one '_', dropping such a
//      replacement at the end ("cond.h_out" -> "cond_h_out", "cond.y0[3]" -> "cond_y0_3");
//   2. prefixing "x" when the result does not start with a letter or is a MATLAB keyword;
//   3. cutting to 63 characters;
//   4. making it unique among "time", "signal_names" and the earlier variables by appending "_2", "_3", ...
//      (cutting the stem so that the whole stays within 63 characters).
#pragma once

#include "result_sink.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace refsim {

inline constexpr std::size_t kMatlabNameMax = 63;

// One variable name per signal, by the rules above.
std::vector<std::string> matlab_variable_names(const std::vector<std::string>& signal_names);

// When the MAT file is rebuilt while rows come: once at least `min_interval_s` seconds of wall time and
// at least `cost_factor` times the duration of the previous rebuild have passed since it ended, so that
// rebuilding never takes more than about 1/cost_factor of the run however long the file grows.
// min_interval_s = 0 and cost_factor = 0 rebuild after every row (tests).
struct MatSnapshotPolicy {
    double min_interval_s = 2.0;
    double cost_factor = 10.0;
};

std::unique_ptr<ResultSink> open_mat_file(const std::filesystem::path& file, MatSnapshotPolicy policy = {},
                                          const ResultFileOptions& options = {});

}  // namespace refsim
