/*
 * Builds the table of variables that an exported model shows through FMI, and turns it with the
 * rest of the export description into JSON and back. The table is gathered from the diagram, the
 * model's connections and the blocks' JSON port descriptions, from which units, integer types and
 * dependencies are worked out. Names pass through the structured naming step before they are
 * entered, and the order of entry fixes the value references 1, 2, 3 and so on. Reading the JSON
 * back checks that same numbering, so writer and reader have to change together. Smaller helpers
 * derive a C identifier and a repeatable token from text.
 */
#include "variables.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <tuple>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace refsim::fmu {

namespace {

using Json = nlohmann::ordered_json;

struct UnitOf {
    std::string unit;
    bool difference = false;
};

const DiagramBlock* find_block(const Diagram& d, const std::string& name) {
    for (const DiagramBlock& b : d.blocks())
        if (b.name == name) return &b;
    return nullptr;
}

// Port and element must not be negative, since just their upper ends are checked. Units and names
// are tested separately because either list may be shorter than the other; what is not declared
// leaves an empty unit and no difference mark.
UnitOf unit_at(const DiagramBlock& b, bool input, int port, int element) {
    const auto& units = input ? b.names.input_units : b.names.output_units;
    const auto& names = input ? b.names.inputs : b.names.outputs;
    UnitOf u;
    if (port < static_cast<int>(units.size()) && element < static_cast<int>(units[port].size()))
        u.unit = units[port][element];
    if (port < static_cast<int>(names.size()) && element < static_cast<int>(names[port].size()))
        for (const std::string& d : b.names.differences)
            if (d == names[port][element]) u.difference = true;
    return u;
}

// The element pairs (from, to) a connection joins: a whole port element by element, or single elements.
std::vector<std::pair<int, int>> joined_elements(const ConnectionSpec& c, int width) {
    std::vector<std::pair<int, int>> pairs;
    // A negative element stands for the whole port. With both sides whole and width 3 the pairs
    // are (0,0), (1,1), (2,2).
    if (c.from.element < 0 && c.to.element < 0) {
        for (int e = 0; e < width; ++e) pairs.emplace_back(e, e);
    } else {
        // If one side alone names an element, the whole side counts as its element 0: from -1 to 2
        // gives the single pair (0,2).
        pairs.emplace_back(c.from.element < 0 ? 0 : c.from.element, c.to.element < 0 ? 0 : c.to.element);
    }
    return pairs;
}

// Units of an Inport's elements from the inputs it drives, of an Outport's from the outputs driving it.
std::vector<UnitOf> port_units(const Model& model, const Diagram& d, const std::string& port, int width, bool inport) {
    std::vector<UnitOf> units(static_cast<std::size_t>(width));
    for (const ConnectionSpec& c : model.connections) {
        const PortRef& mine = inport ? c.from : c.to;
        const PortRef& other = inport ? c.to : c.from;
        if (mine.block != port) continue;
        const DiagramBlock* b = find_block(d, other.block);
        // Built-in blocks are passed over, so a port element joined to nothing but built-in blocks
        // keeps an empty unit.
        if (b == nullptr || b->builtin) continue;
        for (auto [from, to] : joined_elements(c, width)) {
            const int mine_e = inport ? from : to, other_e = inport ? to : from;
            // The first connection that yields a non-empty unit wins. A later one fills an element
            // just when it is still without a unit, and elements outside the port's width are
            // ignored.
            if (mine_e < 0 || mine_e >= width || !units[mine_e].unit.empty()) continue;
            units[mine_e] = unit_at(*b, inport, other.port, other_e);
        }
    }
    return units;
}

// Units of every signal of the plug-in blocks, by full name.
std::map<std::string, UnitOf> signal_units(const Diagram& d) {
    std::map<std::string, UnitOf> all;
    for (const DiagramBlock& b : d.blocks()) {
        if (b.builtin) continue;
        // Outputs are entered before inputs, and emplace keeps the existing entry, so a name found
        // in both lists takes its unit from the output.
        for (int input = 0; input < 2; ++input) {
            const auto& names = input ? b.names.inputs : b.names.outputs;
            for (std::size_t p = 0; p < names.size(); ++p)
                for (std::size_t e = 0; e < names[p].size(); ++e)
                    all.emplace(names[p][e], unit_at(b, input != 0, static_cast<int>(p), static_cast<int>(e)));
        }
    }
    return all;
}

// The cast to unsigned char is needed because the character tests are undefined for negative char
// values, which bytes of non-ASCII text can be. An empty string is no identifier, so name_part
// turns it into a pair of quotes.
bool is_identifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// One part of a structured name: an identifier as it is, anything else quoted ('P-out').
std::string name_part(const std::string& s) {
    if (is_identifier(s)) return s;
    std::string q = "'";
    for (char c : s) {
        // Backslash and quote are escaped so that the closing quote stays unambiguous: it's
        // becomes 'it\'s'.
        if (c == '\\' || c == '\'') q += '\\';
        q += c;
    }
    return q + "'";
}

// When an Outport's value depends on no input of the model: the continuous states (indices into the
// state vector) it depends on, one list per element; none when it may depend on inputs.  A block's port
// of states carries its states element for element; a port the description's "feedthrough" declares
// free of inputs depends on the block's states; a constant on nothing.
std::optional<std::vector<std::vector<int>>> outport_states(const Model& model, const Diagram& d,
                                                            const std::string& outport, int width) {
    for (const ConnectionSpec& c : model.connections) {
        if (c.to.block != outport) continue;
        const DiagramBlock* b = find_block(d, c.from.block);
        if (b == nullptr) return std::nullopt;
        // One empty list per element. Returned as it is, it means that the element depends on
        // neither inputs nor states, which is the answer for a Constant; any other built-in block
        // gives none.
        std::vector<std::vector<int>> deps(static_cast<std::size_t>(width));
        if (b->builtin) return b->type == "Constant" ? std::optional(deps) : std::nullopt;
        const int nstates = static_cast<int>(b->names.states.size());
        // On the port of states the dependency is exact. With a state offset of 3, a connection
        // from element 2 to Outport element 0 gives element 0 the list {5}.
        if (c.from.port == b->names.states_on_output) {
            for (auto [from, to] : joined_elements(c, width))
                if (to >= 0 && to < width && from < nstates) deps[static_cast<std::size_t>(to)] = {b->state_offset + from};
            return deps;
        }
        std::ifstream in(b->names.description_file);
        // Parsing runs with exceptions off, so malformed text yields a discarded value that is not
        // an object. A missing, unreadable or malformed description thus ends in "may depend on
        // inputs", the cautious answer.
        const nlohmann::json j = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
        if (!j.is_object() || !j.contains("feedthrough") || !j["feedthrough"].is_array()) return std::nullopt;
        const nlohmann::json& f = j["feedthrough"];
        const auto port = static_cast<std::size_t>(c.from.port);
        // The port counts as free of inputs just when its own entry is present and is an empty
        // array.
        if (!(port < f.size() && f[port].is_array() && f[port].empty())) return std::nullopt;
        // The description does not say which state reaches which element, so each element gets all
        // states of the block: offset 3 with two states gives {3, 4} everywhere.
        for (auto& e : deps)
            for (int k = 0; k < nstates; ++k) e.push_back(b->state_offset + k);
        return deps;
    }
    return std::nullopt;
}

// The full names of the blocks' modes (the element each description's "mode" names: "cond.mode").
std::set<std::string> mode_signals(const Diagram& d) {
    std::set<std::string> modes;
    for (const DiagramBlock& b : d.blocks()) {
        const auto& outputs = b.names.outputs;
        // A negative port or element becomes a huge unsigned number here and fails the bounds
        // test, so it is never used as an index.
        const auto port = static_cast<std::size_t>(b.names.mode.port);
        if (b.names.has_mode && port < outputs.size() && static_cast<std::size_t>(b.names.mode.element) < outputs[port].size())
            modes.insert(outputs[port][static_cast<std::size_t>(b.names.mode.element)]);
    }
    return modes;
}

// Whether every element of an Outport comes straight from a block's mode.
bool outport_carries_modes(const Model& model, const Diagram& d, const std::string& outport, int width) {
    // Elements start as not covered. One source other than a block's mode settles the answer as
    // false at once, and an element that no connection reaches stays false and has the same effect
    // at the end.
    std::vector<bool> mode(static_cast<std::size_t>(width), false);
    for (const ConnectionSpec& c : model.connections) {
        if (c.to.block != outport) continue;
        const DiagramBlock* b = find_block(d, c.from.block);
        if (b == nullptr || b->builtin || !b->names.has_mode || c.from.port != b->names.mode.port) return false;
        for (auto [from, to] : joined_elements(c, width)) {
            // A whole-port connection wider than one element fails here, because its pairs run
            // over several source elements and just one of them can be the mode. Several modes
            // reach one Outport through single-element connections.
            if (from != b->names.mode.element) return false;
            if (to >= 0 && to < width) mode[static_cast<std::size_t>(to)] = true;
        }
    }
    return std::find(mode.begin(), mode.end(), false) == mode.end();
}

// The unit and meaning of a plug-in block's dialog field ("cond.alfa1", "cond.Param_sim.Lmin",
// "cond.D[1]"), from the "parameters" of its port description; empty when not declared.
std::pair<std::string, std::string> parameter_meaning(const Diagram& d, const ParameterInfo& p) {
    const DiagramBlock* b = find_block(d, p.block);
    if (b == nullptr || b->builtin) return {};
    std::ifstream in(b->names.description_file);
    if (!in) return {};
    // A description that does not parse gives a discarded value, which the next test turns into an
    // empty unit and meaning rather than an exception.
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object() || !j.contains("parameters") || !j["parameters"].is_object()) return {};
    // The parameter's name must begin with its block's name and one separator.
    // "cond.Param_sim.Lmin" becomes "Param_sim.Lmin" and then "Lmin"; "cond.D[1]" becomes "D[1]"
    // and then "D". All elements of an array field therefore share one declaration.
    std::string field = p.name.substr(p.block.size() + 1);
    if (const auto dot = field.rfind('.'); dot != std::string::npos) field = field.substr(dot + 1);
    if (const auto bracket = field.find('['); bracket != std::string::npos) field = field.substr(0, bracket);
    const nlohmann::json& all = j["parameters"];
    if (!all.contains(field) || !all[field].is_object()) return {};
    return {all[field].value("unit", ""), all[field].value("description", "")};
}

// A bare prefix test is not enough: "air[0]" and "air.x" belong to "air", but "air2" does not. The
// character after the prefix is read just when the signal is longer than the block's name.
bool belongs_to(const std::string& signal, const std::string& block) {
    if (signal.compare(0, block.size(), block) != 0) return false;
    return signal.size() == block.size() || signal[block.size()] == '.' || signal[block.size()] == '[';
}

// The value reference stays 0 and the state index -1 here; the add step in model_variables assigns
// the reference, and callers set the state index where the kind has one.
Variable make(std::string name, Kind kind, std::string ref, int element = 0, int count = 1) {
    Variable v;
    v.name = std::move(name);
    v.kind = kind;
    v.ref = std::move(ref);
    v.element = element;
    v.count = count;
    return v;
}

// A port of width 1 carries no index: "air" stays "air", while width 2 gives "air[0]" and
// "air[1]".
std::string element_name(const std::string& base, int width, int e) {
    return width == 1 ? base : base + "[" + std::to_string(e) + "]";
}

}  // namespace

const char* type_name(const Variable& v, int fmi_version) {
    if (fmi_version >= 3) return v.integer ? "Int32" : "Float64";
    return v.integer ? "Integer" : "Real";
}

// These words are written to the JSON and looked up again in from_json, so a new kind or a changed
// word must be entered in both places.
const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::input: return "input";
    case Kind::output: return "output";
    case Kind::parameter: return "parameter";
    case Kind::state: return "state";
    case Kind::derivative: return "derivative";
    case Kind::local: return "local";
    case Kind::indicator: return "indicator";
    }
    return "local";
}

std::string structured_name(const std::string& engine_name, const std::vector<std::string>& blocks) {
    // The block: the longest block name the engine name begins with, followed by its end, '.' or '['.
    std::size_t block_end = 0;
    // The longest match matters when one block's name continues another's: with blocks "a" and
    // "a.b", the name "a.b.c" splits into block "a.b" and field "c". The block part is then quoted
    // as a whole, its dot included.
    for (const std::string& b : blocks)
        if (b.size() > block_end && belongs_to(engine_name, b)) block_end = b.size();
    std::string out;
    std::size_t pos = 0;
    if (block_end > 0) {
        out = name_part(engine_name.substr(0, block_end));
        pos = block_end;
    }
    // Then ".field" parts and "[i]" indices.
    const std::size_t n = engine_name.size();
    // For "[12]" at p the scan stops at p + 3 and the length is 4. "[]", "[x]" and an unclosed
    // bracket give 0 and are treated as ordinary characters, which later forces quotes around
    // their part.
    const auto index_at = [&](std::size_t p) -> std::size_t {  // the length of "[digits]" at p, or 0
        if (p >= n || engine_name[p] != '[') return 0;
        std::size_t q = p + 1;
        while (q < n && std::isdigit(static_cast<unsigned char>(engine_name[q]))) ++q;
        return q > p + 1 && q < n && engine_name[q] == ']' ? q - p + 1 : 0;
    };
    // For "P-out.h[2]" with block "P-out", the output starts as 'P-out' in quotes, then the dot
    // and "h" are added, and the index is copied unquoted. A dot is taken as a separator just when
    // something precedes it.
    while (pos < n) {
        if (const std::size_t k = index_at(pos)) {
            out += engine_name.substr(pos, k);
            pos += k;
            continue;
        }
        if (engine_name[pos] == '.' && !out.empty()) {
            out += '.';
            ++pos;
        }
        std::size_t end = pos;
        while (end < n && engine_name[end] != '.' && index_at(end) == 0) ++end;
        out += name_part(engine_name.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

std::vector<Variable> model_variables(const Model& model, Simulation& sim, int fmi_version, std::size_t indicators) {
    const Diagram& d = sim.diagram();
    std::vector<std::string> block_names;
    for (const DiagramBlock& b : d.blocks()) block_names.push_back(b.name);
    std::vector<Variable> vars;
    std::set<std::string> used;
    // Duplicates are judged by the finished FMI name, and the first entry wins. The order of the
    // sections below is therefore a precedence: a signal already entered as a state is not entered
    // again as a local. The number is taken after the duplicate test, so value references have no
    // gaps and each equals the variable's position plus one.
    auto add = [&](Variable v) {
        v.name = structured_name(v.name, block_names);
        if (!used.insert(v.name).second) return;
        v.vr = static_cast<std::uint32_t>(vars.size() + 1);
        vars.push_back(std::move(v));
    };
    // An Inport or Outport: one array (FMI 3.0) or one scalar per element (FMI 2.0).
    auto add_port = [&](Kind kind, const std::string& name, int width, const std::vector<double>& start) {
        const std::vector<UnitOf> units = port_units(model, d, name, width, kind == Kind::input);
        if (fmi_version >= 3 || width == 1) {
            Variable v = make(name, kind, name, 0, width);
            v.start = start;
            v.unit = units[0].unit;
            v.difference = units[0].difference;
            // One array can state just one unit. Elements with K, K and Pa leave it empty, and
            // once cleared it stays empty, because a later element either matches the empty unit
            // or clears it again.
            for (const UnitOf& u : units)
                if (u.unit != v.unit || u.difference != v.difference) v.unit.clear(), v.difference = false;
            add(std::move(v));
            return;
        }
        for (int e = 0; e < width; ++e) {
            Variable v = make(element_name(name, width, e), kind, name, e, 1);
            // A start list that is not empty must hold a value for each element of the port.
            if (!start.empty()) v.start = {start[static_cast<std::size_t>(e)]};
            v.unit = units[e].unit;
            v.difference = units[e].difference;
            add(std::move(v));
        }
    };
    for (const InportInfo& p : sim.inports()) add_port(Kind::input, p.name, p.width, p.start);
    for (const OutportInfo& p : sim.outports()) {
        // Remembers where this Outport's entries begin, since it may have added one array, several
        // scalars, or nothing if the names were already taken. The loops below touch just those
        // entries.
        const std::size_t first = vars.size();
        add_port(Kind::output, p.name, p.width, {});
        const auto states = outport_states(model, d, p.name, p.width);
        const bool modes = outport_carries_modes(model, d, p.name, p.width);
        for (std::size_t i = first; i < vars.size(); ++i) vars[i].integer = modes;
        for (std::size_t i = first; states && i < vars.size(); ++i) {
            Variable& v = vars[i];
            v.depends_on_inputs = false;
            // Covers both layouts: an FMI 3.0 array of width 3 has element 0 and count 3 and
            // gathers lists 0 to 2, while the FMI 2.0 scalar for element 2 has count 1 and takes
            // list 2 alone.
            for (int k = 0; k < v.count; ++k)
                for (int x : (*states)[static_cast<std::size_t>(v.element + k)]) v.state_dependencies.push_back(x);
        }
    }
    for (const ParameterInfo& p : list_parameters(model)) {
        Variable v = make(p.name, Kind::parameter, p.name, 0, 1);
        v.start = {p.value};
        std::tie(v.unit, v.description) = parameter_meaning(d, p);
        add(std::move(v));
    }

    const std::map<std::string, UnitOf> units = signal_units(d);
    auto with_unit = [&](Variable v) {
        // States, derivatives and locals get a unit just when their name is also that of a plug-in
        // block's port element; otherwise the unit stays empty.
        if (auto it = units.find(v.ref); it != units.end()) v.unit = it->second.unit, v.difference = it->second.difference;
        return v;
    };
    for (const DiagramBlock& b : d.blocks())
        for (std::size_t k = 0; k < b.names.states.size(); ++k) {
            Variable v = make(b.names.states[k], Kind::state, b.names.states[k], 0, 1);
            // The block's offset makes the index global: the third state of a block whose states
            // start at 5 has index 7. The derivatives below use the same sum, which is what pairs
            // each with its state.
            v.state = b.state_offset + static_cast<int>(k);
            add(with_unit(std::move(v)));
        }
    // The second bound leaves out derivatives beyond the number of states, so that no derivative
    // points at a state its block does not have.
    for (const DiagramBlock& b : d.blocks())
        for (std::size_t k = 0; k < b.names.derivatives.size() && k < b.names.states.size(); ++k) {
            Variable v = make(b.names.derivatives[k], Kind::derivative, b.names.derivatives[k], 0, 1);
            v.state = b.state_offset + static_cast<int>(k);
            add(with_unit(std::move(v)));
        }
    // Signals of Inports and Outports are left out of the locals because the port variables
    // already stand for them. The duplicate test alone would miss this in FMI 3.0, where the array
    // is "air" and the signal may be "air[0]".
    std::vector<std::string> ports;
    for (const DiagramBlock& b : d.blocks())
        if (b.type == "Inport" || b.type == "Outport") ports.push_back(b.name);
    const std::set<std::string> modes = mode_signals(d);
    for (const std::string& s : sim.signal_names()) {
        bool of_port = false;
        for (const std::string& p : ports) of_port = of_port || belongs_to(s, p);
        if (of_port) continue;
        Variable v = with_unit(make(s, Kind::local, s));
        v.integer = modes.count(s) > 0;
        add(std::move(v));
    }
    for (std::size_t i = 0; i < indicators; ++i) {
        const std::string name = "event_indicator[" + std::to_string(i) + "]";
        Variable v = make(name, Kind::indicator, name, 0, 1);
        // For an indicator this field holds its own number, not a position in the state vector.
        v.state = static_cast<int>(i);
        add(std::move(v));
    }
    return vars;
}

std::string model_identifier_of(const std::string& name) {
    std::string id;
    for (char c : name) {
        // Plain ASCII ranges keep the result independent of the locale. Each byte of a multi-byte
        // character becomes its own underscore.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        id += ok ? c : '_';
    }
    // A C identifier cannot be empty or start with a digit: "2-pump" becomes "m2_pump", and an
    // empty name becomes "m".
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) id = "m" + id;
    return id;
}

std::string token_of(const std::string& text) {
    // Two FNV-1a hashes with different offsets: stable across runs and machines, not cryptographic.
    auto fnv = [&](std::uint64_t h) {
        // Bytes are taken as unsigned so that values above 127 hash alike whether char is signed
        // or not; the product wraps modulo 2^64 by definition.
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
        return h;
    };
    const std::uint64_t a = fnv(14695981039346656037ull), b = fnv(0x6a09e667f3bcc909ull);
    char buf[64];
    // All 128 bits are used: the first hash fills the groups of 8, 4 and 4 digits, the second
    // those of 4 and 12. With braces and hyphens the text has 38 characters, which fits the
    // buffer.
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%04x-%012llx}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffull));
    return buf;
}

// The ordered JSON type keeps the keys as inserted, so equal descriptions give equal text. A key
// renamed here must be renamed in from_json too.
Json Description::to_json() const {
    Json j;
    j["format"] = 1;
    j["fmi_version"] = fmi_version;
    j["co_simulation"] = co_simulation;
    j["model_exchange"] = model_exchange;
    j["model_name"] = model_name;
    j["model_identifier"] = model_identifier;
    j["token"] = token;
    j["description"] = description;
    j["model_file"] = model_file;
    j["stop_time"] = stop_time;
    j["tolerance"] = tolerance;
    j["step_size"] = step_size;
    j["num_states"] = num_states;
    j["time_invariant"] = time_invariant;
    j["event_indicators"] = event_indicators;
    Json list = Json::array();
    for (const Variable& v : variables) {
        Json e;
        e["vr"] = v.vr;
        e["name"] = v.name;
        e["kind"] = kind_name(v.kind);
        e["ref"] = v.ref;
        e["element"] = v.element;
        e["count"] = v.count;
        e["state"] = v.state;
        e["start"] = v.start;
        e["unit"] = v.unit;
        e["difference"] = v.difference;
        e["integer"] = v.integer;
        e["depends_on_inputs"] = v.depends_on_inputs;
        e["state_dependencies"] = v.state_dependencies;
        e["description"] = v.description;
        list.push_back(std::move(e));
    }
    j["variables"] = std::move(list);
    return j;
}

Description Description::from_json(const Json& j) {
    try {
        // The format is checked before anything else is read, so a table of another layout is
        // refused as such and not for some missing key. The exception is caught below and gets the
        // common prefix.
        if (j.at("format").get<int>() != 1) throw std::runtime_error("an unknown format");
        Description d;
        d.fmi_version = j.at("fmi_version").get<int>();
        d.co_simulation = j.at("co_simulation").get<bool>();
        d.model_exchange = j.at("model_exchange").get<bool>();
        d.model_name = j.at("model_name").get<std::string>();
        d.model_identifier = j.at("model_identifier").get<std::string>();
        d.token = j.at("token").get<std::string>();
        d.description = j.at("description").get<std::string>();
        d.model_file = j.at("model_file").get<std::string>();
        d.stop_time = j.at("stop_time").get<double>();
        d.tolerance = j.at("tolerance").get<double>();
        d.step_size = j.at("step_size").get<double>();
        d.num_states = j.at("num_states").get<int>();
        // Keys read with value() may be absent and then take the default given; those read with
        // at() are required and throw when missing.
        d.time_invariant = j.value("time_invariant", false);
        d.event_indicators = j.value("event_indicators", std::vector<std::string>{});
        static const std::map<std::string, Kind> kinds = {
            {"input", Kind::input}, {"output", Kind::output}, {"parameter", Kind::parameter},
            {"state", Kind::state}, {"derivative", Kind::derivative}, {"local", Kind::local},
            {"indicator", Kind::indicator}};
        for (const Json& e : j.at("variables")) {
            Variable v;
            v.vr = e.at("vr").get<std::uint32_t>();
            v.name = e.at("name").get<std::string>();
            auto k = kinds.find(e.at("kind").get<std::string>());
            if (k == kinds.end()) throw std::runtime_error("a variable of unknown kind");
            v.kind = k->second;
            v.ref = e.at("ref").get<std::string>();
            v.element = e.at("element").get<int>();
            v.count = e.at("count").get<int>();
            v.state = e.at("state").get<int>();
            v.start = e.at("start").get<std::vector<double>>();
            v.unit = e.at("unit").get<std::string>();
            v.difference = e.at("difference").get<bool>();
            v.integer = e.value("integer", false);
            // Without this key the variable is taken to depend on inputs, which claims no
            // independence that the table does not state.
            v.depends_on_inputs = e.value("depends_on_inputs", true);
            v.state_dependencies = e.value("state_dependencies", std::vector<int>{});
            v.description = e.value("description", "");
            // Checked before the variable is appended, so the first must have reference 1, the
            // second 2, and so on. A gap, repeat or swap is refused, which lets a reference minus
            // one serve as the index into the list.
            if (v.vr != d.variables.size() + 1 || v.count < 1 || v.element < 0)
                throw std::runtime_error("variable '" + v.name + "' is out of order");
            d.variables.push_back(std::move(v));
        }
        return d;
    } catch (const nlohmann::json::exception& e) {
        // The JSON library's exceptions do not derive from std::runtime_error, so both handlers
        // are needed to give callers one exception type and one wording.
        throw std::runtime_error(std::string("the FMU's variable table is damaged: ") + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("the FMU's variable table is damaged: ") + e.what());
    }
}

}  // namespace refsim::fmu
