// The order in which a diagram computes its blocks' outputs, and the algebraic loops it solves.
//
// A connection into a direct-feedthrough input makes the driving block come first.  When those
// connections form a cycle, the finer dependencies of the port descriptions ("feedthrough") are used
// inside the cycle, as FMI's ModelStructure dependencies are: a connection from an output port that
// depends on no input (a block's states, its mode) or into an input that no output reads needs no
// order.  The host computes all outputs of a block in one call, so such a port must already hold its
// value when a block earlier in the order reads it: a port that carries the block's continuous or
// discrete states element for element is copied from them before each output pass (exactly the value
// the block's own call writes), and any other such port is computed by one extra output call of its
// block before the pass (its values depend on no input, so the stale inputs of that call do not reach
// them).  With that, every block's call reads inputs that are final: those from earlier blocks were
// computed after all of their own inputs, and those from independent ports hold what the block's call
// would write.
//
// A cycle that remains is an algebraic loop.  It is refused unless the model asks for loops to be
// solved; then the signals it must tear open are unknowns of a Newton iteration at every output pass
// (AlgebraicLoop).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace refsim {

// One element of a connection into a direct-feedthrough input.
struct FeedthroughLink {
    int src = 0, src_port = 0, src_element = 0;
    int dst = 0, dst_port = 0, dst_element = 0;
};

// An algebraic loop: the blocks of one strongly connected group of the order graph, computed in an
// order that leaves the fewest signals torn open, and those signals.  A signal from a loop block to one
// computed after it is read as computed; the others are torn: their inputs read `values`, and the
// outputs that drive them are `sources`.
struct AlgebraicLoop {
    std::vector<int> blocks;              // the order in which each evaluation computes them
    std::string path;                     // "cond -> valve -> cond", in signal direction
    std::vector<const double*> sources;   // one per torn signal
    std::vector<std::string> names;       // the torn signals' names ("valve.m"), for messages
    std::vector<double> values;           // what the loop's torn inputs read, one per torn signal
    // The Jacobian of the residual, kept from pass to pass (row-major), and work arrays.
    std::vector<double> jacobian, residual, trial, step, base, factor;
    bool have_jacobian = false;
    bool checked = false;  // the Jacobian was found regular at a solution (the first solution looks)
    struct Counts {
        long passes = 0, evaluations = 0, jacobians = 0;  // solves, calls of all its blocks, difference quotients
    } stats;
};

// Newton's method on F(v) = G(v) - v, where G writes `values` = v, calls every block of the loop once
// (`call_block`, in the loop's order) and reads `sources`.  Starts from the sources' present values, the
// previous pass's solution (at the run's first pass, after one sweep of successive substitution in model
// order, so that no block starts from the zeros of its initialisation; when the blocks cannot evaluate
// there, from a few more sweeps).  The Jacobian is kept between passes and corrected by
// Broyden's update after each step; difference quotients replace it when there is none, when a step
// gains less than half of the residual, and at the run's first solution (which must be unique).  Stops
// when every signal agrees with its source to 1e-10 relative, the blocks left at that solution.  Throws
// std::runtime_error with one line naming the loop, the signal and the time when the Jacobian is
// singular (the loop has no unique solution), a value is not finite or the iteration does not converge.
void solve_algebraic_loop(AlgebraicLoop& loop, double t, const std::function<void(int)>& call_block);

struct OutputOrder {
    struct Step {
        int block = -1;  // one block, or
        int loop = -1;   // one algebraic loop (index into loops)
    };
    std::vector<int> order;   // every block, in computation order (a loop's blocks together)
    std::vector<Step> steps;  // the output pass
    // Output ports (block, port) that must hold their values before the pass (see above).
    std::vector<std::pair<int, int>> prefill;
    std::vector<AlgebraicLoop> loops;
    // Torn inputs: (loop, signal, dst block, dst port, dst element) to point at the loop's values.
    struct TornInput {
        int loop, signal, dst, dst_port, dst_element;
    };
    std::vector<TornInput> torn_inputs;
};

// What the ordering needs to know of each block.
struct OrderedBlock {
    std::string name;
    int num_inputs = 0, num_outputs = 0;
    // depends[p][q]: output port p depends directly on input port q (direct feedthrough and the
    // description's "feedthrough" together).
    std::vector<std::vector<bool>> depends;
    bool has_states = false;  // continuous states (inside a loop, its outputs are the better ones to tear)
};

// The order of the blocks.  Without a cycle it is the order of the plain rule, ties broken by model
// order.  A remaining loop is refused (`loop_error` gets "algebraic loop: a -> b -> a", the order is
// empty) unless `solve_loops`.
OutputOrder order_outputs(const std::vector<OrderedBlock>& blocks, const std::vector<FeedthroughLink>& links,
                          bool solve_loops, std::string* loop_error);

}  // namespace refsim
