// A linear model (A, B, C, D, names, operating point, eigenvalues) as a file, chosen by its suffix:
//
//   .json  {"time", "at_steady_state", "states", "inputs", "outputs", "x0", "u0", "y0", "A", "B", "C", "D",
//           "eigenvalues": [[re, im], ...], "zero_modes": [{"eigenvalue": [re, im], "meaning": "..."}]}
//           (matrices as lists of rows)
//   .npz   NumPy's zip of .npy arrays with the same names: matrices float64 (rows x columns),
//          eigenvalues complex128, the names and zero_modes meanings as unicode arrays, time a 0-d float64
//   .mat   MATLAB level 5 with the same names: matrices double, eigenvalues complex, names cell arrays
//          of strings
// The file is written beside its final name and renamed into place, so a failure leaves nothing.
#pragma once

#include <filesystem>

#include "refsim/linearize.hpp"

namespace refsim {

// Throws ModelError for another suffix, std::runtime_error when the file cannot be written.
void write_linear_model(const LinearModel& lin, const std::filesystem::path& file);

// The suffix is one of the three (checked before any work is done).
bool is_linear_model_file(const std::filesystem::path& file);

}  // namespace refsim
