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

namespace refsim {

namespace {

class Description {
public:
    Description(std::filesystem::path file, std::string block) : file_(std::move(file)), block_(std::move(block)) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("signal description " + file_.string() + ": " + what);
    }

    void load() {
        std::ifstream in(file_);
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
        static const std::set<std::string> known = {"outputs", "inputs", "states", "derivatives", "disc_states",
                                                    "states_on_output", "derivatives_on_output",
                                                    "disc_states_on_output"};
        for (const auto& [key, value] : json_.items())
            if (!known.count(key)) fail("unknown key \"" + key + "\"");
    }

    // Names of a vector of `width` elements under `key`; generic "<block>.<prefix>[<i>]" when not described.
    std::vector<std::string> vector(const char* key, const nlohmann::json* entry, int width,
                                    const std::string& generic, const std::string& what) const {
        std::vector<std::string> names;
        if (entry == nullptr || entry->is_null()) {
            for (int i = 0; i < width; ++i) names.push_back(block_ + "." + generic + "[" + std::to_string(i) + "]");
            return names;
        }
        if (!entry->is_array()) fail(std::string("\"") + key + "\": " + what + " must be a list of names");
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

    const nlohmann::json* find(const char* key) const {
        if (!present_) return nullptr;
        auto it = json_.find(key);
        return it == json_.end() ? nullptr : &*it;
    }

    std::vector<std::vector<std::string>> ports(const char* key, const std::vector<int>& widths,
                                                const char* generic_letter, const char* what) const {
        const nlohmann::json* list = find(key);
        if (list != nullptr && !list->is_array()) fail(std::string("\"") + key + "\" must be a list of ports");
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

    int carrier_port(const char* key, const std::vector<int>& output_widths, int width) const {
        const nlohmann::json* entry = find(key);
        if (entry == nullptr || entry->is_null()) return -1;
        if (!entry->is_number_integer()) fail(std::string("\"") + key + "\" must be an output port number");
        const long long port = entry->get<long long>();
        if (port < 0 || port >= static_cast<long long>(output_widths.size()))
            fail(std::string("\"") + key + "\" names output port " + std::to_string(port) + ", which the block lacks");
        if (output_widths[static_cast<std::size_t>(port)] != width)
            fail(std::string("\"") + key + "\": output port " + std::to_string(port) + " has width " +
                 std::to_string(output_widths[static_cast<std::size_t>(port)]) + ", not " + std::to_string(width));
        return static_cast<int>(port);
    }

private:
    std::filesystem::path file_;
    std::string block_;
    bool present_ = false;
    nlohmann::json json_;
};

}  // namespace

BlockSignalNames describe_block_signals(const std::filesystem::path& plugin_file, const std::string& block_name,
                                        const std::vector<int>& output_widths, int num_states, int num_disc_states,
                                        const std::vector<int>& input_widths) {
    std::filesystem::path file = plugin_file.parent_path() / (plugin_file.stem().string() + ".ports.json");
    Description d(file, block_name);
    d.load();

    BlockSignalNames names;
    names.outputs = d.ports("outputs", output_widths, "y", "output port");
    if (!input_widths.empty()) names.inputs = d.ports("inputs", input_widths, "u", "input port");
    names.states = d.vector("states", d.find("states"), num_states, "x", "the state list");
    names.disc_states =
        d.vector("disc_states", d.find("disc_states"), num_disc_states, "xd", "the discrete-state list");

    const nlohmann::json* derivatives = d.find("derivatives");
    if (derivatives != nullptr && !derivatives->is_null()) {
        names.derivatives = d.vector("derivatives", derivatives, num_states, "dxdt", "the derivative list");
    } else if (d.find("states") != nullptr && !d.find("states")->is_null()) {
        const std::string prefix = block_name + ".";
        for (const std::string& state : names.states)
            names.derivatives.push_back(prefix + "d" + state.substr(prefix.size()) + "dt");
    } else {
        names.derivatives = d.vector("derivatives", nullptr, num_states, "dxdt", "");
    }

    names.states_on_output = d.carrier_port("states_on_output", output_widths, num_states);
    names.derivatives_on_output = d.carrier_port("derivatives_on_output", output_widths, num_states);
    names.disc_states_on_output = d.carrier_port("disc_states_on_output", output_widths, num_disc_states);

    // Every name a logger may write must be unique, or results columns could not be told apart.
    std::set<std::string> seen;
    auto check = [&](const std::vector<std::string>& list) {
        for (const std::string& name : list)
            if (!seen.insert(name).second)
                d.fail("the name \"" + name.substr(block_name.size() + 1) + "\" appears twice");
    };
    for (const auto& port : names.outputs) check(port);
    if (names.states_on_output < 0) check(names.states);
    if (names.derivatives_on_output < 0) check(names.derivatives);
    if (names.disc_states_on_output < 0) check(names.disc_states);
    seen.clear();
    for (const auto& port : names.inputs) check(port);
    return names;
}

std::vector<std::string> logged_signal_names(const BlockSignalNames& names) {
    std::vector<std::string> logged;
    for (const auto& port : names.outputs) logged.insert(logged.end(), port.begin(), port.end());
    if (names.states_on_output < 0) logged.insert(logged.end(), names.states.begin(), names.states.end());
    if (names.disc_states_on_output < 0)
        logged.insert(logged.end(), names.disc_states.begin(), names.disc_states.end());
    return logged;
}

}  // namespace refsim
