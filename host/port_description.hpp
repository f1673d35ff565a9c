// What a plug-in block's ports and states mean, read from the port description beside the plug-in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace refsim {

// Signal names of the ports and states of a plug-in block, read from "<Type>.ports.json" next to the
// plug-in library ("<dir>/Condenser.so" -> "<dir>/Condenser.ports.json").  Full names are
// "<block>.<name>"; elements a description does not cover are named
//   output   "<block>.y<port>[<i>]"      input           "<block>.u<port>[<i>]"
//   state    "<block>.x[<i>]"            derivative      "<block>.dxdt[<i>]"
//   discrete "<block>.xd[<i>]"
// and derivatives of named states "<block>.d<state>dt" unless the description lists them.
//
// Description file (every key optional):
//   {"outputs": [[names of port 0], [names of port 1], null, ...],   null or a missing port: generic names
//    "inputs":  [[...], ...],
//    "states": [...], "derivatives": [...], "disc_states": [...],
//    "states_on_output": 1, "derivatives_on_output": 2, "disc_states_on_output": 3,
//    "units": {"outputs": [["J/kg", ...], ...], "inputs": [[...], ...]},   SI units parallel to the names
//    "differences": ["dT_sub"],           signals whose unit is a difference (a temperature difference in K)
//    "mode": "mode",                      the output element that holds the block's mode
//    "sentinels": [{"signal": "L1_used", "value": -1, "meaning": "the superheated-length fit failed"}],
//    "envelope": [...], "fluid_parameters": [1, 2],   read by the engine's envelope watch and model mapping
//    "refrigerant_parameters": [1],       which of the fluid parameters name the refrigerant (the others name
//                                         a secondary fluid); without it every fluid parameter is refrigerant
//    "event_indicators": [{"mode": 1, "indicator": "L3 - Lmin", "meaning": "..."}, ...],
//                                         the block's switching conditions as functions whose sign change
//                                         marks a switch, active in the mode given; read by the engine's
//                                         EventIndicators (refsim/event_indicators.hpp) for Model Exchange
//    "parameters": {"alfa1": {"unit": "W/(m2.K)", "description": "..."}, ...}
//                                         units and meanings of the numeric dialog fields, by field name;
//                                         the FMU export declares them on its parameters
//    "feedthrough": [[0, 1], [], [0, 1], []],   per output port, the input ports it depends on directly
//    "capabilities": ["inventory", "switch_states"],   optional entry points the plug-in exports
//                                                      (block_capabilities.hpp)
//    "energy_flows": [{"signal": "Q1", "sign": -1, "meaning": "heat to the secondary fluid"}],
//    "streams": [{"mass_flow": "m_in", "enthalpy": "h_in", "sign": 1}, ...],
//    "initial_conditions": {"L1": "p3.Condenser_L1_inicial", "mode": "p3.Condenser_mode"},
//    "extra_states": [{"name": "h1", "unit": "J/kg", "rate_unit": "J/(kg.s)"}]}
// "extra_states" are states a block declares only with some of its options (its number of states then
// being that of "states" plus these): with them they follow "states" (and "derivatives" when listed, as
// "d<name>dt"), and join the names and units of the ports that "states_on_output" and
// "derivatives_on_output" name, the unit for the state, the rate unit for its derivative.  A block that
// declares only the states of "states" has none of them.
// "capabilities" lists the optional entry points beside mexFunction that the host may look up and call:
// "inventory" is refsimBlockInventory, the refrigerant mass and internal energy from states and inputs;
// "switch_states" is refsimBlockSwitchStates, the states a switch of the mode hands over.  A block that
// declares one must export it.
//
// Energy and refrigerant across a block's boundary (the audit's account, documented with `refsim audit`):
// "energy_flows" names the output or input elements that carry heat or work across the refrigerant's
// boundary (W), with "sign" +1 when the flow adds energy to the refrigerant (an evaporator's heat, a
// compressor's work) and -1 when it takes energy away (a condenser's heat, a compressor's heat to the
// ambient).  The flows are the heat and work themselves, not an enthalpy difference of the streams.
// "streams" names the refrigerant flows through the block's ports: a mass flow element (kg/s) and the
// specific enthalpy it carries (J/kg), with "sign" +1 for a flow into the block and -1 for one out of it.
// A block that holds refrigerant (an inventory) declares both, so that its own account closes:
//   dU/dt = sum over streams of sign * m * h + sum over energy flows of sign * value.
// A block that holds none (a compressor, a valve) declares only its energy flows: over a closed cycle the
// streams of the holding blocks pass through it and its enthalpy rise m (h_out - h_in) is its energy
// flows' sum, so the cycle's energy account is
//   d(sum of U)/dt = sum over every block of sign * value   (Q_evap + W_comp - Q_cond - Q_amb)
// with the signs chosen as above.  A block with energy flows and no inventory is inside the cycle when its
// outlet feeds a holding block's inflow and a holding block's outflow feeds it (enthalpy wired each way);
// the streams wired to such a block pass, and every other stream of a holding block crosses the model's
// boundary and enters the account with its enthalpy (a compressor fed by a source stays outside).
// Envelope conditions may carry a "tolerance" {"relative": r, "absolute": a}: refsim/envelope.hpp.
// "initial_conditions" says which dialog field sets the start value of each continuous or discrete state
// (by the state's name in "states"/"disc_states"): "p<k>.<field>" is field <field> of the structure that
// is dialog parameter k (from 0).  `refsim steady` writes a model's steady state there.
// The *_on_output keys say that an output port carries that vector, element for element; a logger then
// logs the port and not the vector itself (logged_signal_names).  A missing file gives generic names; a
// file that is not valid JSON, has keys of the wrong kind, lists more ports or a different number of
// names than the block declares, or repeats a name is an error (std::runtime_error naming the file).
// "feedthrough" lists, for every output port in order, the input ports whose present values the port's
// values are computed from in the output step: [] for a port that depends on no input (the block's
// states, its mode), null for "every direct-feedthrough input".  It must have one entry per output port;
// each entry lists existing input ports, each at most once.  Without the key every output port depends
// on every input port the block declares direct feedthrough, as it always has.  Input ports the block
// does not declare direct feedthrough never count, whatever the list says (their values are not read
// in the output step).  The engine orders blocks and finds algebraic loops with these dependencies, as
// FMI's ModelStructure does: a states port wired back to an input of the same loop needs no Memory.
//
// An output element with a meaning: a failure sentinel (the value the block gives when it failed) or
// the block's mode.
struct SignalMeaning {
    int port = 0, element = 0;
    double value = 0.0;   // the sentinel's value
    std::string meaning;  // "the superheated-length fit failed"
};

// A heat or work flow across the refrigerant's boundary ("energy_flows"): an output or input element.
struct EnergyFlow {
    bool is_input = false;
    int port = 0, element = 0;
    double sign = 1.0;    // +1: adds energy to the refrigerant, -1: takes it away
    std::string signal;   // full name, "cond.Q_total"
    std::string meaning;  // may be empty
};

// An output or input element of a block, by port and element.
struct SignalElement {
    bool is_input = false;
    int port = 0, element = 0;
    std::string signal;  // full name, "cond.m_in"
};

// A refrigerant flow through a block's port ("streams"): its mass flow and the enthalpy it carries.
struct RefrigerantStream {
    SignalElement mass_flow, enthalpy;
    double sign = 1.0;  // +1: into the block, -1: out of it
};

struct BlockSignalNames {
    std::vector<std::vector<std::string>> outputs;  // [port][element], full names "cond.h_out"
    std::vector<std::vector<std::string>> inputs;   // [port][element], "cond.m_in"; empty without input_widths
    std::vector<std::string> states;                // "cond.L1"
    std::vector<std::string> derivatives;           // "cond.dL1dt"
    std::vector<std::string> disc_states;           // "cond.mode"
    int states_on_output = -1;       // output port that carries the continuous states, or -1
    int derivatives_on_output = -1;  // output port that carries the derivatives, or -1
    int disc_states_on_output = -1;  // output port that carries the discrete states, or -1

    // Meanings and units ("units", "differences", "mode", "sentinels" in the description).
    std::vector<std::vector<std::string>> output_units;  // [port][element], "" where not given
    std::vector<std::vector<std::string>> input_units;   // [port][element]
    std::vector<std::string> differences;  // full names of signals whose unit is a difference ("cond.dT_sub")
    bool has_mode = false;
    SignalMeaning mode;                     // the element that holds the block's mode
    std::vector<SignalMeaning> sentinels;   // failure sentinels, in description order
    std::vector<std::string> capabilities;  // optional entry points declared ("inventory")
    std::vector<EnergyFlow> energy_flows;   // heat and work across the refrigerant's boundary
    std::vector<RefrigerantStream> streams;  // refrigerant flows through the block's ports
    bool has_capability(const std::string& name) const {
        for (const std::string& c : capabilities)
            if (c == name) return true;
        return false;
    }
    std::filesystem::path description_file;  // the description read (it may not exist)

    // "feedthrough": per output port the input ports it depends on directly, ascending; empty when the
    // description has no such key (then every output depends on every direct-feedthrough input).
    bool has_feedthrough = false;
    std::vector<std::vector<int>> feedthrough;
    std::vector<bool> feedthrough_all;  // per output port: null in the description, every input counts
    // Whether output `port` depends on input `input` directly, the block's own declaration of direct
    // feedthrough aside (the caller combines the two).
    bool output_depends_on(int port, int input) const;
};
BlockSignalNames describe_block_signals(const std::filesystem::path& plugin_file, const std::string& block_name,
                                        const std::vector<int>& output_widths, int num_states, int num_disc_states,
                                        const std::vector<int>& input_widths = {});

// Which fluids a model's property backend applies to: the refrigerant, the secondary fluids, or both.
struct FluidRoles {
    bool refrigerant = true;
    bool secondary = true;
};

// The dialog parameters of a plug-in block that name a fluid of the given roles ("fluid_parameters" in
// its description, split by "refrigerant_parameters"; indices from 0, each at most once), in the order
// listed; empty without a description or the key.  A model's property backend is put before these names.
// Errors as for describe_block_signals.
std::vector<int> fluid_parameters(const std::filesystem::path& plugin_file, FluidRoles roles = {});

// Where a state's start value is set: field `field` of dialog parameter `parameter` (a structure).
struct InitialConditionField {
    std::string state;  // the state's own name, "L1"
    int parameter = 0;
    std::string field;  // "Condenser_L1_inicial"
};
// The "initial_conditions" of a plug-in's description, in the description's order; empty without a
// description or the key.  Those of "extra_states" only for a block whose `names` declare them.  Errors
// as for describe_block_signals.
std::vector<InitialConditionField> initial_condition_fields(const std::filesystem::path& plugin_file,
                                                            const BlockSignalNames* names = nullptr);

// The names a logger writes for one block, in this order: every output element (port by port), then the
// continuous states unless an output port carries them, then the discrete states unless an output port
// carries them.  Derivatives are not logged unless an output port carries them.
std::vector<std::string> logged_signal_names(const BlockSignalNames& names);

}  // namespace refsim
