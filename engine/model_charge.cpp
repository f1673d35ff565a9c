// The model's charge from its blocks' inventories; see model_charge.hpp.

#include "model_charge.hpp"

#include <cmath>

#include "block_inventory.hpp"

namespace refsim {

ModelCharge::ModelCharge(Simulation& sim) {
    const auto& blocks = sim.diagram().blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const DiagramBlock& b = blocks[i];
        if (b.builtin || b.plugin == nullptr || !b.names.has_capability("inventory")) continue;
        blocks_.push_back({static_cast<int>(i), host::inventory_entry(*b.plugin)});
    }
}

std::optional<double> ModelCharge::total(Simulation& sim) const {
    double mass = 0.0;
    for (const Holder& h : blocks_) {
        host::BlockInstance& bi = *sim.diagram().blocks()[static_cast<std::size_t>(h.block)].block;
        BlockInventory inventory;
        // The block's own current states and inputs: the point the latest evaluation left it at.
        if (!host::call_inventory(h.inventory, bi, bi.cont_states(), bi.disc_states(), nullptr, &inventory).empty() ||
            !std::isfinite(inventory.mass))
            return std::nullopt;
        mass += inventory.mass;
    }
    return mass;
}

}  // namespace refsim
