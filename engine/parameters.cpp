// A model's numeric parameters by name, found in the blocks' definitions as the model file gives them.

#include "refsim/parameters.hpp"

#include <cmath>
#include <map>

namespace refsim {

namespace {

// Where a parameter lives: the number inside a block's definition.
struct Place {
    std::string name;
    std::size_t block = 0;
    Json* value = nullptr;
};

// Keys of built-in blocks that are not values: structure and file names.
bool is_structural_key(const std::string& key) {
    return key == "type" || key == "width" || key == "file" || (!key.empty() && key[0] == '_');
}

// Numbers under `j`, named from `prefix`: a number as prefix, a list of numbers as prefix[k], an object's
// fields as prefix.field.
void collect(Json& j, const std::string& prefix, std::size_t block, std::vector<Place>* out) {
    if (j.is_number()) {
        out->push_back({prefix, block, &j});
    } else if (j.is_array()) {
        for (std::size_t k = 0; k < j.size(); ++k)
            if (j[k].is_number()) out->push_back({prefix + "[" + std::to_string(k) + "]", block, &j[k]});
    } else if (j.is_object()) {
        for (auto& [key, value] : j.items())
            if (key.empty() || key[0] != '_') collect(value, prefix + "." + key, block, out);
    }
}

std::vector<Place> places(Model& model) {
    std::vector<Place> all;
    for (std::size_t i = 0; i < model.blocks.size(); ++i) {
        BlockDefinition& b = model.blocks[i];
        if (b.builtin) {
            for (auto& [key, value] : b.definition.items())
                if (!is_structural_key(key)) collect(value, b.name + "." + key, i, &all);
            continue;
        }
        if (!b.definition.contains("parameters")) continue;
        Json& list = b.definition.at("parameters");
        // Fields of the structure parameters by their own names, unless two structures share one: then
        // by the parameter's position ("cond.p4.Lmin").
        std::map<std::string, int> seen;
        for (Json& p : list)
            if (p.is_object())
                for (auto& [key, value] : p.items()) (void)value, ++seen[key];
        for (std::size_t k = 0; k < list.size(); ++k) {
            Json& p = list[k];
            if (p.is_number()) {
                all.push_back({b.name + ".p" + std::to_string(k), i, &p});
                continue;
            }
            if (!p.is_object()) continue;
            for (auto& [key, value] : p.items()) {
                if (!key.empty() && key[0] == '_') continue;
                const std::string prefix = seen[key] > 1 ? b.name + ".p" + std::to_string(k) + "." + key : b.name + "." + key;
                collect(value, prefix, i, &all);
            }
        }
    }
    return all;
}

Place find(Model& model, std::string_view name) {
    for (const Place& p : places(model))
        if (p.name == name) return p;
    throw ModelError(model.where() + "no numeric parameter '" + std::string(name) + "'");
}

}  // namespace

std::vector<ParameterInfo> list_parameters(const Model& model) {
    std::vector<ParameterInfo> list;
    for (const Place& p : places(const_cast<Model&>(model)))
        list.push_back({p.name, model.blocks[p.block].name, p.value->get<double>()});
    return list;
}

double get_parameter(const Model& model, std::string_view name) {
    return find(const_cast<Model&>(model), name).value->get<double>();
}

void set_parameter(Model& model, std::string_view name, double value) {
    if (!std::isfinite(value)) throw ModelError(model.where() + "parameter '" + std::string(name) + "' must be finite");
    *find(model, name).value = value;
}

}  // namespace refsim
