// The model's charge from its blocks' inventories; see model_charge.hpp.

#include "model_charge.hpp"

#include <cmath>
#include <vector>

#include "block_inventory.hpp"

namespace refsim {

// Adds up the mass reported by the plug-in blocks that have the "inventory" capability, and
// differentiates it by the model's continuous states. The constructor picks the blocks once and
// keeps their indices, so the object belongs to the diagram it was built from. Both methods start
// from what the blocks currently hold, so the model must be evaluated at the wanted point first.
// One failed call or non-finite mass voids the whole result, since a partial sum would look like a
// valid charge.
ModelCharge::ModelCharge(Simulation& sim) {
    const auto& blocks = sim.diagram().blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const DiagramBlock& b = blocks[i];
        if (b.builtin || b.plugin == nullptr || !b.names.has_capability("inventory")) continue;
        blocks_.push_back({static_cast<int>(i), host::inventory_entry(*b.plugin)});
    }
}

// Without such blocks the total is 0, not nullopt.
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

std::vector<double> ModelCharge::state_gradient(Simulation& sim, double relative_step) const {
    std::vector<double> gradient(static_cast<std::size_t>(sim.num_states()), 0.0);
    for (const Holder& h : blocks_) {
        const DiagramBlock& b = sim.diagram().blocks()[static_cast<std::size_t>(h.block)];
        host::BlockInstance& bi = *b.block;
        const int n = bi.num_cont_states();
        // A copy is varied, so the block's own states stay as they are.
        std::vector<double> x(bi.cont_states(), bi.cont_states() + n);
        for (int k = 0; k < n; ++k) {
            const double base = x[static_cast<std::size_t>(k)];
            // With a relative step of 1e-4 a state of -200 moves by 0.02 and a state of 0 by 1e-4.
            const double step = relative_step * (base != 0.0 && std::isfinite(base) ? std::fabs(base) : 1.0);
            double mass[2];
            for (int side = 0; side < 2; ++side) {
                x[static_cast<std::size_t>(k)] = base + (side == 0 ? step : -step);
                BlockInventory inventory;
                if (!host::call_inventory(h.inventory, bi, x.data(), bi.disc_states(), nullptr, &inventory).empty() ||
                    !std::isfinite(inventory.mass))
                    return {};
                mass[side] = inventory.mass;
            }
            x[static_cast<std::size_t>(k)] = base;
            // state_offset maps the block's state k to its place in the model. States of blocks
            // without an inventory keep a gradient of 0.
            gradient[static_cast<std::size_t>(b.state_offset + k)] = (mass[0] - mass[1]) / (2.0 * step);
        }
    }
    return gradient;
}

}  // namespace refsim
