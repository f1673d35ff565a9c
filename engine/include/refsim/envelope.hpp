// The operating-envelope watch: conditions on a block's signals that mean the block runs outside the
// range its equations hold for, declared beside the plug-in in its port description and counted during
// a run like the failure sentinels.
//
// Declaration, key "envelope" of "<Type>.ports.json":
//   "envelope": [{"when": "Q1_ref < 0", "meaning": "refrigerant inlet not superheated"},
//                {"when": "L1_used < 0 and L1_used != -1 or L1_used > 1", "meaning": "..."},
//                {"when": "P_out > P_in", "meaning": "outlet pressure above the inlet pressure"}]
// A condition is comparisons joined by `and` and `or` (`and` binds tighter; no parentheses).  A
// comparison is `A op B` with op one of < <= > >= == != and A, B a number (-1, 0.5, 1e5) or one of the
// block's own output or input element names as its port description gives them ("Q1_ref", "P_in"), or a
// sum or difference of up to four of them ("Q1_ref + Q2_ref < 0", "m_in + m_out == 0"); at least one
// side holds a name.  Comparisons follow IEEE rules: a value that is not a number makes every
// comparison false except `!=`.
//
// A condition may carry a tolerance, for comparisons whose two sides are equal in exact arithmetic and
// differ by rounding (an outlet pressure that equals the inlet pressure but for the last bits):
//   {"when": "P_out > P_in", "meaning": "...", "tolerance": {"relative": 1e-9, "absolute": 1e-3}}
// Each comparison of the condition then holds only beyond tol = absolute + relative * max(|A|, |B|):
// A > B when A > B + tol, A < B when A < B - tol (>= and <= the same), A == B when |A - B| <= tol,
// A != B when |A - B| > tol.  Both are optional, 0 by default, finite and not negative.  The names are resolved once, when the watch is set up, to where the
// values live; check() then reads them directly and allocates nothing.
//
// A condition with "note_only": true is counted and noted like the others but never stops a strict run
// and never explains a failure: it marks where the block's equations take a simplification worth
// knowing about rather than a range they do not hold for.
//
//   EnvelopeWatch envelope(diagram);          // after the diagram is wired
//   ... at every major step, after the outputs:  if (envelope.check(t) && strict) stop with
//                                                envelope.first_violation()->message();
//   for (const std::string& note : envelope.notes()) summary.push_back(note);
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace refsim {

class Diagram;

// Where the value of a block's signal lives, by the signal's own name ("Q1_ref"); null when the block
// has no such signal.
using SignalLookup = std::function<const double*(std::string_view name)>;

// A condition that held, with how often and since when.
struct EnvelopeViolation {
    std::string block;    // "cond"
    std::string when;     // "Q1_ref < 0"
    std::string meaning;  // "refrigerant inlet not superheated"
    long steps = 0;       // major steps at which it held
    double first_time = 0.0;
    bool note_only = false;  // a note: it does not stop a strict run

    // "cond: refrigerant inlet not superheated (Q1_ref < 0) at t = 3.5"
    std::string message() const;
    // "cond: refrigerant inlet not superheated (Q1_ref < 0) at 12 steps, first at t = 3.5"
    std::string note() const;
};

// The conditions of one block.
class BlockEnvelope {
public:
    // Parses `conditions` (the "envelope" list) of block `block`.  `where` starts every message ("signal
    // description Condenser.ports.json"); a malformed list or condition, or an unknown name, throws
    // std::runtime_error naming the condition and what is wrong.
    // `is_input` tells which names are the block's inputs (none when empty).
    BlockEnvelope(std::string block, const nlohmann::json& conditions, const SignalLookup& lookup,
                  const std::string& where, const std::function<bool(std::string_view)>& is_input = {});

    // Counts every condition that holds now; returns whether any holds.  Allocates nothing.
    bool check(double t);

    const std::string& block() const { return block_; }
    std::size_t size() const { return conditions_.size(); }
    // The conditions that held at least once, in declaration order.
    std::vector<EnvelopeViolation> violations() const;
    // The first condition that may stop a run, in declaration order, that explains a value that is not
    // finite now: one on the block's inputs alone that holds now, or one that held at the latest check
    // (whose values were all finite).  Not counted.
    std::optional<EnvelopeViolation> holding_now(double t) const;

    // The counters (steps and first time of every condition), for snapshots.
    std::size_t state_size() const { return 2 * conditions_.size(); }
    void save_state(double* out) const;
    void load_state(const double* in);

private:
    enum class Op { lt, le, gt, ge, eq, ne };
    struct Term {
        const double* value = nullptr;  // a signal, or null for the constant
        double constant = 0.0;
        bool minus = false;
        double get() const { return value != nullptr ? *value : constant; }
    };
    static constexpr int kMaxTerms = 4;
    // A side of a comparison: one term, or a sum of up to kMaxTerms ("Q1_ref + Q2_ref", "m_in - 0.1").
    struct Operand {
        Term terms[kMaxTerms];
        int count = 0;
        bool watches() const {
            for (int k = 0; k < count; ++k)
                if (terms[k].value != nullptr) return true;
            return false;
        }
        double get() const {
            double sum = terms[0].get();
            for (int k = 1; k < count; ++k) sum = terms[k].minus ? sum - terms[k].get() : sum + terms[k].get();
            return sum;
        }
    };
    struct Comparison {
        Operand lhs, rhs;
        Op op = Op::lt;
        // Within the tolerance a comparison of two values counts as equality: a < b holds when
        // a < b - tol, a == b when |a - b| <= tol, with tol = absolute + relative * max(|a|, |b|).
        bool holds(double relative, double absolute) const;
    };
    struct Condition {
        std::string when, meaning;
        std::vector<std::vector<Comparison>> any_of;  // or of ands
        double relative = 0.0, absolute = 0.0;        // its tolerance
        bool note_only = false;
        bool on_inputs = true;   // every name of it is an input of the block
        bool held_last = false;  // it held at the latest check
        long steps = 0;
        double first_time = 0.0;
        bool holds() const;
    };
    static void read_tolerance(const nlohmann::json& c, const std::string& at, Condition* cond);
    static std::vector<std::vector<Comparison>> parse(const std::string& when, const SignalLookup& lookup,
                                                      const std::string& where);

    std::string block_;
    std::vector<Condition> conditions_;
};

// The envelopes of every plug-in block of a diagram that declares one, in model order.
class EnvelopeWatch {
public:
    EnvelopeWatch() = default;
    // Reads the "envelope" key of each plug-in block's port description and resolves its names against
    // the block's outputs and (wired) inputs; call after the diagram is constructed.  Throws
    // std::runtime_error naming the block and the description on a bad declaration.
    explicit EnvelopeWatch(const Diagram& diagram);
    void add(BlockEnvelope envelope) { blocks_.push_back(std::move(envelope)); }

    // Counts every condition that holds at t (call once per major step, after the outputs); returns
    // whether any holds.  Allocates nothing.
    bool check(double t);
    bool empty() const { return blocks_.empty(); }

    // Every condition that held, block by block in model order.
    std::vector<EnvelopeViolation> violations() const;
    // One line per condition that held, for the run summary.
    std::vector<std::string> notes() const;
    // The condition that held first (the earliest first time; at equal times the first block in model
    // order and the first condition in its declaration), for a run that stops at the first violation;
    // conditions that are notes only are left out.
    std::optional<EnvelopeViolation> first_violation() const;
    // The first condition (block by block in model order) that explains a non-finite value that stops
    // the run (a zero flow behind it, a liquid inlet at the step before), as BlockEnvelope::holding_now.
    std::optional<EnvelopeViolation> holding_now(double t) const;

    std::size_t state_size() const;
    void save_state(double* out) const;
    void load_state(const double* in);

private:
    std::vector<BlockEnvelope> blocks_;
};

}  // namespace refsim
