// The snapshot of a model at t = 0 as JSON.

#include "eval.hpp"

#include <cmath>

#include "refsim/model.hpp"

namespace refsim {

namespace {

// JSON has no literal for NaN or infinity, and nlohmann's dump would turn both into null, so they
// become strings. The NaN test comes first because x > 0 is false for NaN too.
Json value(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return x;
}

// With n = 0 the loop never touches `x`, so a block without states gives an empty list.
Json values(const double* x, int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(value(x[i]));
    return a;
}

// Copies the numbers out of the blocks into a JSON value, so the snapshot stays as it was when the
// blocks later step or are terminated.
Json snapshot(const Diagram& d, double t) {
    Json blocks = Json::object();
    for (const DiagramBlock& b : d.blocks()) {
        const host::BlockInstance& bi = *b.block;
        Json outputs = Json::array();
        for (int p = 0; p < bi.num_output_ports(); ++p) outputs.push_back(values(bi.output(p), bi.output_width(p)));
        Json entry = Json::object();
        entry["outputs"] = outputs;
        entry["continuous_states"] = values(bi.cont_states(), bi.num_cont_states());
        entry["derivatives"] = values(bi.derivative_vector(), bi.num_cont_states());
        entry["discrete_states"] = values(bi.disc_states(), bi.num_disc_states());
        blocks[b.name] = entry;
    }
    Json s = Json::object();
    s["time"] = t;
    s["blocks"] = blocks;
    return s;
}

// Indented like dump(2), but a list of plain values stays on one line.
void write(const Json& j, int indent, std::string& out) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
    if (j.is_object()) {
        if (j.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& [key, v] : j.items()) {
            if (!first) out += ",\n";
            first = false;
            // Going through Json(key).dump() quotes and escapes the name, so a block name with a
            // quote or backslash still gives valid JSON.
            out += inner + Json(key).dump() + ": ";
            write(v, indent + 2, out);
        }
        out += "\n" + pad + "}";
    } else if (j.is_array()) {
        // One nested array or object is enough to break the list over several lines. An empty list
        // counts as flat and gives "[]".
        bool flat = true;
        for (const Json& e : j) flat = flat && !e.is_structured();
        if (flat) {
            out += "[";
            for (std::size_t i = 0; i < j.size(); ++i) out += (i ? ", " : "") + j[i].dump();
            out += "]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < j.size(); ++i) {
            out += inner;
            write(j[i], indent + 2, out);
            out += i + 1 < j.size() ? ",\n" : "\n";
        }
        out += pad + "]";
    } else {
        out += j.dump();
    }
}

}  // namespace

// look_at_start hands the diagram to the callback. The first call fills `result`, and a later one
// nests its snapshot inside under "after_update". The text is made after look_at_start has
// returned, from the copied numbers alone.
std::string evaluate_model(Simulation& sim, bool with_update) {
    Json result;
    bool first = true;
    sim.look_at_start(with_update, [&](const Diagram& d) {
        if (first)
            result = snapshot(d, 0.0);
        else
            result["after_update"] = snapshot(d, 0.0);
        first = false;
    });
    std::string text;
    write(result, 0, text);
    return text + "\n";
}

// Wraps the diagram in a Simulation with default run settings, which lives just for this call.
std::string evaluate_model(Diagram& diagram, bool with_update) {
    Simulation sim(diagram, RunSettings{});
    return evaluate_model(sim, with_update);
}

}  // namespace refsim
