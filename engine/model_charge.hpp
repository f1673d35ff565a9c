// The refrigerant charge of a model: the sum of the inventories of the plug-in blocks that give one (the
// optional entry point of sdk/block_capabilities.hpp, declared with "capabilities": ["inventory"] in the
// port description), at the blocks' current states and inputs.
#pragma once

#include <optional>
#include <vector>

#include "block_capabilities.hpp"
#include "refsim/simulation.hpp"

namespace refsim {

class ModelCharge {
public:
    // Finds the blocks with an inventory (host::inventory_entry throws for one declared but missing).
    explicit ModelCharge(Simulation& sim);
    bool any() const { return !blocks_.empty(); }
    // kg, or nullopt when a block cannot give its inventory at these values.
    std::optional<double> total(Simulation& sim) const;

private:
    struct Holder {
        int block;
        BlockInventoryFunction inventory;
    };
    std::vector<Holder> blocks_;
};

}  // namespace refsim
