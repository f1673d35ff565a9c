// Steady operating points: the states at which every continuous state's rate is zero, with the inputs
// as they are at a time T and the blocks' modes as they are there.
//
// Method.  The unknowns z are the continuous states and the values Memory blocks hold (operating_point.hpp);
// the equations are F(z) = 0, the rates scaled per unknown (F_i = f_i / s_i, s_i the magnitude of the
// starting value, so F is a relative rate in 1/s).  Newton's method with a central-difference Jacobian
// and a backtracking line search on ||F|| comes first.  When it fails (no decrease, a failed evaluation,
// too many iterations) the search starts again from the initial states by pseudo-transient continuation:
// implicit Euler steps (I/tau - J) dz = F of the model's own dynamics with a pseudo time step tau that
// grows as ||F|| falls (switched evolution relaxation), which ends in Newton's method once tau is large.
// Modes whose time constant exceeds a thousand stop times (a condenser with equal fixed inflow and
// outflow nearly conserves its charge; a closed cycle exactly) leave the steady state undetermined along
// them to within the evaluation's noise; a run never moves them, so their quantities (the left
// eigenvectors' weights on the states at the start) are held at their starting values instead.
// States whose rate is zero whatever the states (a vanished zone's pseudo-states in the present mode)
// are held where they are.
//
// Charge.  When the blocks conserve a total (the refrigerant charge of a closed cycle, with blocks that
// give their inventory), the rates sum to zero along the conserved quantity and the Jacobian is
// singular: one rate equation, the one the conservation law weighs most, is replaced by
// (M(z) - M*) / M* = 0, with M* the model's own charge at its initial states or the charge asked for.
//
//   refsim::SteadyOptions options;  options.at = 0.0;  options.plugin_folders = {...};
//   refsim::SteadyState s = refsim::find_steady_state(model, options);   // throws SteadyStateError
//   for (const refsim::StateResidual& r : s.states) ...;               // value and rate of each state
//   std::string text = refsim::steady_model_text(original_file_text, s.model);
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "refsim/envelope.hpp"
#include "refsim/model.hpp"

namespace refsim {

class Simulation;

// No steady state found, the one found outside a block's envelope, or a request that cannot be
// answered (no continuous states, T past the stop time, a charge the blocks cannot hold): one line.
class SteadyStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SteadyOptions {
    double at = 0.0;                // inputs and modes as at this time (0 to the stop time)
    std::optional<double> charge;   // kg; default: the model's own at its initial states
    double tolerance = 1e-11;       // largest |rate| / scale accepted, 1/s
    int max_iterations = 60;        // Newton iterations
    int max_continuation_steps = 400;
    std::vector<std::filesystem::path> plugin_folders;
    // The total the blocks conserve at the simulation's current states (kg), or nullopt when the model
    // keeps no inventory.  Default: the blocks' own inventories.
    std::function<std::optional<double>(Simulation&)> total_charge;
};

struct StateResidual {
    std::string name;  // "cond.P", or a Memory block's name
    double value = 0.0;
    double rate = 0.0;        // dx/dt at the steady state (a Memory block: its input minus its value)
    double scale = 1.0;       // the magnitude the rate is relative to
    bool held = false;        // a state whose rate is zero in the present mode: kept as it was
    bool has_field = false;   // the model gained its start value (a dialog field or a Memory's initial)
};

struct SteadyState {
    double time = 0.0;
    std::vector<StateResidual> states;
    int iterations = 0;             // Newton iterations (after continuation, if it ran)
    int continuation_steps = 0;     // 0: Newton alone converged
    std::optional<double> charge;   // kg, when the model conserves its charge
    int slow_modes_held = 0;        // modes too slow for any run to move, held at their starting values
    double largest_relative_rate = 0.0;
    Model model;                    // the model with its initial states (and modes) replaced
};

SteadyState find_steady_state(const Model& model, const SteadyOptions& options);

// The model file `original_text` with the blocks of `model` in place of its own (everything else, the
// description, settings and comments, kept), as indented JSON laid out as model files are written by hand:
// on one line every object or list that fits in 120 characters or holds plain values only.  With
// `results_file`, the model's results file ("output": {"file"}) becomes that name.
std::string steady_model_text(const std::string& original_text, const Model& model, const std::string& results_file = "");

}  // namespace refsim
