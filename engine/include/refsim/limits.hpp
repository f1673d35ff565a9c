// Limits on what a model file may ask of the simulator.
//
// A model file may come from anyone, so everything that costs memory or time in proportion to what a
// model (or a plug-in's declarations) says is bounded.  Beyond a limit the model is refused with an
// error that names the limit, before the memory is taken.  The limits are far above real use: a cycle of
// a few blocks has some tens of signals, a model file a few kilobytes, a boundary-condition table some
// thousands of rows.
#pragma once

#include <cstddef>

#include "block_limits.hpp"  // the host's limits on what blocks declare

namespace refsim::limits {

// What one block declares (its ports, states and work vector): the host's limit.
using host::limits::kBlockVector;

// ---- the model file ----
inline constexpr std::size_t kModelFileBytes = std::size_t{8} << 20;  // 8 MiB
inline constexpr int kJsonDepth = 64;                                  // objects and lists inside each other
inline constexpr std::size_t kStringBytes = std::size_t{64} << 10;     // each key and each string: 64 KiB
inline constexpr std::size_t kNameLength = 128;                        // block names and block types
inline constexpr std::size_t kBlocks = 10000;
inline constexpr std::size_t kPluginBlocks = 256;  // each further block of a type loads a private copy
inline constexpr std::size_t kConnections = 100000;

// Logging times of a run, the stop time over the logging interval: they are counted exactly (a run
// may well go on until it is interrupted, so this bounds the arithmetic, not the run).
inline constexpr double kLoggedRows = 1e15;

// ---- what the blocks of a model declare together ----
// Input and output elements, continuous and discrete states of all blocks of a model together.
inline constexpr std::size_t kSignals = 100000;

// ---- Table files ----
inline constexpr std::size_t kTableFileBytes = std::size_t{64} << 20;  // 64 MiB
inline constexpr std::size_t kTableRows = 1000000;                      // rows of one table
inline constexpr std::size_t kTableNumbers = 10000000;  // numbers (times included) of all tables together

}  // namespace refsim::limits
