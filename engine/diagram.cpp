// Creating, declaring, wiring and ordering the blocks of a model.

#include "refsim/diagram.hpp"

#include "block_inventory.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <queue>
#include <set>
#include <sstream>

#include "refsim/limits.hpp"

namespace refsim {

namespace fs = std::filesystem;

namespace {

// A port of width 1 keeps the bare name. For width 3, base "Bus" and i = 2 the result is "Bus[2]".
std::string element_name(const std::string& base, int width, int i) {
    return width == 1 ? base : base + "[" + std::to_string(i) + "]";
}

// The signal names of a built-in block (or of a plug-in run through a stand-in, which has no port
// description): its outputs are "<name>", its inputs "<name>.in" or, for a block with more than one input
// port (a Sum, a PI with a setpoint input), "<name>.in1", "<name>.in2", ... by port; an element of a wider
// port adds "[i]".  The continuous states (a PI's integral parts, a stand-in's states) are "<name>.x",
// their derivatives "<name>.dxdt", the discrete states (a Memory's or an Inport's held value)
// "<name>.previous".  Where the discrete states are the block's one output (a Memory, an Inport), the
// output carries them and they are not logged apart.
BlockSignalNames builtin_names(const DiagramBlock& b) {
    BlockSignalNames n;
    const host::BlockInstance& bi = *b.block;
    for (int p = 0; p < bi.num_output_ports(); ++p) {
        std::vector<std::string> port;
        for (int i = 0; i < bi.output_width(p); ++i) port.push_back(element_name(b.name, bi.output_width(p), i));
        n.outputs.push_back(port);
    }
    const int num_inputs = bi.num_input_ports();
    for (int p = 0; p < num_inputs; ++p) {
        const std::string base = b.name + ".in" + (num_inputs > 1 ? std::to_string(p + 1) : std::string());
        std::vector<std::string> port;
        for (int i = 0; i < bi.input_width(p); ++i) port.push_back(element_name(base, bi.input_width(p), i));
        n.inputs.push_back(port);
    }
    for (int i = 0; i < bi.num_cont_states(); ++i) {
        n.states.push_back(element_name(b.name + ".x", bi.num_cont_states(), i));
        n.derivatives.push_back(element_name(b.name + ".dxdt", bi.num_cont_states(), i));
    }
    for (int i = 0; i < bi.num_disc_states(); ++i)
        n.disc_states.push_back(element_name(b.name + ".previous", bi.num_disc_states(), i));
    // The widths must agree because prefill copies the discrete states to this port as one piece,
    // and logged_values leaves them out once the port carries them.
    if (bi.num_disc_states() > 0 && bi.num_output_ports() == 1 && bi.output_width(0) == bi.num_disc_states())
        n.disc_states_on_output = 0;
    return n;
}

// Input and output elements, continuous and discrete states of a block: what its signal names cost.
std::size_t block_signals(const host::BlockInstance& b) {
    // A block with two inputs of width 1, one continuous state and one output of width 1 counts 1
    // + 2 + 1 = 4.
    std::size_t n = static_cast<std::size_t>(b.num_cont_states()) + static_cast<std::size_t>(b.num_disc_states());
    for (int p = 0; p < b.num_input_ports(); ++p) n += static_cast<std::size_t>(b.input_width(p));
    for (int p = 0; p < b.num_output_ports(); ++p) n += static_cast<std::size_t>(b.output_width(p));
    return n;
}

// A negative element stands for the whole port: "PI:0" against "PI:0[2]".
std::string port_text(const std::string& block, int port, int element) {
    std::string s = block + ":" + std::to_string(port);
    if (element >= 0) s += "[" + std::to_string(element) + "]";
    return s;
}

// The dialog parameters of a plug-in block with the model's property backend before its fluid names.
std::vector<host::MxPtr> backend_parameters(const Model& model, const BlockDefinition& block, const host::Plugin& plugin) {
    try {
        const FluidRoles roles{model.backend_for_refrigerant, model.backend_for_secondary};
        return parameter_arrays(model, block, fluid_parameters(plugin.file(), roles));
    } catch (const ModelError&) {
        // This handler has to come before the general one, so that a ModelError passes through
        // unchanged and is not wrapped in a second prefix.
        throw;
    } catch (const std::runtime_error& e) {
        throw ModelError(model.where() + "block '" + block.name + "': " + e.what());
    }
}

}  // namespace

// Works in passes over the whole model: create the blocks, fix their sizes, name their signals and
// place their states, then wire and sort. The order matters, because the port widths used for
// names and wiring exist only after initialize_sizes. Faults in the model are thrown as ModelError
// with the model's and the block's name in front.
Diagram::Diagram(const Model& model, const std::vector<fs::path>& plugin_folders, PluginStandIn stand_in)
    : loader_(plugin_folders) {
    blocks_.reserve(model.blocks.size());
    std::size_t table_numbers = 0;
    for (const BlockDefinition& block_def : model.blocks) {
        DiagramBlock b;
        b.name = block_def.name;
        b.type = block_def.type;
        b.builtin = block_def.builtin;
        if (block_def.builtin) {
            BuiltinBlock made = make_builtin_block(model, block_def, &clock_, &table_numbers);
            b.block = std::move(made.instance);
            b.breakpoints = std::move(made.breakpoints);
            b.start = std::move(made.start);
        } else if (stand_in != nullptr) {
            std::vector<host::MxPtr> params = parameter_arrays(model, block_def);
            const host::MexFunction entry = stand_in(block_def.type);
            if (entry == nullptr)
                throw ModelError(model.where() + "block '" + block_def.name + "': no plug-in for block type '" + block_def.type + "'");
            b.block = std::make_unique<host::BlockInstance>(block_def.type, block_def.name, entry, std::move(params));
        } else {
            std::vector<host::MxPtr> params = parameter_arrays(model, block_def);
            try {
                b.plugin = loader_.load_for_instance(block_def.type);
            } catch (const host::HostError& e) {
                throw ModelError(model.where() + "block '" + block_def.name + "': " + e.what());
            }
            // Which parameters name fluids is learned from the plug-in's file, so with a property
            // backend the arrays are built a second time, after loading.
            if (!model.property_backend.empty()) params = backend_parameters(model, block_def, *b.plugin);
            b.block = host::make_plugin_block(b.plugin, block_def.name, std::move(params));
        }
        blocks_.push_back(std::move(b));
    }

    std::size_t signals = 0;
    for (DiagramBlock& b : blocks_) {
        b.block->initialize_sizes();
        signals += block_signals(*b.block);
        // The running total is tested before this block's names are built, so a model with
        // enormous widths is refused before memory is spent on its strings.
        if (signals > refsim::limits::kSignals)
            throw ModelError(model.where() + "the blocks up to " + b.block->label() + " have " + std::to_string(signals) +
                             " signal elements (inputs, outputs and states), beyond the limit of " +
                             std::to_string(refsim::limits::kSignals));
        // The blocks' continuous states lie end to end in one model vector. Blocks with 2, 0 and 3
        // states get offsets 0, 2 and 2, and num_states_ ends at 5. load_states, store_states and
        // store_derivatives all depend on this layout.
        b.state_offset = num_states_;
        num_states_ += b.block->num_cont_states();
        if (b.builtin || b.plugin == nullptr) {
            b.names = builtin_names(b);
        } else {
            const host::BlockInstance& bi = *b.block;
            std::vector<int> out_widths, in_widths;
            for (int p = 0; p < bi.num_output_ports(); ++p) out_widths.push_back(bi.output_width(p));
            for (int p = 0; p < bi.num_input_ports(); ++p) in_widths.push_back(bi.input_width(p));
            try {
                // A plug-in's signal names come from the description that goes with its file,
                // checked against the widths the block has just reported.
                b.names = describe_block_signals(b.plugin->file(), b.name, out_widths, bi.num_cont_states(),
                                                 bi.num_disc_states(), in_widths);
            } catch (const std::runtime_error& e) {
                throw ModelError(model.where() + "block '" + b.name + "': " + e.what());
            }
            // The entry points are looked up only where the description declares the capability.
            // For other blocks inventory() finds a null pointer and answers with a message.
            if (b.names.has_capability("inventory")) b.inventory = host::inventory_entry(*b.plugin);
            if (b.names.has_capability("switch_states")) b.switch_states = host::switch_states_entry(*b.plugin);
        }
    }
    // Wiring fills links_, the connections that constrain the order, and sort reads them. Sorting
    // may also redirect inputs that wiring has connected, so the two calls cannot change places.
    wire(model);
    sort(model);
}

// A block without the entry point is answered with a text, not an exception. A block number out of
// range does throw, from at().
std::string Diagram::inventory(std::size_t block, BlockInventory* out, const double* cont_states,
                               const double* disc_states, const double* const* inputs) {
    DiagramBlock& b = blocks_.at(block);
    if (b.inventory == nullptr) return b.block->label() + " has no inventory";
    return host::call_inventory(b.inventory, *b.block, cont_states, disc_states, inputs, out);
}

// An exception leaving a destructor would end the program, so each block's failure is swallowed
// and the next block still gets its call. Blocks already stopped by Diagram::terminate are called
// again here, so BlockInstance::terminate has to accept a repeated call.
Diagram::~Diagram() {
    for (DiagramBlock& b : blocks_) {
        try {
            b.block->terminate();
        } catch (...) {
            // Nothing is left to stop; the first error has been reported by terminate() already.
        }
    }
}

// Turns each connection into pairs of single elements and points every destination element at the
// memory of its source output. Values are therefore never copied between blocks, and the output
// arrays must stay where they are from now on. Each input element must end up with exactly one
// driver; the first breach found is thrown.
void Diagram::wire(const Model& model) {
    std::map<std::string, int> index;
    for (std::size_t i = 0; i < blocks_.size(); ++i) index[blocks_[i].name] = static_cast<int>(i);

    // connection stays -1 until something drives the element. The source text is kept for the
    // message about a second driver.
    struct Driver {
        int connection = -1;
        std::string source;
    };
    // drivers[block][port][element]
    std::vector<std::vector<std::vector<Driver>>> drivers(blocks_.size());
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const host::BlockInstance& bi = *blocks_[i].block;
        drivers[i].resize(static_cast<std::size_t>(bi.num_input_ports()));
        for (int p = 0; p < bi.num_input_ports(); ++p) drivers[i][p].resize(static_cast<std::size_t>(bi.input_width(p)));
    }

    for (const ConnectionSpec& c : model.connections) {
        const std::string where = model.where() + "connection " + std::to_string(c.index + 1) + " (" + c.from.text +
                                  " -> " + c.to.text + "): ";
        auto find = [&](const PortRef& r) {
            auto it = index.find(r.block);
            if (it == index.end()) throw ModelError(where + "no block '" + r.block + "'");
            return it->second;
        };
        const int src = find(c.from), dst = find(c.to);
        host::BlockInstance& sb = *blocks_[src].block;
        host::BlockInstance& db = *blocks_[dst].block;
        auto describe_ports = [](int n) {
            return n == 0 ? std::string("it has none") : n == 1 ? std::string("it has port 0")
                                                                : "it has ports 0 to " + std::to_string(n - 1);
        };
        if (c.from.port >= sb.num_output_ports())
            throw ModelError(where + sb.label() + " has no output port " + std::to_string(c.from.port) + " (" +
                             describe_ports(sb.num_output_ports()) + ")");
        if (c.to.port >= db.num_input_ports())
            throw ModelError(where + db.label() + " has no input port " + std::to_string(c.to.port) + " (" +
                             describe_ports(db.num_input_ports()) + ")");
        // A negative element means the whole port and passes both range tests below; the cases
        // after them deal with it.
        const int sw = sb.output_width(c.from.port), dw = db.input_width(c.to.port);
        if (c.from.element >= sw)
            throw ModelError(where + "output " + port_text(c.from.block, c.from.port, -1) + " has " + std::to_string(sw) +
                             " element" + (sw == 1 ? "" : "s") + ", there is no element " + std::to_string(c.from.element));
        if (c.to.element >= dw)
            throw ModelError(where + "input " + port_text(c.to.block, c.to.port, -1) + " has " + std::to_string(dw) +
                             " element" + (dw == 1 ? "" : "s") + ", there is no element " + std::to_string(c.to.element));

        // Element pairs (source element, destination element).
        std::vector<std::pair<int, int>> pairs;
        const bool whole_from = c.from.element < 0, whole_to = c.to.element < 0;
        if (whole_from && whole_to) {
            // Two whole ports are joined element by element and need equal widths: width 3 gives
            // the pairs (0,0), (1,1) and (2,2).
            if (sw != dw)
                throw ModelError(where + "width mismatch: output " + c.from.text + " has " + std::to_string(sw) +
                                 " element" + (sw == 1 ? "" : "s") + ", input " + c.to.text + " has " +
                                 std::to_string(dw) + " element" + (dw == 1 ? "" : "s"));
            for (int i = 0; i < sw; ++i) pairs.emplace_back(i, i);
        } else if (whole_from != whole_to) {
            // Only one side names an element, so the other port must have width 1. Joining "A:0"
            // to "B:1[2]" then gives the pair (0, 2).
            const int whole_width = whole_from ? sw : dw;
            if (whole_width != 1)
                throw ModelError(where + "width mismatch: " + (whole_from ? "output " + c.from.text : "input " + c.to.text) +
                                 " has " + std::to_string(whole_width) +
                                 " elements and cannot be joined to a single element; name one element as port[i]");
            pairs.emplace_back(whole_from ? 0 : c.from.element, whole_to ? 0 : c.to.element);
        } else {
            pairs.emplace_back(c.from.element, c.to.element);
        }

        for (auto [se, de] : pairs) {
            // Tested per element, so two connections may share a port as long as they drive
            // different elements of it.
            Driver& d = drivers[dst][c.to.port][de];
            const std::string source = port_text(c.from.block, c.from.port, se);
            if (d.connection >= 0)
                throw ModelError(model.where() + "input " + port_text(c.to.block, c.to.port, de) + " (" +
                                 blocks_[dst].names.inputs[c.to.port][de] + ") is driven twice: by " + d.source +
                                 " (connection " + std::to_string(d.connection + 1) + ") and by " + source +
                                 " (connection " + std::to_string(c.index + 1) + ")");
            d.connection = c.index;
            d.source = source;
            // The input holds the address of the source element, so it sees each new value as soon
            // as the source block has computed its outputs.
            db.connect_input(c.to.port, de, &sb.output(c.from.port)[se]);
            connections_.push_back({src, c.from.port, se, dst, c.to.port, de});
            // links_ keeps the connections into ports whose value is needed while outputs are
            // computed. The others put no constraint on the order and cannot close an algebraic
            // loop.
            if (db.direct_feedthrough(c.to.port)) links_.push_back({src, c.from.port, se, dst, c.to.port, de});
        }
    }

    // A second pass is needed because an element may be driven by any connection, so gaps show
    // only after the last one. The first port with a gap is reported.
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const DiagramBlock& b = blocks_[i];
        for (int p = 0; p < b.block->num_input_ports(); ++p) {
            std::vector<int> missing;
            for (int e = 0; e < b.block->input_width(p); ++e)
                if (drivers[i][p][e].connection < 0) missing.push_back(e);
            if (missing.empty()) continue;
            const int width = b.block->input_width(p);
            std::ostringstream os;
            os << model.where();
            if (static_cast<int>(missing.size()) == width) {
                os << "input " << port_text(b.name, p, -1) << " of " << b.block->label() << " is not connected ("
                   << width << " element" << (width == 1 ? "" : "s");
                // Element names are listed for ports of up to 8 elements, which keeps the message
                // readable for wide ones.
                if (width <= 8) {
                    os << ":";
                    for (int e = 0; e < width; ++e) os << " " << b.names.inputs[p][e];
                }
                os << ")";
            } else {
                // Names the first gap and counts the rest. If elements 1, 3 and 4 are missing, the
                // text names element 1 and adds "nor 2 more elements".
                os << "input " << port_text(b.name, p, missing[0]) << " (" << b.names.inputs[p][missing[0]] << ") of "
                   << b.block->label() << " is not driven";
                if (missing.size() > 1) os << " (nor " << missing.size() - 1 << " more element" << (missing.size() > 2 ? "s" : "") << " of that port)";
            }
            throw ModelError(os.str());
        }
    }
}

// Hands order_outputs a reduced picture of the blocks and takes back the calling order, the steps,
// the ports to fill beforehand and the algebraic loops. For each loop it then cuts the torn
// connections and lets the inputs read the solver's trial values.
void Diagram::sort(const Model& model) {
    std::vector<OrderedBlock> ordered;
    for (const DiagramBlock& b : blocks_) {
        const host::BlockInstance& bi = *b.block;
        OrderedBlock o;
        o.name = b.name;
        o.num_inputs = bi.num_input_ports();
        o.num_outputs = bi.num_output_ports();
        for (int p = 0; p < o.num_outputs; ++p) {
            std::vector<bool> row;
            // An output counts as dependent on an input only if the block reads that input while
            // computing outputs and its description does not rule out the dependence. The finer
            // table can dissolve a loop that exists between blocks but not between their ports.
            for (int q = 0; q < o.num_inputs; ++q) row.push_back(bi.direct_feedthrough(q) && b.names.output_depends_on(p, q));
            o.depends.push_back(row);
        }
        ordered.push_back(std::move(o));
    }
    std::string loop_error;
    OutputOrder out = order_outputs(ordered, links_, model.solver.solve_algebraic_loops, &loop_error);
    // order_outputs hands a loop it cannot accept back as text, and the model's name and the
    // advice are added here.
    if (!loop_error.empty())
        throw ModelError(model.where() + loop_error +
                         " (each of these blocks needs its input at once); break the loop with a Memory block on one "
                         "of its connections, or let the engine solve it (\"solver\": {\"algebraic_loops\": \"solve\"})");
    order_ = std::move(out.order);
    steps_ = std::move(out.steps);
    prefill_ = std::move(out.prefill);
    loops_ = std::move(out.loops);
    // The torn signals of each loop: one unknown per driving output element, read by every input it drives.
    std::vector<std::map<const double*, int>> signal_of(loops_.size());
    // First pass: collect the distinct sources of each loop. emplace keeps the first index when a
    // source turns up again, so an output element that feeds two torn inputs becomes one unknown,
    // not two.
    for (const OutputOrder::TornInput& torn : out.torn_inputs) {
        const FeedthroughLink& l = links_[static_cast<std::size_t>(torn.signal)];
        const double* source = &blocks_[l.src].block->output(l.src_port)[l.src_element];
        AlgebraicLoop& loop = loops_[static_cast<std::size_t>(torn.loop)];
        auto [it, fresh] = signal_of[torn.loop].emplace(source, static_cast<int>(loop.sources.size()));
        if (fresh) loop.sources.push_back(source);
    }
    // The vectors get their final size before the next pass takes addresses into them; growing
    // them later would leave the inputs pointing at freed memory. The unknowns start at zero.
    for (std::size_t k = 0; k < loops_.size(); ++k) loops_[k].values.assign(loops_[k].sources.size(), 0.0);
    for (const OutputOrder::TornInput& torn : out.torn_inputs) {
        const FeedthroughLink& l = links_[static_cast<std::size_t>(torn.signal)];
        const double* source = &blocks_[l.src].block->output(l.src_port)[l.src_element];
        AlgebraicLoop& loop = loops_[static_cast<std::size_t>(torn.loop)];
        // Replaces the connection made in wire: the input now reads the trial value instead of the
        // source output. The source address stays in loop.sources beside the value at the same
        // index.
        blocks_[l.dst].block->connect_input(l.dst_port, l.dst_element, &loop.values[signal_of[torn.loop].at(source)]);
    }
}

// Three separate passes, so that all blocks have passed the sample-time check before the first one
// starts, and all have started before the first one sets its initial states.
void Diagram::initialize() {
    for (int i : order_) {
        host::BlockInstance& b = *blocks_[i].block;
        b.initialize_sample_times();
        const double period = b.sample_time(0), offset = b.offset_time(0);
        // Accepts period 0 (continuous) or -1 (inherited), with offset 0. Because the test is a
        // negated positive condition, a NaN period or offset is refused too.
        if (!((period == 0.0 || period == -1.0) && offset == 0.0)) {
            std::ostringstream os;
            os << b.label() << " asks for sample time " << period << " with offset " << offset
               << "; only continuous blocks are supported";
            throw host::HostError(os.str());
        }
    }
    for (int i : order_) blocks_[i].block->start();
    for (int i : order_) blocks_[i].block->initialize_conditions();
}

// One failing block does not keep the others from being stopped. The first error message is kept
// and thrown once the loop is done; later ones are dropped.
void Diagram::terminate() {
    std::string first_error;
    for (int i : order_) {
        try {
            blocks_[i].block->terminate();
        } catch (const std::exception& e) {
            if (first_error.empty()) first_error = e.what();
        }
    }
    if (!first_error.empty()) throw host::HostError(first_error);
}

// Copies each block's slice of the model vector into the block's own memory. x must hold
// num_states_ values.
void Diagram::load_states(const double* x) {
    for (DiagramBlock& b : blocks_) {
        const int n = b.block->num_cont_states();
        if (n > 0) std::memcpy(b.block->cont_states(), x + b.state_offset, sizeof(double) * static_cast<std::size_t>(n));
    }
}

// Copies the blocks' states back and tells whether a block has altered its own since x was loaded.
// The comparison is by bytes: 0.0 against -0.0 counts as a change, while a NaN with the same bits
// does not.
bool Diagram::store_states(double* x) {
    bool changed = false;
    for (DiagramBlock& b : blocks_) {
        const int n = b.block->num_cont_states();
        if (n == 0) continue;
        double* dst = x + b.state_offset;
        const double* src = b.block->cont_states();
        if (std::memcmp(dst, src, sizeof(double) * static_cast<std::size_t>(n)) != 0) {
            changed = true;
            std::memcpy(dst, src, sizeof(double) * static_cast<std::size_t>(n));
        }
    }
    return changed;
}

// Uses the same layout as the state vector, so dxdt[i] belongs to x[i]. The blocks must have
// computed their derivatives before this call.
void Diagram::store_derivatives(double* dxdt) const {
    for (const DiagramBlock& b : blocks_) {
        const int n = b.block->num_cont_states();
        if (n > 0) std::memcpy(dxdt + b.state_offset, b.block->derivative_vector(), sizeof(double) * static_cast<std::size_t>(n));
    }
}

// Ports that depend on no input and are read before their block's call: the states and discrete-state
// carriers are copied from the states (what the block writes there), any other is computed by an extra
// call of its block.
void Diagram::prefill(double t, const std::function<void(int)>& after_block) {
    // Remembers the block called last, so that several ports of one block standing next to each
    // other in prefill_ cost a single extra call.
    int called = -1;
    for (const auto& [block, port] : prefill_) {
        DiagramBlock& b = blocks_[block];
        host::BlockInstance& bi = *b.block;
        double* y = bi.output(port);
        // This port carries the continuous states themselves, so a copy gives its value without
        // running the block.
        if (port == b.names.states_on_output) {
            std::memcpy(y, bi.cont_states(), sizeof(double) * static_cast<std::size_t>(bi.num_cont_states()));
        } else if (port == b.names.disc_states_on_output) {
            std::memcpy(y, bi.disc_states(), sizeof(double) * static_cast<std::size_t>(bi.num_disc_states()));
        } else if (called != block) {
            bi.outputs(t);
            if (after_block) after_block(block);
            called = block;
        }
    }
}

// Runs the steps found by sort, after the ports that must be ready beforehand. A step is either
// one block or an algebraic loop whose blocks are solved together. The optional after_block hook
// is called with the number of each block that has run; a block also called by prefill can
// therefore reach it twice.
void Diagram::outputs(double t, const std::function<void(int)>& after_block) {
    if (!prefill_.empty()) prefill(t, after_block);
    for (const OutputOrder::Step& step : steps_) {
        if (step.loop < 0) {
            blocks_[step.block].block->outputs(t);
            if (after_block) after_block(step.block);
            continue;
        }
        AlgebraicLoop& loop = loops_[static_cast<std::size_t>(step.loop)];
        // The solver may run the loop's blocks repeatedly with trial values. The hook waits until
        // it has returned, so it does not see the iterates.
        solve_algebraic_loop(loop, t, [&](int i) { blocks_[i].block->outputs(t); });
        if (after_block)
            for (int i : loop.blocks) after_block(i);
    }
}

// Blocks are updated in the order found by sort, the same one used for starting and stopping them.
void Diagram::update(double t) {
    for (int i : order_) blocks_[i].block->update(t);
}

// Blocks without continuous states have nothing to integrate and are skipped. store_derivatives
// then gathers what the others have written.
void Diagram::derivatives(double t) {
    for (int i : order_)
        if (blocks_[i].block->num_cont_states() > 0) blocks_[i].block->derivatives(t);
}

// Gathers the times at which built-in blocks announce a break, strictly between 0 and stop_time,
// sorted and without repeats. Times 5, 0, 2, 5 and 10 with stop_time 10 give 2 and 5. Only exactly
// equal times merge; two that differ by rounding both stay.
std::vector<double> Diagram::breakpoints(double stop_time) const {
    std::vector<double> all;
    for (const DiagramBlock& b : blocks_)
        for (double t : b.breakpoints)
            if (t > 0.0 && t < stop_time) all.push_back(t);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// The names follow the order of blocks_, and entry i must describe entry i of logged_values. A
// change to the order or selection in one needs the same change in the other.
std::vector<std::string> Diagram::logged_names() const {
    std::vector<std::string> names;
    for (const DiagramBlock& b : blocks_) {
        const auto logged = logged_signal_names(b.names);
        names.insert(names.end(), logged.begin(), logged.end());
    }
    return names;
}

// Returns addresses, not values: a logger fetches them once and reads the current numbers after
// each step. They hold as long as the blocks live and keep their arrays. Within a block the
// outputs come first, then continuous and then discrete states.
std::vector<const double*> Diagram::logged_values() {
    std::vector<const double*> values;
    for (DiagramBlock& b : blocks_) {
        host::BlockInstance& bi = *b.block;
        for (int p = 0; p < bi.num_output_ports(); ++p)
            for (int e = 0; e < bi.output_width(p); ++e) values.push_back(&bi.output(p)[e]);
        // States already carried by an output port are in the list through that port and would
        // otherwise appear twice.
        if (b.names.states_on_output < 0)
            for (int k = 0; k < bi.num_cont_states(); ++k) values.push_back(&bi.cont_states()[k]);
        if (b.names.disc_states_on_output < 0)
            for (int k = 0; k < bi.num_disc_states(); ++k) values.push_back(&bi.disc_states()[k]);
    }
    return values;
}

}  // namespace refsim
