// Which derivatives of the model can depend on which states, from the diagram, and the columns of the
// Jacobian grouped so that the columns of one group share no row.
//
// A block's derivatives depend on its own states and on its inputs.  An input is the output of the block
// driving it, which depends on that block's states and, through the inputs it declares direct
// feedthrough, on the outputs of the blocks driving those, and so on.  A state j therefore reaches the
// rows of every block whose derivatives read, directly or through such a chain, an output of j's block.
// The states of one group can be perturbed together in one derivative pass: no row sees two of them.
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

struct BlockStates {
    int offset = 0, count = 0;
};

// From the blocks' states, every connection (driving block, driven block) and the direct-feedthrough
// ones among them.
JacobianPattern jacobian_pattern(const std::vector<BlockStates>& blocks, const std::vector<std::pair<int, int>>& connections,
                                 const std::vector<std::pair<int, int>>& feedthrough);

// Greedy colouring of the columns in their order: each takes the first group none of whose columns
// shares a row with it.
std::vector<std::vector<int>> colour_columns(const std::vector<std::vector<int>>& rows, int num_rows);

}  // namespace refsim
