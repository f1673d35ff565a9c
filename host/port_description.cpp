// Port descriptions of plug-in blocks: from "<Type>.ports.json" beside a plug-in to the full names
// "<block>.<name>" of its inputs, outputs and states.
#include "port_description.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

namespace refsim {

namespace {

// Reads a plug-in block's JSON description, checks it and turns it into full signal names, units
// and signal roles. Description holds the parsed file and the block name; its methods look keys up
// with find(), use generic names where none are listed and reject a bad entry through fail(),
// which throws. describe_block_signals sets the order: load(), then take_extra_states(), which
// edits the JSON, then the names, and after them the keys that refer to signals by name, since
// those are searched in the names already built. Its check for repeated names comes last.
// initial_condition_fields and fluid_parameters load the file afresh for themselves.
class Description {
public:
    // Nothing is read here: until load() has run, find() answers as if there were no description.
    Description(std::filesystem::path file, std::string block) : file_(std::move(file)), block_(std::move(block)) {}

    // Adds the file's path, so callers pass only what is wrong. Being noreturn, it can end
    // functions such as output_element and signal_element, which have no value to return when the
    // search fails.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("signal description " + file_.string() + ": " + what);
    }

    // Must run before any other method that looks at keys. Afterwards json_ is an object or
    // present_ is false, and the other methods rely on that without checking the top level again.
    void load() {
        std::ifstream in(file_);
        // A file that cannot be opened is no error: find() then returns null for each key, so
        // names become generic and optional lists stay empty.
        if (!in) {
            present_ = false;
            return;
        }
        present_ = true;
        try {
            json_ = nlohmann::json::parse(in);
        } catch (const nlohmann::json::parse_error& e) {
            std::string what = e.what();  // "[json.exception.parse_error.101] parse error at line 1, ..."
            const std::size_t tag_end = what.find("] ");
            fail(tag_end == std::string::npos ? what : what.substr(tag_end + 2));
        }
        if (!json_.is_object()) fail("expected a JSON object");
        // Every key a description may hold, including ones that no function here reads, such as
        // "envelope", "event_indicators" and "parameters". A new key has to be added here first,
        // or load() refuses each file that uses it.
        static const std::set<std::string> known = {"outputs", "inputs", "states", "derivatives", "disc_states",
                                                    "states_on_output", "derivatives_on_output",
                                                    "disc_states_on_output", "units", "differences", "mode",
                                                    "sentinels", "envelope", "fluid_parameters",
                                                    "refrigerant_parameters", "capabilities", "feedthrough",
                                                    "energy_flows", "event_indicators", "parameters", "streams",
                                                    "initial_conditions", "extra_states"};
        // A misspelt key stops the load instead of being ignored, which would quietly give generic
        // names or drop a declaration.
        for (const auto& [key, value] : json_.items())
            if (!known.count(key)) fail("unknown key \"" + key + "\"");
    }

    // Names of a vector of `width` elements under `key`; generic "<block>.<prefix>[<i>]" when not described.
    std::vector<std::string> vector(const char* key, const nlohmann::json* entry, int width,
                                    const std::string& generic, const std::string& what) const {
        std::vector<std::string> names;
        // A null pointer (key or port not given) and a JSON null are treated alike. For block
        // "cond", width 2 and generic "y0" the result is "cond.y0[0]", "cond.y0[1]"; width 0 gives
        // an empty list.
        if (entry == nullptr || entry->is_null()) {
            for (int i = 0; i < width; ++i) names.push_back(block_ + "." + generic + "[" + std::to_string(i) + "]");
            return names;
        }
        if (!entry->is_array()) fail(std::string("\"") + key + "\": " + what + " must be a list of names");
        // A list names all elements or none: there is no filling up of a short list, since a
        // missing name could not be told from a shifted one.
        if (static_cast<int>(entry->size()) != width)
            fail(std::string("\"") + key + "\": " + what + " lists " + std::to_string(entry->size()) +
                 " names but the block has " + std::to_string(width));
        for (const auto& name : *entry) {
            if (!name.is_string() || name.get<std::string>().empty())
                fail(std::string("\"") + key + "\": " + what + " has a name that is not a non-empty string");
            names.push_back(block_ + "." + name.get<std::string>());
        }
        return names;
    }

    // Returns a pointer into json_, not a copy, so it should not be held across a change of the
    // JSON such as take_extra_states() makes. A key whose value is null is still found; each
    // caller decides whether null is allowed.
    const nlohmann::json* find(const char* key) const {
        if (!present_) return nullptr;
        auto it = json_.find(key);
        return it == json_.end() ? nullptr : &*it;
    }

    // The "extra_states": [{"name", "unit", "rate_unit"}], states a block declares only with some of its
    // options, after those of "states".  Empty when not given.
    struct ExtraState {
        // The name is required and not empty. The two units may be left out and then stay "",
        // which is also how port_units marks a unit that is not given.
        std::string name, unit, rate_unit;
    };
    std::vector<ExtraState> extra_states() const {
        std::vector<ExtraState> extra;
        const nlohmann::json* list = find("extra_states");
        if (list == nullptr || list->is_null()) return extra;
        const char* rule = "\"extra_states\" must be a list of {\"name\", \"unit\", \"rate_unit\"}";
        if (!list->is_array()) fail(rule);
        // The extra states are appended to "states", so that list has to exist; with generic base
        // names there would be nothing to append to. The check also lets take_extra_states() use
        // json_["states"] as an array.
        const nlohmann::json* states = find("states");
        if (states == nullptr || !states->is_array()) fail("\"extra_states\" needs the list \"states\" they follow");
        for (const auto& e : *list) {
            if (!e.is_object()) fail(rule);
            for (const auto& [k, v] : e.items())
                if (k != "name" && k != "unit" && k != "rate_unit") fail("an extra state has an unknown key \"" + k + "\"");
            ExtraState x;
            x.name = text(e, "name", "an extra state");
            // Pairs each optional key with the member it fills, so both go through the same type
            // check. An absent key leaves the member empty.
            for (auto [key, out] : {std::pair{"unit", &x.unit}, std::pair{"rate_unit", &x.rate_unit}}) {
                auto it = e.find(key);
                if (it == e.end()) continue;
                if (!it->is_string()) fail(std::string("an extra state's \"") + key + "\" must be a string");
                *out = it->get<std::string>();
            }
            extra.push_back(std::move(x));
        }
        return extra;
    }

    // A block that declares its extra states too: they join "states" (and "derivatives" when listed), the
    // names and units of the ports that carry the states and the derivatives, as if listed there.
    void take_extra_states(int num_states) {
        // extra_states() copies the entries out of the JSON, so the edits below cannot disturb the
        // list being walked.
        const std::vector<ExtraState> extra = extra_states();
        if (extra.empty()) return;
        nlohmann::json& states = json_["states"];
        // The number of states decides whether the block has its extra states. With "states" of 2
        // names and 1 extra state, num_states 3 adds the extra one and num_states 2 leaves the
        // JSON alone. Any other number also changes nothing, and vector() then reports the
        // mismatch when the state names are built.
        if (num_states != static_cast<int>(states.size() + extra.size())) return;
        // Reads the port number leniently: a missing or non-integer value gives -1, meaning no
        // port to extend. carrier_port() does the strict check later, with the error message.
        auto carrier = [&](const char* key) -> long long {
            auto it = json_.find(key);
            return it != json_.end() && it->is_number_integer() ? it->get<long long>() : -1;
        };
        const long long on_states = carrier("states_on_output"), on_rates = carrier("derivatives_on_output");
        // Appends one name and one unit to the lists of a carrying port, so that their lengths
        // match the port's real width when ports() and port_units() compare them. A port that is
        // null, missing or out of range is left alone; its names then come out generic and its
        // units empty.
        auto extend_port = [&](long long port, const std::string& name, const std::string& unit) {
            if (port < 0) return;
            for (const char* key : {"outputs"}) {
                auto it = json_.find(key);
                if (it != json_.end() && it->is_array() && port < static_cast<long long>(it->size()) &&
                    (*it)[static_cast<std::size_t>(port)].is_array())
                    (*it)[static_cast<std::size_t>(port)].push_back(name);
            }
            // Units are extended separately from names, as a description may give either without
            // the other.
            auto units = json_.find("units");
            if (units == json_.end() || !units->is_object()) return;
            auto out = units->find("outputs");
            if (out != units->end() && out->is_array() && port < static_cast<long long>(out->size()) &&
                (*out)[static_cast<std::size_t>(port)].is_array())
                (*out)[static_cast<std::size_t>(port)].push_back(unit);
        };
        // States, derivatives and port elements grow in the same pass and so keep the same order.
        // An extra state "h1" adds "h1" to the states and "dh1dt" to the derivatives, the latter
        // only when "derivatives" is a list; otherwise describe_block_signals derives the name
        // itself.
        for (const ExtraState& x : extra) {
            states.push_back(x.name);
            auto rates = json_.find("derivatives");
            if (rates != json_.end() && rates->is_array()) rates->push_back("d" + x.name + "dt");
            extend_port(on_states, x.name, x.unit);
            extend_port(on_rates, "d" + x.name + "dt", x.rate_unit);
        }
    }

    // The widths come from the block and fix the shape of the result: one list per port, each as
    // long as the port is wide. The description supplies names only.
    std::vector<std::vector<std::string>> ports(const char* key, const std::vector<int>& widths,
                                                const char* generic_letter, const char* what) const {
        const nlohmann::json* list = find(key);
        if (list != nullptr && !list->is_array()) fail(std::string("\"") + key + "\" must be a list of ports");
        // Too many ports is an error, too few is not. With block "cond", widths {2, 1} and the
        // list [["h", "T"]], the result is {"cond.h", "cond.T"} and {"cond.y1[0]"}.
        if (list != nullptr && list->size() > widths.size())
            fail(std::string("\"") + key + "\" describes " + std::to_string(list->size()) +
                 " ports but the block has " + std::to_string(widths.size()));
        std::vector<std::vector<std::string>> names;
        for (std::size_t p = 0; p < widths.size(); ++p) {
            const nlohmann::json* entry = list != nullptr && p < list->size() ? &(*list)[p] : nullptr;
            names.push_back(vector(key, entry, widths[p], generic_letter + std::to_string(p),
                                   std::string(what) + " " + std::to_string(p)));
        }
        return names;
    }

    // Returns the output port that carries a whole vector, or -1 when the key is absent or null.
    // The width must equal the vector's length, because the port stands in for the vector element
    // by element.
    int carrier_port(const char* key, const std::vector<int>& output_widths, int width) const {
        const nlohmann::json* entry = find(key);
        if (entry == nullptr || entry->is_null()) return -1;
        if (!entry->is_number_integer()) fail(std::string("\"") + key + "\" must be an output port number");
        // The range is tested on the long long value, before the cast to int, so a huge number is
        // reported and not wrapped into a valid port.
        const long long port = entry->get<long long>();
        if (port < 0 || port >= static_cast<long long>(output_widths.size()))
            fail(std::string("\"") + key + "\" names output port " + std::to_string(port) + ", which the block lacks");
        if (output_widths[static_cast<std::size_t>(port)] != width)
            fail(std::string("\"") + key + "\": output port " + std::to_string(port) + " has width " +
                 std::to_string(output_widths[static_cast<std::size_t>(port)]) + ", not " + std::to_string(width));
        return static_cast<int>(port);
    }

    // Units of the ports under `key` of "units", parallel to the names; "" where not given.
    std::vector<std::vector<std::string>> port_units(const char* key, const std::vector<int>& widths) const {
        std::vector<std::vector<std::string>> units;
        // The result gets its full shape first, with "" in each element, so every early return
        // below still gives lists parallel to the names.
        for (int w : widths) units.emplace_back(static_cast<std::size_t>(w));
        const nlohmann::json* all = find("units");
        if (all == nullptr) return units;
        if (!all->is_object()) fail("\"units\" must be an object {\"outputs\": [...], \"inputs\": [...]}");
        for (const auto& [k, v] : all->items())
            if (k != "outputs" && k != "inputs") fail("\"units\": unknown key \"" + k + "\"");
        auto it = all->find(key);
        if (it == all->end() || it->is_null()) return units;
        if (!it->is_array() || it->size() > widths.size())
            fail(std::string("\"units\": \"") + key + "\" must be a list of at most " + std::to_string(widths.size()) + " ports");
        for (std::size_t p = 0; p < it->size(); ++p) {
            const nlohmann::json& port = (*it)[p];
            // A null port keeps its empty units. A port that is listed needs exactly one string
            // per element; "" is accepted here, unlike in a list of names.
            if (port.is_null()) continue;
            if (!port.is_array() || static_cast<int>(port.size()) != widths[p])
                fail(std::string("\"units\": \"") + key + "\" port " + std::to_string(p) + " must list " +
                     std::to_string(widths[p]) + " units");
            for (std::size_t e = 0; e < port.size(); ++e) {
                if (!port[e].is_string()) fail(std::string("\"units\": \"") + key + "\" port " + std::to_string(p) + " has a unit that is not a string");
                units[p][e] = port[e].get<std::string>();
            }
        }
        return units;
    }

    // The output element named `local` ("L1_used"), as (port, element); fails naming `what` when none.
    std::pair<int, int> output_element(const BlockSignalNames& names, const std::string& local, const std::string& what) const {
        // Full names are compared, so generic ones can be referred to as well: "y1[0]" finds
        // element 0 of output port 1 when that port has no names of its own. names.outputs must
        // already be filled.
        const std::string full = block_ + "." + local;
        for (std::size_t p = 0; p < names.outputs.size(); ++p)
            for (std::size_t e = 0; e < names.outputs[p].size(); ++e)
                if (names.outputs[p][e] == full) return {static_cast<int>(p), static_cast<int>(e)};
        fail(what + ": the block has no output named \"" + local + "\"");
    }

    // An output element by name, else an input element: (is_input, port, element).
    std::tuple<bool, int, int> signal_element(const BlockSignalNames& names, const std::string& local,
                                              const std::string& what) const {
        const std::string full = block_ + "." + local;
        // Outputs are searched before inputs. An input may bear the same name as an output, and
        // the name then means the output.
        for (std::size_t p = 0; p < names.outputs.size(); ++p)
            for (std::size_t e = 0; e < names.outputs[p].size(); ++e)
                if (names.outputs[p][e] == full) return {false, static_cast<int>(p), static_cast<int>(e)};
        for (std::size_t p = 0; p < names.inputs.size(); ++p)
            for (std::size_t e = 0; e < names.inputs[p].size(); ++e)
                if (names.inputs[p][e] == full) return {true, static_cast<int>(p), static_cast<int>(e)};
        fail(what + ": the block has no output or input named \"" + local + "\"");
    }

    // For fields that must be present: a missing, non-string or empty value fails, with `what`
    // telling the reader which kind of entry is at fault.
    std::string text(const nlohmann::json& j, const char* key, const std::string& what) const {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string() || it->get<std::string>().empty())
            fail(what + " needs a text \"" + key + "\"");
        return it->get<std::string>();
    }

    // "feedthrough": one entry per output port, each a list of distinct input ports or null (all).
    // `num_inputs` < 0: the caller does not know the input ports, and the numbers are not checked.
    void feedthrough(BlockSignalNames& names, std::size_t num_outputs, long long num_inputs) const {
        const nlohmann::json* list = find("feedthrough");
        if (list == nullptr) return;
        const char* form = "\"feedthrough\" must list, per output port, the input ports it depends on ([[0, 1], [], ...])";
        if (!list->is_array()) fail(form);
        // One entry per output port is required, because the position in the list is the port
        // number; a short list would leave the last ports undefined.
        if (list->size() != num_outputs)
            fail("\"feedthrough\" lists " + std::to_string(list->size()) + " output ports but the block has " +
                 std::to_string(num_outputs));
        names.has_feedthrough = true;
        for (std::size_t p = 0; p < list->size(); ++p) {
            const nlohmann::json& entry = (*list)[p];
            std::vector<int> inputs;
            // feedthrough_all and feedthrough grow by one for each port and so share one index. A
            // null entry sets the flag and stores an empty list; [] stores an empty list with the
            // flag false. Only the flag tells "all inputs" from "no input".
            names.feedthrough_all.push_back(entry.is_null());
            if (!entry.is_null()) {
                if (!entry.is_array()) fail(form);
                for (const auto& q : entry) {
                    // The type is tested first, since get() on a value that is not a number would
                    // throw the library's own exception without the file name. The fixed upper
                    // limit also holds when the number of inputs is unknown, and keeps the cast to
                    // int below in range.
                    if (!q.is_number_integer() || q.get<long long>() < 0 ||
                        (num_inputs >= 0 && q.get<long long>() >= num_inputs) || q.get<long long>() > 1000000)
                        fail("\"feedthrough\": output port " + std::to_string(p) + " lists " + q.dump() +
                             ", which is not an input port of the block (it has " + std::to_string(num_inputs) + ")");
                    const int port = static_cast<int>(q.get<long long>());
                    if (std::find(inputs.begin(), inputs.end(), port) != inputs.end())
                        fail("\"feedthrough\": output port " + std::to_string(p) + " lists input port " +
                             std::to_string(port) + " twice");
                    inputs.push_back(port);
                }
                // The order in the file carries no meaning: [1, 0] and [0, 1] give the same
                // result.
                std::sort(inputs.begin(), inputs.end());
            }
            names.feedthrough.push_back(std::move(inputs));
        }
    }

private:
    std::filesystem::path file_;
    // Put before each name with a dot. Empty in the functions that never build full names.
    std::string block_;
    bool present_ = false;
    // Written by load() and take_extra_states() only; the const methods merely read it.
    nlohmann::json json_;
};

// Only the last extension is replaced: "dir/Condenser.v2.so" leads to
// "dir/Condenser.v2.ports.json".
std::filesystem::path description_path(const std::filesystem::path& plugin_file) {
    return plugin_file.parent_path() / (plugin_file.stem().string() + ".ports.json");
}

}  // namespace

namespace {

// A list of dialog-parameter numbers under `key` (from 0, each at most once); empty when not given.
std::vector<int> parameter_numbers(const Description& d, const char* key) {
    // Keeps the order of the file, which fluid_parameters passes on to its caller.
    std::vector<int> indices;
    const nlohmann::json* list = d.find(key);
    if (list == nullptr || list->is_null()) return indices;
    const std::string quoted = std::string("\"") + key + "\"";
    if (!list->is_array()) d.fail(quoted + " must be a list of parameter numbers");
    for (const auto& entry : *list) {
        // Type and range are tested before the cast to int, so a fraction, a negative or an
        // oversized number ends in a message naming the key.
        if (!entry.is_number_integer() || entry.get<long long>() < 0 || entry.get<long long>() > 1000000)
            d.fail(quoted + " must list parameter numbers from 0");
        const int index = static_cast<int>(entry.get<long long>());
        if (std::find(indices.begin(), indices.end(), index) != indices.end())
            d.fail(quoted + " lists parameter " + std::to_string(index) + " twice");
        indices.push_back(index);
    }
    return indices;
}

// Accepts a fixed set of names; a new capability must be added both to this test and to the
// messages.
void read_capabilities(const Description& d, BlockSignalNames* names) {
    const nlohmann::json* list = d.find("capabilities");
    if (list == nullptr) return;
    const std::string rule = "\"capabilities\" must be a list of entry-point names (\"inventory\", \"switch_states\")";
    if (!list->is_array()) d.fail(rule);
    for (const auto& c : *list) {
        if (!c.is_string()) d.fail(rule);
        const std::string name = c.get<std::string>();
        if (name != "inventory" && name != "switch_states")
            d.fail("unknown capability \"" + name + "\" (known: inventory, switch_states)");
        // A capability listed twice is stored once, while repeated parameter numbers and
        // feedthrough inputs are errors.
        if (!names->has_capability(name)) names->capabilities.push_back(name);
    }
}

// Needs names->outputs and names->inputs to be complete, since each flow is resolved to a port and
// element through them.
void read_energy_flows(const Description& d, BlockSignalNames* names) {
    const nlohmann::json* list = d.find("energy_flows");
    if (list == nullptr) return;
    const std::string rule = "\"energy_flows\" must be a list of {\"signal\", \"sign\", \"meaning\"}";
    if (!list->is_array()) d.fail(rule);
    for (const auto& f : *list) {
        if (!f.is_object()) d.fail(rule);
        for (const auto& [k, v] : f.items())
            if (k != "signal" && k != "sign" && k != "meaning") d.fail("an energy flow has an unknown key \"" + k + "\"");
        EnergyFlow flow;
        const std::string local = d.text(f, "signal", "an energy flow");
        std::tie(flow.is_input, flow.port, flow.element) = d.signal_element(*names, local, "an energy flow");
        const auto sign = f.find("sign");
        // Compared exactly, which is fine for these two values: 1 and 1.0 in the file both pass,
        // while 0, 2 or a missing sign fail. A default would hide a wrong direction in the energy
        // sum.
        if (sign == f.end() || !sign->is_number() || (sign->get<double>() != 1.0 && sign->get<double>() != -1.0))
            d.fail("the energy flow \"" + local + "\" needs a \"sign\" of 1 or -1");
        flow.sign = sign->get<double>();
        // The full name is taken from the same port and element just found, so the flow's signal
        // and its indices cannot disagree.
        flow.signal = (flow.is_input ? names->inputs : names->outputs)[flow.port][flow.element];
        // The meaning may be left out, but when the key is there it must be a non-empty string, as
        // text() demands.
        if (f.contains("meaning")) flow.meaning = d.text(f, "meaning", "an energy flow");
        names->energy_flows.push_back(std::move(flow));
    }
}

// "streams": [{"mass_flow": "m_in", "enthalpy": "h_in", "sign": 1}, ...]
void read_streams(const Description& d, BlockSignalNames* names) {
    // Like the energy flows, streams are resolved against names that must already be built. Mass
    // flow and enthalpy are looked up separately, so one may be an output and the other an input.
    const nlohmann::json* list = d.find("streams");
    if (list == nullptr) return;
    const std::string rule = "\"streams\" must be a list of {\"mass_flow\", \"enthalpy\", \"sign\"}";
    if (!list->is_array()) d.fail(rule);
    for (const auto& f : *list) {
        if (!f.is_object()) d.fail(rule);
        for (const auto& [k, v] : f.items())
            if (k != "mass_flow" && k != "enthalpy" && k != "sign") d.fail("a stream has an unknown key \"" + k + "\"");
        RefrigerantStream stream;
        const std::string m = d.text(f, "mass_flow", "a stream"), h = d.text(f, "enthalpy", "a stream");
        std::tie(stream.mass_flow.is_input, stream.mass_flow.port, stream.mass_flow.element) =
            d.signal_element(*names, m, "a stream's mass flow");
        std::tie(stream.enthalpy.is_input, stream.enthalpy.port, stream.enthalpy.element) =
            d.signal_element(*names, h, "a stream's enthalpy");
        const auto sign = f.find("sign");
        if (sign == f.end() || !sign->is_number() || (sign->get<double>() != 1.0 && sign->get<double>() != -1.0))
            d.fail("the stream \"" + m + "\" needs a \"sign\" of 1 (in) or -1 (out)");
        stream.sign = sign->get<double>();
        // Runs after both lookups, because it uses the ports and elements they found to fetch the
        // full names.
        for (SignalElement* e : {&stream.mass_flow, &stream.enthalpy})
            e->signal = (e->is_input ? names->inputs : names->outputs)[e->port][e->element];
        names->streams.push_back(std::move(stream));
    }
}

}  // namespace

// Without `names` it is not known which extra states the block declares, so the start values of
// all of them are left out.
std::vector<InitialConditionField> initial_condition_fields(const std::filesystem::path& plugin_file,
                                                            const BlockSignalNames* names) {
    // The block name is empty because states are handled here by their own names, as the
    // description writes them.
    Description d(description_path(plugin_file), "");
    d.load();
    std::vector<InitialConditionField> fields;
    // The extra states the block does not declare have no start value to set.
    std::set<std::string> extra;
    for (const auto& x : d.extra_states()) {
        bool declared = false;
        if (names != nullptr)
            for (const std::string& full : names->states)
                declared = declared || (full.size() > x.name.size() && full.compare(full.size() - x.name.size(), x.name.size(), x.name) == 0 &&
                                        full[full.size() - x.name.size() - 1] == '.');
        if (!declared) extra.insert(x.name);
    }
    const nlohmann::json* map = d.find("initial_conditions");
    if (map == nullptr || map->is_null()) return fields;
    if (!map->is_object()) d.fail("\"initial_conditions\" must map state names to dialog fields (\"p3.field\")");
    for (const auto& [state, where] : map->items()) {
        // A value that is not a string becomes an empty text and so fails the form test below with
        // the same message.
        const std::string text = where.is_string() ? where.get<std::string>() : std::string();
        const std::size_t dot = text.find('.');
        InitialConditionField f;
        f.state = state;
        // For "p3.field" the dot is at 2: text[1] is the digit, and the field starts at 3.
        // "p.field" fails because no digit lies between (dot is 1), and "p3." because nothing
        // follows the dot.
        bool ok = text.size() > 3 && text[0] == 'p' && dot != std::string::npos && dot > 1 && dot + 1 < text.size();
        for (std::size_t i = 1; ok && i < dot; ++i) ok = text[i] >= '0' && text[i] <= '9';
        // At most six digits are accepted, so std::stoi cannot overflow: "p1234567.a" has seven
        // and is rejected. The test on ok comes first, as dot may be npos when it is false.
        if (ok && dot - 1 <= 6) f.parameter = std::stoi(text.substr(1, dot - 1));
        else ok = false;
        if (!ok) d.fail("\"initial_conditions\": state \"" + state + "\" must name a dialog field as \"p<parameter>.<field>\"");
        f.field = text.substr(dot + 1);
        // Filtered only after parsing, so a malformed entry is an error even for an extra state
        // that this block does not declare.
        if (!extra.count(state)) fields.push_back(f);
    }
    return fields;
}

std::vector<int> fluid_parameters(const std::filesystem::path& plugin_file, FluidRoles roles) {
    Description d(description_path(plugin_file), "");
    d.load();
    const std::vector<int> fluids = parameter_numbers(d, "fluid_parameters");
    // Without roles declared every fluid counts as refrigerant.
    const std::vector<int> refrigerants =
        d.find("refrigerant_parameters") ? parameter_numbers(d, "refrigerant_parameters") : fluids;
    // The refrigerants must be a subset of the fluids. The loop below walks the fluids only and
    // would otherwise pass over a stray number without a word.
    for (int index : refrigerants)
        if (std::find(fluids.begin(), fluids.end(), index) == fluids.end())
            d.fail("\"refrigerant_parameters\" lists parameter " + std::to_string(index) +
                   ", which \"fluid_parameters\" does not");
    std::vector<int> chosen;
    for (int index : fluids) {
        const bool refrigerant = std::find(refrigerants.begin(), refrigerants.end(), index) != refrigerants.end();
        // Each fluid is tested against the role it has. With fluids [1, 2] and refrigerants [1],
        // asking for secondary fluids alone gives {2}. An empty refrigerant list differs from a
        // missing key: it makes every fluid secondary.
        if (refrigerant ? roles.refrigerant : roles.secondary) chosen.push_back(index);
    }
    return chosen;
}

BlockSignalNames describe_block_signals(const std::filesystem::path& plugin_file, const std::string& block_name,
                                        const std::vector<int>& output_widths, int num_states, int num_disc_states,
                                        const std::vector<int>& input_widths) {
    Description d(description_path(plugin_file), block_name);
    d.load();
    // Must come before any names are built: it lengthens the lists in the JSON that ports(),
    // vector() and port_units() then compare with the block's widths.
    d.take_extra_states(num_states);

    BlockSignalNames names;
    names.outputs = d.ports("outputs", output_widths, "y", "output port");
    if (!input_widths.empty()) names.inputs = d.ports("inputs", input_widths, "u", "input port");
    names.states = d.vector("states", d.find("states"), num_states, "x", "the state list");
    names.disc_states =
        d.vector("disc_states", d.find("disc_states"), num_disc_states, "xd", "the discrete-state list");

    // Three sources in order of preference: the listed derivatives, names formed from the listed
    // states, generic names.
    const nlohmann::json* derivatives = d.find("derivatives");
    if (derivatives != nullptr && !derivatives->is_null()) {
        names.derivatives = d.vector("derivatives", derivatives, num_states, "dxdt", "the derivative list");
    } else if (d.find("states") != nullptr && !d.find("states")->is_null()) {
        // Every state name starts with this prefix, so cutting it off gives the state's own name:
        // "cond.L1" becomes "L1" and then "cond.dL1dt".
        const std::string prefix = block_name + ".";
        for (const std::string& state : names.states)
            names.derivatives.push_back(prefix + "d" + state.substr(prefix.size()) + "dt");
    } else {
        names.derivatives = d.vector("derivatives", nullptr, num_states, "dxdt", "");
    }

    names.description_file = description_path(plugin_file);
    names.output_units = d.port_units("outputs", output_widths);
    names.input_units = d.port_units("inputs", input_widths);
    if (const nlohmann::json* diffs = d.find("differences"); diffs != nullptr) {
        if (!diffs->is_array()) d.fail("\"differences\" must be a list of signal names");
        for (const auto& n : *diffs) {
            if (!n.is_string()) d.fail("\"differences\" must be a list of signal names");
            names.differences.push_back(block_name + "." + n.get<std::string>());
        }
    }
    if (const nlohmann::json* mode = d.find("mode"); mode != nullptr) {
        if (!mode->is_string()) d.fail("\"mode\" must name an output element");
        // Looked up among the outputs only. The 0.0 stored below is just a filler, as a mode has
        // no sentinel value.
        const auto [port, element] = d.output_element(names, mode->get<std::string>(), "\"mode\"");
        names.mode = {port, element, 0.0, "mode"};
        names.has_mode = true;
    }
    if (const nlohmann::json* sentinels = d.find("sentinels"); sentinels != nullptr) {
        if (!sentinels->is_array()) d.fail("\"sentinels\" must be a list of {\"signal\", \"value\", \"meaning\"}");
        for (const auto& s : *sentinels) {
            const std::string what = "a sentinel";
            if (!s.is_object()) d.fail("\"sentinels\" must be a list of {\"signal\", \"value\", \"meaning\"}");
            for (const auto& [k, v] : s.items())
                if (k != "signal" && k != "value" && k != "meaning") d.fail("a sentinel has an unknown key \"" + k + "\"");
            const auto [port, element] = d.output_element(names, d.text(s, "signal", what), "a sentinel");
            auto value = s.find("value");
            if (value == s.end() || !value->is_number()) d.fail("a sentinel needs a number \"value\"");
            // Unlike an energy flow's, a sentinel's meaning is required: text() fails without it.
            names.sentinels.push_back({port, element, value->get<double>(), d.text(s, "meaning", what)});
        }
    }

    read_capabilities(d, &names);
    read_energy_flows(d, &names);
    read_streams(d, &names);
    // Empty input_widths means the caller did not give the inputs, not that the block has none, so
    // -1 turns off the check of input numbers against a count.
    d.feedthrough(names, output_widths.size(),
                  input_widths.empty() ? -1 : static_cast<long long>(input_widths.size()));

    // Each vector is checked against its own length, the derivatives against the number of states.
    // The results also decide which vectors the check below leaves out.
    names.states_on_output = d.carrier_port("states_on_output", output_widths, num_states);
    names.derivatives_on_output = d.carrier_port("derivatives_on_output", output_widths, num_states);
    names.disc_states_on_output = d.carrier_port("disc_states_on_output", output_widths, num_disc_states);

    // Every name a logger may write must be unique, or results columns could not be told apart.
    std::set<std::string> seen;
    // insert() reports false for a name already seen. The message drops the block name and its
    // dot, so "cond.L1" is shown as "L1", the way the file spells it.
    auto check = [&](const std::vector<std::string>& list) {
        for (const std::string& name : list)
            if (!seen.insert(name).second)
                d.fail("the name \"" + name.substr(block_name.size() + 1) + "\" appears twice");
    };
    for (const auto& port : names.outputs) check(port);
    // A vector carried by an output port is skipped, since that port may well list the very same
    // names and would clash with it. The conditions for both kinds of states match those in
    // logged_signal_names, so a change to one belongs in the other too.
    if (names.states_on_output < 0) check(names.states);
    if (names.derivatives_on_output < 0) check(names.derivatives);
    if (names.disc_states_on_output < 0) check(names.disc_states);
    // Inputs are compared among themselves only and may repeat an output's name.
    seen.clear();
    for (const auto& port : names.inputs) check(port);
    return names;
}

// Where nothing more exact is known the answer is true, the cautious side: a dependency too many
// can only restrict the order of blocks, one too few could let stale inputs be used. With [[0, 1],
// []], port 0 depends on input 1 and port 1 on none.
bool BlockSignalNames::output_depends_on(int port, int input) const {
    if (!has_feedthrough) return true;
    if (port < 0 || port >= static_cast<int>(feedthrough.size())) return true;
    if (feedthrough_all[static_cast<std::size_t>(port)]) return true;
    const auto& inputs = feedthrough[static_cast<std::size_t>(port)];
    return std::find(inputs.begin(), inputs.end(), input) != inputs.end();
}

// With outputs {"cond.h_out"} and {"cond.L1", "cond.L2"} and states_on_output 1, the result is
// those three names. With -1 the names in `states` follow them. The discrete states have a flag of
// their own and are decided separately.
std::vector<std::string> logged_signal_names(const BlockSignalNames& names) {
    std::vector<std::string> logged;
    for (const auto& port : names.outputs) logged.insert(logged.end(), port.begin(), port.end());
    if (names.states_on_output < 0) logged.insert(logged.end(), names.states.begin(), names.states.end());
    if (names.disc_states_on_output < 0)
        logged.insert(logged.end(), names.disc_states.begin(), names.disc_states.end());
    return logged;
}

}  // namespace refsim
