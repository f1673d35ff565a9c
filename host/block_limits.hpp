// Limits on what a block may declare.
//
// A plug-in's declarations cost memory in proportion to the sizes it asks for, so each is bounded;
// beyond the limit the block is refused with an error that names the limit, before the memory is taken.
// The limit is far above real use (a cycle block has some tens of elements).  The limits on model files
// are the engine's (refsim/limits.hpp).
#pragma once

namespace host::limits {

// Elements of one input or output port; continuous states, discrete states and work-vector slots of
// one block.
inline constexpr int kBlockVector = 100000;

}  // namespace host::limits
