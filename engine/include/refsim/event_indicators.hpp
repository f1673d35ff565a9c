// Event indicators: the switching conditions of a block as functions of its signals whose sign change
// marks the switch, so that a solver outside the engine (a Model Exchange importer) can locate a mode
// switch inside its step as the engine's own search does.
//
// Declaration, key "event_indicators" of "<Type>.ports.json":
//   "event_indicators": [
//     {"mode": 1, "indicator": "L3 - Lmin", "meaning": "the subcooled zone closes (three zones to two)"},
//     {"mode": 2, "indicator": "L2 * (gamma_full - gamma) - Lmin_gamma", "meaning": "..."}]
// An indicator is an arithmetic expression (+ - * /, unary minus, parentheses, numbers) of the block's
// output and input element names as its port description gives them and of its numeric dialog fields
// ("Lmin", or qualified as the model's parameters are, "Param_sim.Lmin").  It is active while the block's
// mode element (the description's "mode") equals "mode"; without "mode" it is always active.  An
// inactive indicator reads +1, so that it never crosses zero; the importer sees the jump at the event
// that switched the mode, where it takes new indicator values anyway.  The update of the block decides
// the switch: an indicator only says where to look, and a crossing the update does not act on changes
// nothing.
//
//   EventIndicators z(sim.diagram(), model);    // after the diagram is wired; names resolved once
//   ... after the outputs at (t, x):  z.evaluate(values);   // z.size() values, allocates nothing
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "refsim/diagram.hpp"
#include "refsim/model.hpp"

namespace refsim {

struct EventIndicatorInfo {
    std::string block;      // "cond"
    std::string indicator;  // "L3 - Lmin"
    std::string meaning;
    double mode = 0.0;
    bool has_mode = false;
};

class EventIndicators {
public:
    EventIndicators() = default;
    // Reads the "event_indicators" of every plug-in block that declares them, in model order.  Throws
    // std::runtime_error naming the block, the description and what is wrong (an unknown name, a
    // malformed expression, "mode" without the description's mode element).
    EventIndicators(const Diagram& diagram, const Model& model);

    std::size_t size() const { return indicators_.size(); }
    const std::vector<EventIndicatorInfo>& info() const { return info_; }
    // The indicators from the signals as they are now (after the blocks' outputs).
    void evaluate(double* z) const;

private:
    // An expression in postfix order: push a value (a signal or a constant) or combine the top two.
    struct Step {
        char op = 0;  // 0: push; '+', '-', '*', '/'; 'n': negate the top
        const double* value = nullptr;
        double constant = 0.0;
    };
    struct Indicator {
        std::vector<Step> steps;
        const double* mode = nullptr;  // null: always active
        double active_mode = 0.0;
    };
    std::vector<Indicator> indicators_;
    std::vector<EventIndicatorInfo> info_;
    mutable std::vector<double> stack_;
};

}  // namespace refsim
