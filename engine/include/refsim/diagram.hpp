// The blocks of a model, created, declared, wired and put in the order in which their outputs must be
// computed.
//
// Construction creates every block (built-ins in the simulator, plug-ins from their libraries), asks for
// their declarations (mdlInitializeSizes, with the parameter-count check), checks and makes the
// connections and sorts the blocks so that a block comes after every block that drives one of its
// direct-feedthrough inputs (output_order.hpp: inside a cycle the ports' finer dependencies decide).  A
// cycle that remains is an algebraic loop: refused, or solved at every output pass when the model's
// solver says "algebraic_loops": "solve".  The continuous states of all blocks form one vector, block
// after block in model order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "block_capabilities.hpp"
#include "block_instance.hpp"
#include "refsim/builtin_blocks.hpp"
#include "refsim/model.hpp"
#include "refsim/output_order.hpp"
#include "plugin.hpp"
#include "port_description.hpp"
#include "result_sink.hpp"

namespace refsim {

// The entry point standing in for the plug-in of a block type, or null when there is none.  With a
// stand-in the diagram loads no library at all: the model loader and the wiring checks run on their own
// (the fuzz target of the model loader uses it).
using PluginStandIn = host::MexFunction (*)(const std::string& type);

struct DiagramBlock {
    std::string name, type;
    bool builtin = false;
    std::unique_ptr<host::BlockInstance> block;
    std::shared_ptr<host::Plugin> plugin;  // null for a built-in block or a stand-in
    std::vector<double> breakpoints;
    std::vector<double> start;  // an Inport's start value
    BlockSignalNames names;
    BlockInventoryFunction inventory = nullptr;  // the plug-in's inventory entry point, when it declares one
    BlockSwitchStatesFunction switch_states = nullptr;  // the states its switches hand over, when it declares them
    int state_offset = 0;  // first element of this block's states in the model's state vector
};

class Diagram {
public:
    // Throws ModelError for problems of the model, host::HostError for a block's own complaint.
    Diagram(const Model& model, const std::vector<std::filesystem::path>& plugin_folders,
            PluginStandIn stand_in = nullptr);
    ~Diagram();  // terminates every block not yet terminated
    Diagram(const Diagram&) = delete;
    Diagram& operator=(const Diagram&) = delete;

    // Sample times (continuous blocks only), start and initial conditions, phase by phase over all blocks
    // in computation order.
    void initialize();
    // Terminates every block, also after an error; throws the first block error once all have run.
    void terminate();

    std::vector<DiagramBlock>& blocks() { return blocks_; }
    const std::vector<DiagramBlock>& blocks() const { return blocks_; }
    // Indices into blocks(), in computation order.
    const std::vector<int>& order() const { return order_; }
    int num_states() const { return num_states_; }
    SimClock& clock() { return clock_; }

    // The blocks' state buffers from and to the model's state vector.  store_states reports whether any
    // block's buffer differed from x (a block changed its states).
    void load_states(const double* x);
    bool store_states(double* x);
    void store_derivatives(double* dxdt) const;

    // Callbacks over all blocks in computation order (derivatives only for blocks with states).  The
    // output pass first makes the independent ports that an earlier block reads hold their values, then
    // computes the blocks in order and solves each algebraic loop; `after_block` (if given) runs after
    // each block's final call of the pass.  A loop that cannot be solved throws std::runtime_error.
    void outputs(double t, const std::function<void(int)>& after_block = {});
    void update(double t);
    void derivatives(double t);

    // The algebraic loops solved in the output pass, with the state their iterations keep.
    std::vector<AlgebraicLoop>& loops() { return loops_; }
    const std::vector<AlgebraicLoop>& loops() const { return loops_; }

    // Every element of every connection (driving block, port, element; driven block, port, element).
    const std::vector<FeedthroughLink>& connections() const { return connections_; }

    // Breakpoints of all blocks in (0, stop_time), ascending, without repeats.
    std::vector<double> breakpoints(double stop_time) const;

    // The refrigerant block `block` (an index into blocks()) holds, from its inventory entry point, on its
    // own record: at its current states and inputs (the live record during a run), or at those given
    // (inputs[port] the port's values; a block initialised for it, such as the audit's).  Returns "" on
    // success, else one line naming the block (also when it has no inventory).
    std::string inventory(std::size_t block, BlockInventory* out, const double* cont_states = nullptr,
                          const double* disc_states = nullptr, const double* const* inputs = nullptr);

    // Names of the logged signals and where their values live, in model order.
    std::vector<std::string> logged_names() const;
    std::vector<const double*> logged_values();

private:
    void wire(const Model& model);
    void sort(const Model& model);

    SimClock clock_;
    host::PluginLoader loader_;
    std::vector<DiagramBlock> blocks_;
    void prefill(double t, const std::function<void(int)>& after_block);

    std::vector<int> order_;
    std::vector<FeedthroughLink> connections_;  // every element of every connection
    std::vector<FeedthroughLink> links_;  // every element of a connection into a direct-feedthrough input
    std::vector<OutputOrder::Step> steps_;
    std::vector<std::pair<int, int>> prefill_;  // (block, output port) made valid before each output pass
    std::vector<AlgebraicLoop> loops_;
    int num_states_ = 0;
};

}  // namespace refsim
