// The optional inventory entry point of a plug-in; see block_inventory.hpp.

#include "block_inventory.hpp"

#include <dlfcn.h>

#include <vector>

namespace host {

// The returned address lies inside the loaded module, so it may be used only while the plug-in
// stays loaded.
BlockInventoryFunction inventory_entry(const Plugin& plugin) {
    void* symbol = dlsym(plugin.handle(), BLOCK_INVENTORY_SYMBOL);
    if (symbol == nullptr)
        throw HostError("plug-in " + plugin.file().string() + " declares the capability \"inventory\" but exports no " +
                        BLOCK_INVENTORY_SYMBOL);
    return reinterpret_cast<BlockInventoryFunction>(symbol);
}

// Each null argument is replaced on its own, so a caller can give trial states and still use the
// block's present inputs.
std::string call_inventory(BlockInventoryFunction inventory, BlockInstance& block, const double* cont_states,
                           const double* disc_states, const double* const* inputs, BlockInventory* out) {
    // The block's own values where none are given: its inputs gathered port by port.
    std::vector<std::vector<double>> own_inputs;
    // These pointers refer to the buffers in own_inputs, so both vectors have to live until the
    // inventory call returns.
    std::vector<const double*> ports;
    if (inputs == nullptr) {
        for (int p = 0; p < block.num_input_ports(); ++p) {
            own_inputs.emplace_back(static_cast<std::size_t>(block.input_width(p)));
            // Elements of one port may be wired to scattered sources, while the entry point wants
            // them contiguous; unwired ones copy as 0.0.
            for (int e = 0; e < block.input_width(p); ++e) own_inputs.back()[e] = *block.input_source(p, e);
        }
        for (const auto& values : own_inputs) ports.push_back(values.data());
        inputs = ports.data();
    }
    *out = BlockInventory{};
    const char* why = inventory(&block.record(), cont_states ? cont_states : block.cont_states(),
                                disc_states ? disc_states : block.disc_states(), inputs, out);
    // A null return means success; otherwise the text is copied into the returned string behind
    // the block's label.
    if (why == nullptr) return "";
    return block.label() + ": no inventory: " + why;
}

BlockSwitchStatesFunction switch_states_entry(const Plugin& plugin) {
    void* symbol = dlsym(plugin.handle(), BLOCK_SWITCH_STATES_SYMBOL);
    if (symbol == nullptr)
        throw HostError("plug-in " + plugin.file().string() + " declares the capability \"switch_states\" but exports no " +
                        BLOCK_SWITCH_STATES_SYMBOL);
    return reinterpret_cast<BlockSwitchStatesFunction>(symbol);
}

// Unlike call_inventory(), nothing is filled in for null arguments: all pointers go to the plug-in
// as given. The caller provides new_cont_states.
std::string call_switch_states(BlockSwitchStatesFunction switch_states, BlockInstance& block,
                               const double* cont_states, const double* disc_states, const double* const* inputs,
                               const double* new_disc_states, double* new_cont_states) {
    const char* why = switch_states(&block.record(), cont_states, disc_states, inputs, new_disc_states, new_cont_states);
    if (why == nullptr) return "";
    return block.label() + ": no switch: " + why;
}

}  // namespace host
