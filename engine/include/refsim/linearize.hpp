// Linear models of a model at an operating point:
//
//   dx/dt = A dx + B du,   dy = C dx + D du
//
// with x the continuous states, u the model's Inport inputs and y the outputs asked for (by default the
// Outports; without Outports, every output of the plug-in blocks).  The Jacobians are central
// differences through the engine's own stage evaluation (so blocks need no change), with a step of
// `relative_step` times each state's or input's magnitude (1 for a zero).  Memory blocks pass their
// input on at an operating point: their values are eliminated, so a loop closed through a Memory is
// closed in A.
//
// The eigenvalues of A come with what a zero one means: a state whose rate is zero in the present mode
// (a vanished zone's pseudo-state) gives one, and so does a quantity the dynamics conserve (the charge of
// a closed cycle), shown with its weights on the states; modes whose time constant exceeds a thousand
// stop times count as zero.
//
//   refsim::LinearizeOptions o;  o.plugin_folders = {...};       // at the steady state at t = 0
//   refsim::LinearModel lin = refsim::linearize(model, o);
#pragma once

#include <complex>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "refsim/dense_matrix.hpp"
#include "refsim/model.hpp"
#include "refsim/steady_state.hpp"

namespace refsim {

struct LinearizeOptions {
    // nullopt: at the steady state (found with `steady`, whose `at` gives the inputs' time); a time: at
    // the states a run reaches there.
    std::optional<double> at;
    SteadyOptions steady;
    std::vector<std::string> outputs;  // signal names; empty: the default (see the file comment)
    double relative_step = 1e-5;
    std::vector<std::filesystem::path> plugin_folders;
};

struct ZeroMode {
    std::complex<double> eigenvalue;
    std::string meaning;  // "cond.L1 has no rate in this mode", "conserved quantity: 0.71 cond.P + ..."
};

struct LinearModel {
    double time = 0.0;
    bool at_steady_state = false;
    std::vector<std::string> states, inputs, outputs;
    std::vector<double> x0, u0, y0;
    DenseMatrix A, B, C, D;
    std::vector<std::complex<double>> eigenvalues;  // of A
    std::vector<ZeroMode> zero_modes;
};

// Throws SteadyStateError (no steady state, a bad time), ModelError (an unknown output name),
// SimulationError (the model cannot be evaluated at or near the point).
LinearModel linearize(const Model& model, const LinearizeOptions& options);

}  // namespace refsim
