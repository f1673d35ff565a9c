// The optional inventory entry point of a plug-in (refsimBlockInventory, block_capabilities.hpp): found
// with dlsym in the plug-in's module when its port description declares "capabilities": ["inventory"],
// and called on a block instance's record.
//
//   BlockInventoryFunction f = host::inventory_entry(*plugin);          // throws when it is missing
//   BlockInventory inv;
//   std::string why = host::call_inventory(f, block, x, xd, inputs, &inv);  // "" on success
//
// And likewise the optional refsimBlockSwitchStates ("capabilities": ["switch_states"]): the continuous
// states a switch of the block's discrete states hands the new configuration.
#pragma once

#include <string>

#include "block_capabilities.hpp"
#include "block_instance.hpp"
#include "plugin.hpp"

namespace host {

// The plug-in's refsimBlockInventory; throws HostError naming the library when it does not export one.
BlockInventoryFunction inventory_entry(const Plugin& plugin);

// The refrigerant `block` holds at the given continuous states, discrete states and inputs
// (inputs[port] the port's values, contiguous; null pointers: the block's own current values), computed
// by `inventory` on the block's record (after its start).  Returns "" on success, else one line naming
// the block and what the block reported.
std::string call_inventory(BlockInventoryFunction inventory, BlockInstance& block, const double* cont_states,
                           const double* disc_states, const double* const* inputs, BlockInventory* out);

// The plug-in's refsimBlockSwitchStates; throws HostError naming the library when it does not export one.
BlockSwitchStatesFunction switch_states_entry(const Plugin& plugin);

// The continuous states `block` takes up when its discrete states switch from `disc_states` to
// `new_disc_states` at the given continuous states and inputs (inputs[port] the port's values), written
// to new_cont_states.  Returns "" on success, else one line naming the block and what it reported.
std::string call_switch_states(BlockSwitchStatesFunction switch_states, BlockInstance& block,
                               const double* cont_states, const double* disc_states, const double* const* inputs,
                               const double* new_disc_states, double* new_cont_states);

}  // namespace host
