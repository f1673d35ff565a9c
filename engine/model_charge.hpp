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
    // dM/dx over the model's continuous states, every block's inputs held as the latest evaluation left
    // them: the inventories' own dependence on the states, by central differences with steps of
    // `relative_step` of each state's magnitude.  A closed loop of blocks that each conserve their charge
    // at fixed inputs has (dM/dx) . dx/dt = 0 at any states, also where the inputs follow the states (a
    // cycle's suction enthalpy, say), which the total change dM/dt along the dynamics does not show.
    // Empty when a block cannot give its inventory there.
    std::vector<double> state_gradient(Simulation& sim, double relative_step) const;

private:
    struct Holder {
        int block;
        BlockInventoryFunction inventory;
    };
    std::vector<Holder> blocks_;
};

}  // namespace refsim
