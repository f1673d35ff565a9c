// Operating-envelope conditions: parsed once against a block's signals, evaluated at every major step.
#include "refsim/envelope.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "refsim/diagram.hpp"
#include "refsim/run_summary.hpp"

namespace refsim {

namespace {

// The text is kept for error messages and, for numbers, to show whether a sign was written. An end
// token closes each list, so the parser can look at the current token without testing the length.
struct Token {
    enum Kind { name, number, op, end } kind = end;
    std::string text;
    double value = 0.0;
};

// Names, numbers (with an optional sign), comparison operators; `and` and `or` come out as names.
std::vector<Token> tokens_of(const std::string& s, const std::string& fail_prefix) {
    std::vector<Token> out;
    std::size_t i = 0;
    auto fail = [&](const std::string& what) { throw std::runtime_error(fail_prefix + what); };
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i + 1;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
            out.push_back({Token::name, s.substr(i, j - i), 0.0});
            i = j;
            continue;
        }
        // A sign directly before a digit or a point belongs to the number. So "a -1" and "a-1"
        // give a name and the number -1, while "a - 1" gives a name, an operator and the number 1.
        // The parser accepts both forms as a sum.
        const bool signed_number = (c == '-' || c == '+') && i + 1 < s.size() &&
                                   (std::isdigit(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '.');
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || signed_number) {
            // std::from_chars takes a leading minus but no plus, so a plus is stepped over. It
            // stays in the token's text, where the parser looks for it.
            const char* first = s.data() + i + (c == '+' ? 1 : 0);
            double v = 0.0;
            auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
            // A value too large for a double ends here too, as does a lone point.
            if (ec != std::errc()) fail("'" + s.substr(i, 12) + "' is not a number");
            const std::size_t j = static_cast<std::size_t>(ptr - s.data());
            out.push_back({Token::number, s.substr(i, j - i), v});
            i = j;
            continue;
        }
        if (c == '+' || c == '-') {  // a sum's operator (a sign before a digit is the number's own)
            out.push_back({Token::op, std::string(1, c), 0.0});
            ++i;
            continue;
        }
        if (c == '<' || c == '>' || c == '=' || c == '!') {
            std::string op(1, c);
            // Takes the longer operator where there is one, so "<=" does not split into "<" and
            // "=". A single "=" or "!" is refused with a hint.
            if (i + 1 < s.size() && s[i + 1] == '=') op += '=';
            if (op == "=" || op == "!") fail("unknown operator '" + op + "' (use ==, !=, <, <=, >, >=)");
            out.push_back({Token::op, op, 0.0});
            i += op.size();
            continue;
        }
        // fail throws, so a character that fits no rule ends the scan; otherwise the loop would
        // stay on it for ever.
        fail(std::string("unexpected character '") + c + "'");
    }
    out.push_back({Token::end, "", 0.0});
    return out;
}

}  // namespace

// ---- violations -------------------------------------------------------------------------------------------

std::string EnvelopeViolation::message() const {
    return block + ": " + meaning + " (" + when + ") at t = " + time_text(first_time);
}

// Unlike message(), which reports the first occurrence alone, this also tells at how many steps
// the condition held.
std::string EnvelopeViolation::note() const {
    return block + ": " + meaning + " (" + when + ") at " + std::to_string(steps) + " step" + (steps == 1 ? "" : "s") +
           ", first at t = " + time_text(first_time);
}

// ---- one block ---------------------------------------------------------------------------------------------

bool BlockEnvelope::Comparison::holds(double relative, double absolute) const {
    const double a = lhs.get(), b = rhs.get();
    // Without a tolerance the plain operators apply. A NaN on either side then makes each
    // comparison false except !=, which becomes true.
    if (relative == 0.0 && absolute == 0.0) {
        switch (op) {
            case Op::lt: return a < b;
            case Op::le: return a <= b;
            case Op::gt: return a > b;
            case Op::ge: return a >= b;
            case Op::eq: return a == b;
            case Op::ne: return a != b;
        }
        return false;
    }
    // The tolerance makes an ordering harder to meet and equality easier. With relative 0.01, a =
    // 100.5 and b = 100 the tolerance is 1.005: a > b would need more than 101.005 and is false,
    // while a == b holds.
    const double tol = absolute + relative * std::max(std::fabs(a), std::fabs(b));
    switch (op) {
        case Op::lt: return a < b - tol;
        case Op::le: return a <= b - tol;
        case Op::gt: return a > b + tol;
        case Op::ge: return a >= b + tol;
        // The extra a == b is for two equal infinities, whose difference is NaN and fails the
        // tolerance test.
        case Op::eq: return std::fabs(a - b) <= tol || a == b;
        case Op::ne: return !(std::fabs(a - b) <= tol || a == b);
    }
    return false;
}

// True when at least one clause has all its comparisons met. An empty clause would count as met,
// but parse puts at least one comparison into each.
bool BlockEnvelope::Condition::holds() const {
    for (const auto& clause : any_of) {
        bool all = true;
        for (const Comparison& c : clause)
            if (!c.holds(relative, absolute)) {
                all = false;
                break;
            }
        if (all) return true;
    }
    return false;
}

// Reads the text once into clauses joined by "or", each a list of comparisons joined by "and", so
// "and" binds tighter: "a > 1 and b < 2 or c == 0" becomes {a > 1, b < 2} and {c == 0}. There are
// no parentheses. Signal names are resolved to addresses here, so later evaluations need no text
// or name search.
std::vector<std::vector<BlockEnvelope::Comparison>> BlockEnvelope::parse(const std::string& when,
                                                                          const SignalLookup& lookup,
                                                                          const std::string& where) {
    const std::string prefix = where + "\"" + when + "\": ";
    const std::vector<Token> t = tokens_of(when, prefix);
    std::size_t i = 0;
    auto fail = [&](const std::string& what) -> void { throw std::runtime_error(prefix + what); };
    // The two words are reserved; a signal with such a name cannot be used in a condition.
    auto is_keyword = [](const Token& k) { return k.kind == Token::name && (k.text == "and" || k.text == "or"); };
    auto term = [&](Term* o) {
        const Token& k = t[i];
        if (k.kind == Token::number) {
            o->constant = k.value;
        } else if (k.kind == Token::name && !is_keyword(k)) {
            o->value = lookup(k.text);
            // An unknown name stops the parse, so a misspelt signal cannot turn into a condition
            // that is silently never met.
            if (o->value == nullptr) fail("the block has no output or input named \"" + k.text + "\"");
        } else {
            fail(k.kind == Token::end ? "a comparison is cut short" : "expected a number or a signal name before '" + k.text + "'");
        }
        ++i;
    };
    // Terms joined by + and -; a signed number right after a term ("m_in -1") is a term of the sum.
    auto operand = [&](Operand* o) {
        // Reads one side of a comparison: a first term, then more as long as an operator or a
        // signed number follows. "m_in - m_out -1" gives three terms, the last being the constant
        // -1. Any other token is left for the caller.
        term(&o->terms[o->count++]);
        for (;;) {
            const Token& k = t[i];
            const bool sum_op = k.kind == Token::op && (k.text == "+" || k.text == "-");
            const bool signed_number = k.kind == Token::number && (k.text[0] == '+' || k.text[0] == '-');
            if (!sum_op && !signed_number) return;
            // Checked before the next slot is taken, because the terms live in an array of fixed
            // size.
            if (o->count == kMaxTerms) fail("a side of a comparison sums at most " + std::to_string(kMaxTerms) + " terms");
            Term& next = o->terms[o->count++];
            if (sum_op) {
                next.minus = k.text == "-";
                ++i;
                term(&next);
            } else {
                next.constant = k.value;  // its sign is its own
                ++i;
            }
        }
    };
    std::vector<std::vector<Comparison>> any_of(1);
    for (;;) {
        Comparison c;
        operand(&c.lhs);
        const Token& op = t[i];
        if (op.kind != Token::op || op.text == "+" || op.text == "-") fail("expected a comparison (<, <=, >, >=, ==, !=) after '" + t[i - 1].text + "'");
        static const std::pair<const char*, Op> ops[] = {{"<", Op::lt}, {"<=", Op::le}, {">", Op::gt},
                                                         {">=", Op::ge}, {"==", Op::eq}, {"!=", Op::ne}};
        // The tokenizer lets no other comparison operators through, so one of the six entries
        // matches.
        for (const auto& [text, o] : ops)
            if (op.text == text) c.op = o;
        ++i;
        operand(&c.rhs);
        // Two constants would give the same answer at each step, so at least one side must contain
        // a signal.
        if (!c.lhs.watches() && !c.rhs.watches()) fail("a comparison of two numbers watches nothing");
        any_of.back().push_back(c);
        const Token& next = t[i];
        if (next.kind == Token::end) break;
        if (next.kind == Token::name && next.text == "and") {
            ++i;
        } else if (next.kind == Token::name && next.text == "or") {
            ++i;
            // "or" opens a new clause, and the comparisons that follow go into it until the next
            // "or".
            any_of.emplace_back();
        } else {
            fail("expected 'and', 'or' or the end after '" + t[i - 1].text + "'");
        }
    }
    return any_of;
}

// Without the key the condition keeps its default tolerances. Either member may be given alone; an
// unknown one is an error, so a typing mistake does not pass unnoticed.
void BlockEnvelope::read_tolerance(const nlohmann::json& c, const std::string& at, Condition* cond) {
    auto it = c.find("tolerance");
    if (it == c.end()) return;
    const std::string shape = "\"tolerance\" must be {\"relative\": r, \"absolute\": a} with finite numbers >= 0";
    if (!it->is_object()) throw std::runtime_error(at + shape);
    for (const auto& [key, value] : it->items()) {
        if (key != "relative" && key != "absolute") throw std::runtime_error(at + "\"tolerance\" has an unknown key \"" + key + "\"");
        // The type is tested first, because get<double>() throws its own exception for a value
        // that is not a number.
        if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0.0)
            throw std::runtime_error(at + shape);
        (key == "relative" ? cond->relative : cond->absolute) = value.get<double>();
    }
}

// Checks and parses all conditions at construction, so a faulty description stops the setup and
// not a running simulation. Errors are std::runtime_error and give the condition's position,
// counted from 0. Unknown keys are refused.
BlockEnvelope::BlockEnvelope(std::string block, const nlohmann::json& conditions, const SignalLookup& lookup,
                             const std::string& where, const std::function<bool(std::string_view)>& is_input)
    : block_(std::move(block)) {
    const std::string shape = "\"envelope\" must be a list of {\"when\": \"<condition>\", \"meaning\": \"<text>\"}";
    if (!conditions.is_array()) throw std::runtime_error(where + ": " + shape);
    for (std::size_t n = 0; n < conditions.size(); ++n) {
        const nlohmann::json& c = conditions[n];
        const std::string at = where + ": envelope condition " + std::to_string(n) + " ";
        if (!c.is_object()) throw std::runtime_error(where + ": " + shape);
        for (const auto& [key, value] : c.items())
            if (key != "when" && key != "meaning" && key != "tolerance" && key != "note_only")
                throw std::runtime_error(at + "has an unknown key \"" + key + "\"");
        auto text = [&](const char* key) {
            auto it = c.find(key);
            if (it == c.end() || !it->is_string() || it->get<std::string>().empty())
                throw std::runtime_error(at + "needs a text \"" + key + "\"");
            return it->get<std::string>();
        };
        Condition cond;
        cond.when = text("when");
        cond.meaning = text("meaning");
        bool on_inputs = true;
        // Wraps the lookup to learn what kind of signals the condition reads. on_inputs survives
        // only if each name is an input; a single output name clears it, and so does a missing
        // is_input function. As a comparison needs at least one signal, the flag is never left
        // true by default.
        const SignalLookup noting = [&](std::string_view name) {
            on_inputs = on_inputs && is_input && is_input(name);
            return lookup(name);
        };
        cond.any_of = parse(cond.when, noting, at);
        cond.on_inputs = on_inputs;
        read_tolerance(c, at, &cond);
        if (auto it = c.find("note_only"); it != c.end()) {
            if (!it->is_boolean()) throw std::runtime_error(at + "\"note_only\" must be true or false");
            cond.note_only = it->get<bool>();
        }
        conditions_.push_back(std::move(cond));
    }
}

// Evaluates all conditions without stopping at the first hit, since each keeps its own step count
// and first time. The result includes conditions marked note_only.
bool BlockEnvelope::check(double t) {
    bool any = false;
    for (Condition& c : conditions_) {
        // Kept for holding_now, which can be asked between two checks.
        c.held_last = c.holds();
        if (!c.held_last) continue;
        // The count rises at each step that meets the condition, but the time is recorded only
        // when it was still zero.
        if (c.steps++ == 0) c.first_time = t;
        any = true;
    }
    return any;
}

// Gives the first condition, in list order, that counts as a violation at this moment. The result
// of the last check is used, and conditions that read nothing but inputs are also evaluated
// afresh. Those marked note_only are passed over. The returned record has one step and the time t,
// not the accumulated history.
std::optional<EnvelopeViolation> BlockEnvelope::holding_now(double t) const {
    for (const Condition& c : conditions_)
        if (!c.note_only && (c.held_last || (c.on_inputs && c.holds()))) return EnvelopeViolation{block_, c.when, c.meaning, 1, t, false};
    return std::nullopt;
}

// Lists the conditions met at least once so far, in the order of the description, with their
// accumulated counts.
std::vector<EnvelopeViolation> BlockEnvelope::violations() const {
    std::vector<EnvelopeViolation> out;
    for (const Condition& c : conditions_)
        if (c.steps > 0) out.push_back({block_, c.when, c.meaning, c.steps, c.first_time, c.note_only});
    return out;
}

// Writes two doubles per condition, the step count and the first time, so three conditions fill
// six. A double holds the count exactly up to 2^53.
void BlockEnvelope::save_state(double* out) const {
    for (const Condition& c : conditions_) {
        *out++ = static_cast<double>(c.steps);
        *out++ = c.first_time;
    }
}

// Reads the pairs in the order save_state wrote them. The buffer must come from an envelope with
// the same conditions in the same order, as nothing in it identifies them.
void BlockEnvelope::load_state(const double* in) {
    for (Condition& c : conditions_) {
        c.steps = static_cast<long>(*in++);
        c.first_time = *in++;
    }
}

// ---- a diagram ---------------------------------------------------------------------------------------------

EnvelopeWatch::EnvelopeWatch(const Diagram& diagram) {
    for (const DiagramBlock& b : diagram.blocks()) {
        if (b.builtin || b.plugin == nullptr) continue;
        const std::filesystem::path& file = b.names.description_file;
        std::ifstream in(file);
        if (!in) continue;  // no description: no envelope
        const std::string where = "block '" + b.name + "': signal description " + file.string();
        nlohmann::json description;
        try {
            description = nlohmann::json::parse(in);
        } catch (const nlohmann::json::parse_error&) {
            throw std::runtime_error(where + ": not valid JSON");
        }
        // find is used only on an object; any other JSON value counts as having no envelope, and
        // so does an explicit null.
        auto it = description.is_object() ? description.find("envelope") : description.end();
        if (!description.is_object() || it == description.end() || it->is_null()) continue;

        const host::BlockInstance& bi = *b.block;
        const std::string prefix = b.name + ".";
        // Returns the address where the signal's current value can be read. For an input that is
        // the source driving it, so the diagram must be wired beforehand and must outlive this
        // watch. An unknown name gives null, which parse turns into an error.
        SignalLookup lookup = [&](std::string_view local) -> const double* {
            // A description uses local names, while the block's signals carry the block name in
            // front: "T_out" in block "Cond" is searched for as "Cond.T_out".
            const std::string full = prefix + std::string(local);
            const double* found = nullptr;
            int matches = 0;
            for (std::size_t p = 0; p < b.names.outputs.size(); ++p)
                for (std::size_t e = 0; e < b.names.outputs[p].size(); ++e)
                    if (b.names.outputs[p][e] == full) {
                        found = &bi.output(static_cast<int>(p))[e];
                        ++matches;
                    }
            for (std::size_t p = 0; p < b.names.inputs.size(); ++p)
                for (std::size_t e = 0; e < b.names.inputs[p].size(); ++e)
                    if (b.names.inputs[p][e] == full) {
                        found = bi.input_source(static_cast<int>(p), static_cast<int>(e));
                        ++matches;
                    }
            // An ambiguous name is refused, as the condition could otherwise watch the wrong one
            // of the two signals.
            if (matches > 1)
                throw std::runtime_error(where + ": \"" + std::string(local) + "\" names both an output and an input");
            return found;
        };
        auto is_input = [&](std::string_view local) {
            const std::string full = prefix + std::string(local);
            for (const auto& port : b.names.inputs)
                for (const std::string& name : port)
                    if (name == full) return true;
            return false;
        };
        // lookup and is_input refer to variables of this loop pass. That works because the
        // envelope calls them during construction and does not keep them.
        blocks_.emplace_back(b.name, *it, lookup, where, is_input);
    }
}

bool EnvelopeWatch::check(double t) {
    bool any = false;
    // The call stands left of || on purpose: the other way round, a hit in one block would skip
    // the later ones and their counts would be wrong.
    for (BlockEnvelope& b : blocks_) any = b.check(t) || any;
    return any;
}

std::vector<EnvelopeViolation> EnvelopeWatch::violations() const {
    std::vector<EnvelopeViolation> out;
    for (const BlockEnvelope& b : blocks_) {
        std::vector<EnvelopeViolation> v = b.violations();
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

std::vector<std::string> EnvelopeWatch::notes() const {
    std::vector<std::string> out;
    for (const EnvelopeViolation& v : violations()) out.push_back(v.note());
    return out;
}

// Picks the earliest first_time among the conditions not marked note_only. With equal times the
// one listed first wins, because the comparison is strict.
std::optional<EnvelopeViolation> EnvelopeWatch::first_violation() const {
    std::optional<EnvelopeViolation> first;
    for (const EnvelopeViolation& v : violations())
        if (!v.note_only && (!first || v.first_time < first->first_time)) first = v;
    return first;
}

// Stops at the first block with a current violation, in diagram order, without comparing blocks.
std::optional<EnvelopeViolation> EnvelopeWatch::holding_now(double t) const {
    for (const BlockEnvelope& b : blocks_)
        if (auto v = b.holding_now(t)) return v;
    return std::nullopt;
}

// The number of doubles that save_state writes and load_state reads; callers size their buffer by
// it.
std::size_t EnvelopeWatch::state_size() const {
    std::size_t n = 0;
    for (const BlockEnvelope& b : blocks_) n += b.state_size();
    return n;
}

// The blocks' states lie end to end, each advancing the pointer by its own state_size. load_state
// walks the same layout, so both need the same blocks in the same order.
void EnvelopeWatch::save_state(double* out) const {
    for (const BlockEnvelope& b : blocks_) {
        b.save_state(out);
        out += b.state_size();
    }
}

void EnvelopeWatch::load_state(const double* in) {
    for (BlockEnvelope& b : blocks_) {
        b.load_state(in);
        in += b.state_size();
    }
}

}  // namespace refsim
