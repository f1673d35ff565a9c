// Which derivatives of the model can depend on which states, from the diagram, and the columns of the
// Jacobian grouped so that the columns of one group share no row.
//
// A block's derivatives depend on its own states and on its inputs.  An input is an output port of the
// block driving it, which depends on that block's states and on the inputs that the port reads directly
// (direct feedthrough, per output port as the port description says), which are output ports of the
// blocks driving those, and so on (around an algebraic loop too).  A state j therefore reaches the rows
// of every block whose derivatives read, directly or through such a chain, an output of j's block.  The
// states of one group can be perturbed together in one derivative pass: no row sees two of them.
#pragma once

#include <utility>
#include <vector>

namespace refsim {

struct JacobianPattern {
    // rows[j]: the rows (derivatives) that state j may reach, ascending.
    std::vector<std::vector<int>> rows;
    // groups of columns, each sharing no row; every column in exactly one group, groups in order of
    // their first column.
    std::vector<std::vector<int>> groups;
};

// A block as the pattern sees it.
struct PatternBlock {
    int offset = 0, count = 0;                       // its states in the model's state vector
    std::vector<std::vector<int>> output_reads;      // per output port: the input ports it reads directly
    std::vector<std::vector<std::pair<int, int>>> drivers;  // per input port: (block, output port) driving it
};

JacobianPattern jacobian_pattern(const std::vector<PatternBlock>& blocks);

// Greedy colouring of the columns in their order: each takes the first group none of whose columns
// shares a row with it.
std::vector<std::vector<int>> colour_columns(const std::vector<std::vector<int>>& rows, int num_rows);

}  // namespace refsim
