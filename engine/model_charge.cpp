// The model's charge from its blocks' inventories; see model_charge.hpp.

#include "model_charge.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

namespace refsim {

namespace {

bool declares_inventory(const std::filesystem::path& description) {
    std::ifstream in(description);
    if (!in) return false;
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.contains("capabilities") || !j["capabilities"].is_array()) return false;
    return std::any_of(j["capabilities"].begin(), j["capabilities"].end(),
                       [](const nlohmann::json& c) { return c.is_string() && c.get<std::string>() == "inventory"; });
}

}  // namespace

ModelCharge::ModelCharge(Simulation& sim) {
    const auto& blocks = sim.diagram().blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const DiagramBlock& b = blocks[i];
        if (b.builtin || b.plugin == nullptr || !declares_inventory(b.names.description_file)) continue;
        void* symbol = dlsym(b.plugin->handle(), BLOCK_INVENTORY_SYMBOL);
        if (symbol == nullptr)
            throw ModelError("block '" + b.name + "' (" + b.type + ") declares an inventory but its plug-in has no " +
                             BLOCK_INVENTORY_SYMBOL);
        blocks_.push_back({static_cast<int>(i), reinterpret_cast<BlockInventoryFunction>(symbol)});
    }
}

std::optional<double> ModelCharge::total(Simulation& sim) const {
    double mass = 0.0;
    for (const Holder& h : blocks_) {
        DiagramBlock& b = sim.diagram().blocks()[static_cast<std::size_t>(h.block)];
        host::BlockInstance& bi = *b.block;
        // Each input port's values side by side, as the entry point reads them.
        std::vector<std::vector<double>> ports(static_cast<std::size_t>(bi.num_input_ports()));
        std::vector<const double*> inputs;
        for (int p = 0; p < bi.num_input_ports(); ++p) {
            for (int e = 0; e < bi.input_width(p); ++e) ports[static_cast<std::size_t>(p)].push_back(*bi.input_source(p, e));
            inputs.push_back(ports[static_cast<std::size_t>(p)].data());
        }
        BlockInventory inventory;
        if (h.inventory(&bi.record(), bi.cont_states(), bi.disc_states(), inputs.data(), &inventory) != nullptr ||
            !std::isfinite(inventory.mass))
            return std::nullopt;
        mass += inventory.mass;
    }
    return mass;
}

}  // namespace refsim
