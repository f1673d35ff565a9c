// Checks and watches of a run: the non-finite values that stop it, the watched outputs (failure
// sentinels and modes) and the property-library errors each block met.
//
// The checks name the first non-finite output, derivative or state in computation order with its block,
// port and time; an output's message adds the failure sentinel its block shows, which explains what
// follows from it.  Watches count the steps a sentinel holds and every mode switch.  A property error
// met while the block shows one of its own sentinels follows from that failure by design and is counted
// apart from the others.
#pragma once

#include <string>
#include <vector>

#include "refsim/diagram.hpp"
#include "refsim/run_summary.hpp"
#include "refsim/simulation.hpp"

namespace refsim {

// "" when every value is finite, else one line naming the first that is not.
std::string non_finite_output(const Diagram& d, const std::vector<Watch>& watches, double t);
std::string non_finite_derivative(const Diagram& d, const double* dxdt, double t);
std::string non_finite_state(const Diagram& d, const double* x, double t);

// The watches of the plug-in blocks: those `chosen` names for their types or, when it is empty, the
// sentinels and modes their port descriptions declare.
std::vector<Watch> watches_of(Diagram& d, const std::vector<WatchedSignal>& chosen);
// At a major step, after the outputs: counts the sentinels that hold.  The first call takes the modes
// the first output step shows.
void watch_sentinels(std::vector<Watch>& watches, bool* watching, double t);
// After the update: records every mode that changed.
void watch_modes(std::vector<Watch>& watches, double t);

// The charge of every block with an inventory: taken at the start and, at the end, again.
void take_charges(Diagram& d, bool at_start, std::vector<BlockCharge>* charges);

// The property-library errors of each block.
class PropertyFailureLog {
public:
    void reset(std::size_t blocks) { failures_.assign(blocks, Failures{}); }
    // Counts an error block `block` met at t.  Returns true when it is one the strict setting stops at
    // (not one that follows from the block's own failure sentinel).
    bool note(int block, double t, const std::string& message, const std::vector<Watch>& watches);
    // A line per block that met errors, for the run's notes.
    void add_notes(const Diagram& d, std::vector<std::string>* notes) const;

private:
    struct Failures {
        long count = 0, designed = 0;
        double first_time = 0.0;
        std::string first_message, designed_after;
    };
    std::vector<Failures> failures_;
};

}  // namespace refsim
