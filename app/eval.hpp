// One look at a model at t = 0: initialise every block, compute the outputs of all blocks in computation
// order, then the derivatives of every block with continuous states (no update step), and report every
// block's outputs, states, derivatives and discrete states as JSON:
//
//   {"time": 0.0, "blocks": {NAME: {"outputs": [[port 0 ...], ...], "continuous_states": [...],
//                                   "derivatives": [...], "discrete_states": [...]}, ...}}
//
// With `with_update` one update step of every block follows, and the same snapshot after it is added
// under "after_update" ({"time": 0.0, "blocks": {...}}).  Numbers are written at round-trip precision;
// non-finite values as the strings "nan", "inf", "-inf".  Blocks appear in model order.  The blocks are
// terminated before the function returns, also when it throws.
#pragma once

#include <string>

#include "refsim/simulation.hpp"

namespace refsim {

// Throws host::HostError for a block's error; the result is the JSON text (with a final newline).
std::string evaluate_model(Simulation& simulation, bool with_update);
// The same for a diagram constructed by the caller.
std::string evaluate_model(Diagram& diagram, bool with_update);

}  // namespace refsim
