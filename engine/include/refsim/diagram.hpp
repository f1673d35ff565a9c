// The blocks of a model, created, declared, wired and put in the order in which their outputs must be
// computed.
//
// Construction creates every block (built-ins in the simulator, plug-ins from their libraries), asks for
// their declarations (mdlInitializeSizes, with the parameter-count check), checks and makes the
// connections and sorts the blocks so that a block comes after every block that drives one of its
// direct-feedthrough inputs.  A cycle of direct-feedthrough connections is an algebraic loop and is
// refused.  The continuous states of all blocks form one vector, block after block in model order.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "block_instance.hpp"
#include "refsim/builtin_blocks.hpp"
#include "refsim/model.hpp"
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

    // Callbacks over all blocks in computation order (derivatives only for blocks with states).
    void outputs(double t);
    void update(double t);
    void derivatives(double t);

    // (driving, driven) block of every connection, and of the direct-feedthrough ones among them.
    const std::vector<std::pair<int, int>>& connections() const { return connections_; }
    const std::vector<std::pair<int, int>>& feedthrough() const { return feedthrough_; }

    // Breakpoints of all blocks in (0, stop_time), ascending, without repeats.
    std::vector<double> breakpoints(double stop_time) const;

    // Names of the logged signals and where their values live, in model order.
    std::vector<std::string> logged_names() const;
    std::vector<const double*> logged_values();

private:
    void wire(const Model& model);
    void sort(const Model& model);

    SimClock clock_;
    host::PluginLoader loader_;
    std::vector<DiagramBlock> blocks_;
    std::vector<int> order_;
    std::vector<std::pair<int, int>> connections_;  // (driving, driven) block of each connection
    std::vector<std::pair<int, int>> feedthrough_;  // (driving, driven) block of each direct-feedthrough connection
    int num_states_ = 0;
};

}  // namespace refsim
