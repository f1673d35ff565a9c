// The optional inventory entry point of a plug-in; see block_inventory.hpp.

#include "block_inventory.hpp"

#include <dlfcn.h>

#include <vector>

namespace host {

BlockInventoryFunction inventory_entry(const Plugin& plugin) {
    void* symbol = dlsym(plugin.handle(), BLOCK_INVENTORY_SYMBOL);
    if (symbol == nullptr)
        throw HostError("plug-in " + plugin.file().string() + " declares the capability \"inventory\" but exports no " +
                        BLOCK_INVENTORY_SYMBOL);
    return reinterpret_cast<BlockInventoryFunction>(symbol);
}

std::string call_inventory(BlockInventoryFunction inventory, BlockInstance& block, const double* cont_states,
                           const double* disc_states, const double* const* inputs, BlockInventory* out) {
    // The block's own values where none are given: its inputs gathered port by port.
    std::vector<std::vector<double>> own_inputs;
    std::vector<const double*> ports;
    if (inputs == nullptr) {
        for (int p = 0; p < block.num_input_ports(); ++p) {
            own_inputs.emplace_back(static_cast<std::size_t>(block.input_width(p)));
            for (int e = 0; e < block.input_width(p); ++e) own_inputs.back()[e] = *block.input_source(p, e);
        }
        for (const auto& values : own_inputs) ports.push_back(values.data());
        inputs = ports.data();
    }
    *out = BlockInventory{};
    const char* why = inventory(&block.record(), cont_states ? cont_states : block.cont_states(),
                                disc_states ? disc_states : block.disc_states(), inputs, out);
    if (why == nullptr) return "";
    return block.label() + ": no inventory: " + why;
}

}  // namespace host
