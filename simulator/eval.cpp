// The snapshot of a model at t = 0 as JSON.

#include "eval.hpp"

#include <cmath>

#include "model.hpp"

namespace refsim {

namespace {

// JSON has no literal for non-finite numbers, so they become strings: minus infinity gives "-inf",
// while 1.5 stays a number.
Json value(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return x;
}

// With n = 0, x is never read and the result is [], so a block without states keeps its keys.
Json values(const double* x, int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(value(x[i]));
    return a;
}

// Copies what the blocks hold now and computes nothing; t is only the label written as "time".
Json snapshot(Diagram& d, double t) {
    Json blocks = Json::object();
    for (DiagramBlock& b : d.blocks()) {
        host::BlockInstance& bi = *b.block;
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

}  // namespace

// Evaluates once without integrating; an exception yields no partial JSON.
std::string evaluate_model(Diagram& d, bool with_update) {
    const double t = 0.0;
    try {
        d.initialize();
        d.clock().major_step = true;
        d.clock().major_time = t;
        d.outputs(t);
        d.derivatives(t);
        Json result = snapshot(d, t);
        if (with_update) {
            d.update(t);
            // No outputs() or derivatives() call comes between update() and this second snapshot.
            result["after_update"] = snapshot(d, t);
        }
        // The snapshots are already copies, so ending the blocks here cannot change them.
        d.terminate();
        return result.dump(2) + "\n";
    } catch (...) {
        try {
            d.terminate();
        } catch (...) {
            // The first error is the one to report.
        }
        // The inner handler has finished, so this rethrows the exception caught first.
        throw;
    }
}

}  // namespace refsim
