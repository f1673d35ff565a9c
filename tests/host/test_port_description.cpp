// Signal names of plug-in blocks from the port descriptions shipped next to them.
#include "port_description.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace refsim;

namespace {

// The build defines REFSIM_PLUGIN_DIR. Tests using this folder read the shipped descriptions, so a
// change to Condenser.ports.json or Compressor.ports.json can break them without any change in the
// code.
const std::filesystem::path kPluginDir = REFSIM_PLUGIN_DIR;

// Joins the block name and a dot to each name and keeps the order, so prefixed("cond", {"mode"})
// gives {"cond.mode"}. The comparisons below therefore check the order and the count of the names
// as well as their text.
std::vector<std::string> prefixed(const std::string& block, const std::vector<std::string>& names) {
    std::vector<std::string> full;
    for (const std::string& n : names) full.push_back(block + "." + n);
    return full;
}

}  // namespace

TEST(BlockSignalNames, CondenserDescriptionNamesEveryPortAndState) {
    // The arguments after the block name are the block's shape: output port widths, number of
    // continuous states, number of discrete states, input port widths. The description must fit
    // it: here four outputs of 21, 5, 5 and 1 elements, five states, one discrete state and inputs
    // of 4 and 3.
    const BlockSignalNames names =
        describe_block_signals(kPluginDir / "Condenser.so", "cond", {21, 5, 5, 1}, 5, 1, {4, 3});
    const std::vector<std::string> states = {"L1", "P", "h3", "L3", "gamma"};
    // ASSERT stops the test here on a wrong count, since the lines below index outputs 0 to 3 and
    // would read past the end of a shorter list.
    ASSERT_EQ(names.outputs.size(), 4u);
    // A name's place in this list is its element index in the port: "h_out" is element 0, "Q1" is
    // element 12 and "unused17" is element 17. Inserting a name shifts those after it, and the
    // energy flow test further down relies on Q1 to Q3 being 12 to 14.
    EXPECT_EQ(names.outputs[0],
              prefixed("cond", {"h_out", "T_out", "dT_sub", "Q_total", "T_sec_out", "gamma_full", "T_sec_a", "T_sec_b",
                                "T_sec_c", "h1_mean", "h3_mean", "L2", "Q1", "Q2", "Q3", "Q1_ref", "Q2_ref",
                                "unused17", "L1_used", "gamma_used", "P_out"}));
    EXPECT_EQ(names.outputs[1], prefixed("cond", states));
    EXPECT_EQ(names.outputs[2], prefixed("cond", {"dL1dt", "dPdt", "dh3dt", "dL3dt", "dgammadt"}));
    EXPECT_EQ(names.outputs[3], prefixed("cond", {"mode"}));
    EXPECT_EQ(names.states, prefixed("cond", states));
    // The derivative names and the names of the port that carries them must be the same strings;
    // otherwise one quantity would go by two names.
    EXPECT_EQ(names.derivatives, names.outputs[2]);
    EXPECT_EQ(names.disc_states, prefixed("cond", {"mode"}));
    EXPECT_EQ(names.inputs, (std::vector<std::vector<std::string>>{prefixed("cond", {"m_in", "m_out", "h_in", "P_in"}),
                                                                    prefixed("cond", {"T_sec_in", "m_sec", "P_sec"})}));
    // These three are zero-based output port indices, telling which port repeats the states, the
    // derivatives and the discrete states: ports 1, 2 and 3, whose names were checked above.
    EXPECT_EQ(names.states_on_output, 1);
    EXPECT_EQ(names.derivatives_on_output, 2);
    EXPECT_EQ(names.disc_states_on_output, 3);
    // The extended state and the derivatives depend on both inputs, the states and the mode on none.
    EXPECT_TRUE(names.output_depends_on(0, 1));
    // The first argument is the output port and the second the input port, both zero-based, so
    // this asks whether the derivatives port depends on the refrigerant input.
    EXPECT_TRUE(names.output_depends_on(2, 0));
    EXPECT_FALSE(names.output_depends_on(1, 0));
    EXPECT_FALSE(names.output_depends_on(3, 1));

    // States, derivatives and mode are logged once, through their output ports.
    const std::vector<std::string> logged = logged_signal_names(names);
    // 21 + 5 + 5 + 1 = 32 is the sum of the port widths. Adding the five states and the mode again
    // under their own heading would give 38.
    EXPECT_EQ(logged.size(), 32u);
    // A set drops duplicates, so equal sizes mean that no name occurs twice in the log.
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()).size(), logged.size());
}

// Keeping its inventory the Condenser declares a sixth state, the description's extra state h1: it joins
// the states, the states and derivatives ports with its units, and its start-value field is given only for
// a block that declares it.
TEST(BlockSignalNames, ExtraStatesJoinTheStatesAndTheirPorts) {
    const std::filesystem::path plugin = kPluginDir / "Condenser.so";
    // The same plug-in path as before, but with six states and state and derivative ports six
    // wide. The counts passed in, not a different file, are what bring in the extra state.
    const BlockSignalNames names = describe_block_signals(plugin, "cond", {21, 6, 6, 1}, 6, 1, {4, 3});
    const std::vector<std::string> states = {"L1", "P", "h3", "L3", "gamma", "h1"};
    EXPECT_EQ(names.states, prefixed("cond", states));
    EXPECT_EQ(names.outputs[1], prefixed("cond", states));
    EXPECT_EQ(names.outputs[2], prefixed("cond", {"dL1dt", "dPdt", "dh3dt", "dL3dt", "dgammadt", "dh1dt"}));
    EXPECT_EQ(names.derivatives, names.outputs[2]);
    // The extra state is appended last, so back() picks the unit of h1 on the states port and, on
    // the next line, that of its derivative.
    EXPECT_EQ(names.output_units[1].back(), "J/kg");
    EXPECT_EQ(names.output_units[2].back(), "J/(kg.s)");
    // Two more than the 32 of the five-state block: h1 on the states port and dh1dt on the
    // derivatives port, 21 + 6 + 6 + 1 = 34.
    EXPECT_EQ(logged_signal_names(names).size(), 34u);

    // True when the first field for state h1 has the expected field name and parameter 3. It
    // returns false both when h1 is absent and when its field is wrong, so a false result alone
    // does not prove absence; the size comparison below settles that.
    auto has_h1 = [](const std::vector<InitialConditionField>& fields) {
        for (const auto& f : fields)
            if (f.state == "h1") return f.field == "Condenser_h1_inicial" && f.parameter == 3;
        return false;
    };
    // The five-state shape of the same block serves as the counterexample: its description still
    // lists h1 as an extra state, but the block does not declare it.
    const BlockSignalNames five = describe_block_signals(plugin, "cond", {21, 5, 5, 1}, 5, 1, {4, 3});
    EXPECT_TRUE(has_h1(initial_condition_fields(plugin, &names)));
    EXPECT_FALSE(has_h1(initial_condition_fields(plugin, &five)));
    // Without the block's names there is nothing to show that the extra state is declared, so its
    // field is left out, as for the five-state block.
    EXPECT_FALSE(has_h1(initial_condition_fields(plugin)));
    // Exactly one field separates the two shapes, so h1 is missing from the shorter list and no
    // other field was lost with it.
    EXPECT_EQ(initial_condition_fields(plugin, &five).size(), initial_condition_fields(plugin, &names).size() - 1);

    // A count that is neither the states nor the states with their extra ones is still refused.
    EXPECT_THROW(describe_block_signals(plugin, "cond", {21, 7, 7, 1}, 7, 1, {4, 3}), std::runtime_error);
}

TEST(BlockSignalNames, CompressorDescriptionNamesItsPorts) {
    // One output of three elements, no states of either kind and one input of five elements. A
    // block without states must still get its port names.
    const BlockSignalNames names = describe_block_signals(kPluginDir / "Compressor.so", "comp", {3}, 0, 0, {5});
    EXPECT_EQ(names.outputs, (std::vector<std::vector<std::string>>{prefixed("comp", {"P_suc", "h_dis", "W_comp"})}));
    EXPECT_EQ(names.inputs[0], prefixed("comp", {"N_comp", "P_dis", "m_ref", "h_suc", "T_amb"}));
    EXPECT_TRUE(names.states.empty());
    // With no states to add, the logged names are just those of the single output port, in port
    // order.
    EXPECT_EQ(logged_signal_names(names), names.outputs[0]);
}

TEST(BlockSignalNames, UndescribedElementsGetGenericNames) {
    // The folder stays without any Bare.so or Part.so. The plug-in path serves to find the
    // description, so these cases need no library on disk.
    ScratchFolder dir;
    // No description at all.
    BlockSignalNames bare = describe_block_signals(dir / "Bare.so", "b", {2}, 1, 1);
    // Generic names use y for outputs, u for inputs, x for states, dxdt for derivatives and xd for
    // discrete states, with zero-based port and element numbers: element 1 of output 0 is
    // "b.y0[1]".
    EXPECT_EQ(bare.outputs[0], (std::vector<std::string>{"b.y0[0]", "b.y0[1]"}));
    EXPECT_EQ(bare.states, std::vector<std::string>{"b.x[0]"});
    EXPECT_EQ(bare.derivatives, std::vector<std::string>{"b.dxdt[0]"});
    EXPECT_EQ(bare.disc_states, std::vector<std::string>{"b.xd[0]"});
    // No port is known to carry the states here, so they are logged under their own names after
    // the outputs. The derivative "b.dxdt[0]" has a name but is not logged.
    EXPECT_EQ(logged_signal_names(bare), (std::vector<std::string>{"b.y0[0]", "b.y0[1]", "b.x[0]", "b.xd[0]"}));

    // A description of some ports only; states named, derivatives derived from them.
    dir.write("Part.ports.json", R"({"outputs": [null, ["q"]], "states": ["T"]})");
    // Output 0 is null in the list and output 2 is beyond its end, and both fall back to generic
    // names at their own widths of 1 and 2. Only output 1 takes its name, "q", from the file.
    BlockSignalNames part = describe_block_signals(dir / "Part.so", "p", {1, 1, 2}, 1, 0, {1});
    EXPECT_EQ(part.outputs, (std::vector<std::vector<std::string>>{{"p.y0[0]"}, {"p.q"}, {"p.y2[0]", "p.y2[1]"}}));
    EXPECT_EQ(part.inputs, std::vector<std::vector<std::string>>{{"p.u0[0]"}});
    // A derivative's name is built from its state's name, "d" + "T" + "dt", and the block prefix
    // goes in front of the whole.
    EXPECT_EQ(part.derivatives, std::vector<std::string>{"p.dTdt"});
    // Without "feedthrough" every output depends on every input; null in the list says the same.
    EXPECT_TRUE(part.output_depends_on(2, 0));
    // One entry per output port: null means all inputs, an empty list means none, and [0] means
    // input 0. Null and [] must stay distinct, or output 0 and output 1 would give the same
    // answer.
    dir.write("Dep.ports.json", R"({"feedthrough": [null, [], [0]]})");
    BlockSignalNames dep = describe_block_signals(dir / "Dep.so", "d", {1, 1, 2}, 1, 0, {1});
    EXPECT_TRUE(dep.output_depends_on(0, 0));
    EXPECT_FALSE(dep.output_depends_on(1, 0));
    EXPECT_TRUE(dep.output_depends_on(2, 0));
}

// The optional entry points a block declares and its heat and work flows, outputs or inputs by name.
TEST(BlockSignalNames, CapabilitiesAndEnergyFlows) {
    // The Condenser's own description: its heat is the three zones' heat to the secondary fluid, and its
    // refrigerant enters at the inlet and leaves at the outlet.
    const BlockSignalNames real =
        describe_block_signals(kPluginDir / "Condenser.so", "cond", {21, 5, 5, 1}, 5, 1, {4, 3});
    EXPECT_TRUE(real.has_capability("inventory"));
    EXPECT_TRUE(real.has_capability("switch_states"));
    // The loop below indexes three flows, so a shorter list has to end the test here.
    ASSERT_EQ(real.energy_flows.size(), 3u);
    // With z running from 0 to 2, the expected signals are cond.Q1 to cond.Q3 at elements 12 to 14
    // of output 0. The sign is -1 because the heat leaves the refrigerant, as with the outlet
    // stream below.
    for (int z = 0; z < 3; ++z) {
        EXPECT_EQ(real.energy_flows[z].signal, "cond.Q" + std::to_string(z + 1));
        EXPECT_EQ(real.energy_flows[z].element, 12 + z);
        EXPECT_EQ(real.energy_flows[z].sign, -1.0);
    }
    ASSERT_EQ(real.streams.size(), 2u);
    EXPECT_EQ(real.streams[0].mass_flow.signal, "cond.m_in");
    // The enthalpy that enters is h_in, element 2 of input port 0. The outlet stream mixes both
    // sides: its mass flow m_out is a block input, while its enthalpy h_out is an output.
    EXPECT_TRUE(real.streams[0].enthalpy.is_input);
    EXPECT_EQ(real.streams[0].enthalpy.element, 2);
    EXPECT_EQ(real.streams[0].sign, 1.0);
    EXPECT_EQ(real.streams[1].mass_flow.signal, "cond.m_out");
    EXPECT_FALSE(real.streams[1].enthalpy.is_input);
    EXPECT_EQ(real.streams[1].enthalpy.signal, "cond.h_out");
    EXPECT_EQ(real.streams[1].sign, -1.0);

    // A description that declares the Condenser's Q_total as its energy flow.
    ScratchFolder cond_dir;
    // This description covers one of the four outputs and names no states, so a flow can be
    // resolved while the rest of the block stays undescribed. Q_total is the fourth name, hence
    // element 3.
    cond_dir.write("Condenser.ports.json", R"({
      "inputs": [["m_in", "m_out", "h_in", "P_in"], ["T_sec_in", "m_sec", "P_sec"]],
      "outputs": [["h_out", "T_out", "dT_sub", "Q_total"]],
      "capabilities": ["inventory"],
      "energy_flows": [{"signal": "Q_total", "sign": -1, "meaning": "heat to the secondary fluid"}]})");
    const BlockSignalNames cond =
        describe_block_signals(cond_dir / "Condenser.so", "cond", {4, 5, 5, 1}, 5, 1, {4, 3});
    EXPECT_TRUE(cond.has_capability("inventory"));
    ASSERT_EQ(cond.energy_flows.size(), 1u);
    EXPECT_EQ(cond.energy_flows[0].signal, "cond.Q_total");
    EXPECT_EQ(cond.energy_flows[0].sign, -1.0);
    EXPECT_FALSE(cond.energy_flows[0].is_input);
    EXPECT_EQ(cond.energy_flows[0].element, 3);

    ScratchFolder dir;
    // W occurs among the inputs and the output has no names, so the flow must be looked up on the
    // input side and marked is_input.
    dir.write("Pump.ports.json", R"({"inputs": [["W"]], "energy_flows": [{"signal": "W", "sign": 1}]})");
    const BlockSignalNames pump = describe_block_signals(dir / "Pump.so", "pump", {1}, 0, 0, {1});
    EXPECT_FALSE(pump.has_capability("inventory"));
    ASSERT_EQ(pump.energy_flows.size(), 1u);
    EXPECT_TRUE(pump.energy_flows[0].is_input);
    EXPECT_EQ(pump.energy_flows[0].signal, "pump.W");
}

TEST(BlockSignalNames, MalformedDescriptionIsAnErrorNamingTheFile) {
    // The text in what labels a failure and is not compared with the error message, so rewording
    // it cannot change a result.
    struct Case {
        const char* what;
        const char* json;
    };
    // Each description has to be wrong for the block declared in the loop below: one output two
    // wide, one state, no discrete states and one input one wide. For example [["a"]] has one name
    // for two elements, and "states_on_output": 0 points one state at a port of width 2. Changing
    // that shape could turn some of these into valid descriptions or have them refused for another
    // reason.
    const std::vector<Case> cases = {
        {"syntax error", R"({"outputs": [["a", "b"]})"},
        {"not an object", R"([["a", "b"]])"},
        {"unknown key", R"({"output": [["a", "b"]]})"},
        {"outputs not a list", R"({"outputs": "a"})"},
        {"port not a list", R"({"outputs": [{"a": 1}]})"},
        {"too few names for the port", R"({"outputs": [["a"]]})"},
        {"too many names for the port", R"({"outputs": [["a", "b", "c"]]})"},
        {"more ports than the block", R"({"outputs": [["a", "b"], ["c"]]})"},
        {"name not a string", R"({"outputs": [["a", 2]]})"},
        {"empty name", R"({"outputs": [["a", ""]]})"},
        {"name repeated", R"({"outputs": [["a", "a"]]})"},
        {"state repeats an output name", R"({"outputs": [["a", "b"]], "states": ["a"]})"},
        {"wrong number of states", R"({"states": ["s", "t"]})"},
        {"states carried by a port of another width", R"({"states": ["s"], "states_on_output": 0})"},
        {"states carried by a missing port", R"({"states": ["s"], "states_on_output": 3})"},
        {"feedthrough not a list", R"({"feedthrough": 0})"},
        {"feedthrough for more ports than the block", R"({"feedthrough": [[], []]})"},
        {"feedthrough entry not a list", R"({"feedthrough": [0]})"},
        {"feedthrough names a missing input", R"({"feedthrough": [[1]]})"},
        {"feedthrough repeats an input", R"({"feedthrough": [[0, 0]]})"},
        {"unknown capability", R"({"capabilities": ["teleport"]})"},
        {"capabilities not a list", R"({"capabilities": "inventory"})"},
        {"energy flow of no signal", R"({"outputs": [["a", "b"]], "energy_flows": [{"signal": "c", "sign": 1}]})"},
        {"energy flow without a sign", R"({"outputs": [["a", "b"]], "energy_flows": [{"signal": "a"}]})"},
        {"energy flow sign not 1 or -1", R"({"outputs": [["a", "b"]], "energy_flows": [{"signal": "a", "sign": 2}]})"},
        {"stream of no signal", R"({"outputs": [["a", "b"]], "streams": [{"mass_flow": "a", "enthalpy": "c", "sign": 1}]})"},
        {"stream without a sign", R"({"outputs": [["a", "b"]], "streams": [{"mass_flow": "a", "enthalpy": "b"}]})"},
        {"stream with an unknown key", R"({"outputs": [["a", "b"]], "streams": [{"mass": "a", "enthalpy": "b", "sign": 1}]})"},
        {"extra states not a list", R"({"states": ["s"], "extra_states": "t"})"},
        {"extra state without a name", R"({"states": ["s"], "extra_states": [{"unit": "1"}]})"},
        {"extra state with an unknown key", R"({"states": ["s"], "extra_states": [{"name": "t", "units": "1"}]})"},
        {"extra states without states", R"({"extra_states": [{"name": "t"}]})"},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps a description from an earlier case from being read in
        // its place.
        ScratchFolder dir;
        dir.write("Blk.ports.json", c.json);
        try {
            describe_block_signals(dir / "Blk.so", "blk", {2}, 1, 0, {1});
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error& e) {
            // The full path has to be in the message, so that a user with several plug-in folders
            // can tell which file is meant. An exception not derived from std::runtime_error
            // passes this handler and fails the whole test, so parser errors have to arrive as
            // that type too.
            EXPECT_NE(std::string(e.what()).find((dir / "Blk.ports.json").string()), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

// Which dialog parameters name a fluid: the shipped descriptions list the Condenser's refrigerant and
// secondary fluid and the Compressor's refrigerant; a block without the key or a description has none;
// a malformed list is an error naming the file.
TEST(FluidParameters, FromTheDescriptionBesideThePlugin) {
    // This lookup takes just the plug-in path and no block shape, so it can be made before a
    // block's port widths are known.
    EXPECT_EQ(fluid_parameters(kPluginDir / "Condenser.so"), (std::vector<int>{1, 2}));
    EXPECT_EQ(fluid_parameters(kPluginDir / "Compressor.so"), std::vector<int>{1});
    ScratchFolder dir;
    // A missing description gives an empty list, not an error, and so does one without the key on
    // the next lines.
    EXPECT_TRUE(fluid_parameters(dir / "Bare.so").empty());
    dir.write("Plain.ports.json", R"({"outputs": [["a"]]})");
    EXPECT_TRUE(fluid_parameters(dir / "Plain.so").empty());
    // Four ways to be malformed: a bare number in place of a list, a negative index, an index
    // written as text, and the same index twice.
    for (const char* json : {R"({"fluid_parameters": 1})", R"({"fluid_parameters": [-1]})",
                             R"({"fluid_parameters": ["1"]})", R"({"fluid_parameters": [1, 1]})"}) {
        // The same file is rewritten for each case, and the check below looks for its name without
        // the folder.
        dir.write("Blk.ports.json", json);
        try {
            fluid_parameters(dir / "Blk.so");
            ADD_FAILURE() << json << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("Blk.ports.json"), std::string::npos) << e.what();
        }
    }
}
