/*
 * Turns the event indicator expressions in each plug-in block's signal description into short
 * postfix programs, and evaluates them on the block's live values. The constructor reads the JSON,
 * and the parser appends steps while it resolves names, so syntax errors and unknown names throw
 * there and not during a run. Signals are kept as pointers into the block's buffers, so the
 * diagram must outlive this object. Evaluation runs each program on one shared stack.
 */
#include "refsim/event_indicators.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "refsim/parameters.hpp"

namespace refsim {

namespace {

// Where a name of a block's indicator lives: an output or input element, or a dialog field's value.
class Names {
public:
    Names(const DiagramBlock& b, const Model& model, std::string where)
        : b_(b), model_(model), where_(std::move(where)) {}

    const double* signal(const std::string& local) const {
        const std::string full = b_.name + "." + local;
        const host::BlockInstance& bi = *b_.block;
        // Outputs are searched before inputs, so an output wins when both carry the same name. The
        // caller keeps the returned address and reads it again at every evaluation.
        for (std::size_t p = 0; p < b_.names.outputs.size(); ++p)
            for (std::size_t e = 0; e < b_.names.outputs[p].size(); ++e)
                if (b_.names.outputs[p][e] == full) return &bi.output(static_cast<int>(p))[e];
        for (std::size_t p = 0; p < b_.names.inputs.size(); ++p)
            for (std::size_t e = 0; e < b_.names.inputs[p].size(); ++e)
                if (b_.names.inputs[p][e] == full) return bi.input_source(static_cast<int>(p), static_cast<int>(e));
        return nullptr;
    }
    bool parameter(const std::string& local, double* value) const {
        // A failed lookup is an ordinary answer here: the exception becomes false, and the parser
        // then reports the name together with the expression.
        try {
            *value = get_parameter(model_, b_.name + "." + local);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    [[noreturn]] void fail(const std::string& indicator, const std::string& what) const {
        throw std::runtime_error(where_ + ": event indicator \"" + indicator + "\": " + what);
    }

private:
    const DiagramBlock& b_;
    const Model& model_;
    std::string where_;
};

// Recursive descent over  expr := term {(+|-) term};  term := factor {(*|/) factor};
// factor := number | name | ( expr ) | - factor.
template <class Step>
class Parser {
public:
    Parser(const std::string& text, const Names& names, std::vector<Step>* out) : s_(text), names_(names), out_(out) {}

    void parse() {
        expression();
        skip();
        if (pos_ != s_.size()) fail("unexpected '" + s_.substr(pos_, 1) + "'");
    }

private:
    // An operator is emitted after its right operand, which makes equal precedence group from the
    // left: "7 - 2 - 1" becomes 7 2 - 1 -, giving 4. Products bind tighter because term() consumes
    // them first: "10 - 3*2" becomes 10 3 2 * -, also 4.
    void expression() {
        term();
        for (skip(); pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'); skip()) {
            const char op = s_[pos_++];
            term();
            out_->push_back(Step{op, nullptr, 0.0});
        }
    }
    void term() {
        factor();
        for (skip(); pos_ < s_.size() && (s_[pos_] == '*' || s_[pos_] == '/'); skip()) {
            const char op = s_[pos_++];
            factor();
            out_->push_back(Step{op, nullptr, 0.0});
        }
    }
    void factor() {
        skip();
        if (pos_ >= s_.size()) fail("ends early");
        const char c = s_[pos_];
        if (c == '(') {
            ++pos_;
            expression();
            skip();
            if (pos_ >= s_.size() || s_[pos_] != ')') fail("a '(' is not closed");
            ++pos_;
        } else if (c == '-') {
            ++pos_;
            factor();
            // Negation has its own code 'n' because it takes one operand, while '-' takes two. As
            // factor() calls itself, the sign applies before any product, and "2--3" gives 5.
            out_->push_back(Step{'n', nullptr, 0.0});
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            const char* begin = s_.c_str() + pos_;
            char* end = nullptr;
            const double v = std::strtod(begin, &end);
            // strtod consumes nothing for a lone ".", and without this check pos_ would not
            // advance. For "2.5*x" it stops at '*' and pos_ moves by 3.
            if (end == begin) fail("a malformed number");
            pos_ += static_cast<std::size_t>(end - begin);
            out_->push_back(Step{0, nullptr, v});
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const std::size_t start = pos_;
            // Dots and brackets belong to a name, so an element such as "T[2]" is looked up as one
            // piece.
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' ||
                                        s_[pos_] == '.' || s_[pos_] == '[' || s_[pos_] == ']'))
                ++pos_;
            const std::string name = s_.substr(start, pos_ - start);
            double value = 0.0;
            // A signal takes precedence over a dialog field of the same name. The signal is stored
            // by address and stays live, whereas the field's value is copied once as a constant.
            if (const double* p = names_.signal(name)) out_->push_back(Step{0, p, 0.0});
            else if (names_.parameter(name, &value)) out_->push_back(Step{0, nullptr, value});
            else fail("'" + name + "' is neither a signal nor a numeric dialog field of the block");
        } else {
            fail("unexpected '" + std::string(1, c) + "'");
        }
    }
    void skip() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    [[noreturn]] void fail(const std::string& what) const { names_.fail(s_, what); }

    // A reference to the caller's text, which must stay in place until parse() returns; the
    // constructor moves it into info_ only afterwards.
    const std::string& s_;
    const Names& names_;
    std::vector<Step>* out_;
    std::size_t pos_ = 0;
};

nlohmann::json indicator_list(const DiagramBlock& b, const std::string& where) {
    std::ifstream in(b.names.description_file);
    if (!in) return nullptr;  // no description: no indicators
    nlohmann::json description;
    try {
        description = nlohmann::json::parse(in);
    } catch (const nlohmann::json::parse_error&) {
        throw std::runtime_error(where + ": not valid JSON");
    }
    // Null means the block has no indicators and is skipped, unlike a wrongly typed list, which
    // throws.
    if (!description.is_object() || !description.contains("event_indicators")) return nullptr;
    const nlohmann::json& list = description["event_indicators"];
    if (!list.is_array()) throw std::runtime_error(where + ": \"event_indicators\" must be a list");
    return list;
}

}  // namespace

EventIndicators::EventIndicators(const Diagram& diagram, const Model& model) {
    for (const DiagramBlock& b : diagram.blocks()) {
        if (b.builtin || b.plugin == nullptr) continue;
        const std::string where = "block '" + b.name + "': signal description " + b.names.description_file.string();
        const nlohmann::json list = indicator_list(b, where);
        if (list.is_null()) continue;
        const Names names(b, model, where);
        for (const nlohmann::json& e : list) {
            if (!e.is_object() || !e.contains("indicator") || !e["indicator"].is_string())
                throw std::runtime_error(where + ": every event indicator needs an \"indicator\" expression");
            EventIndicatorInfo info;
            info.block = b.name;
            info.indicator = e["indicator"].get<std::string>();
            info.meaning = e.value("meaning", "");
            Indicator ind;
            Parser<Step>(info.indicator, names, &ind.steps).parse();
            if (e.contains("mode")) {
                if (!e["mode"].is_number()) names.fail(info.indicator, "\"mode\" must be a number");
                if (!b.names.has_mode) names.fail(info.indicator, "\"mode\" needs the description's \"mode\" element");
                info.has_mode = true;
                info.mode = ind.active_mode = e["mode"].get<double>();
                ind.mode = &b.block->output(b.names.mode.port)[b.names.mode.element];
            }
            // Both vectors grow together, so info_[i] describes the value that evaluate() writes
            // to z[i].
            indicators_.push_back(std::move(ind));
            info_.push_back(std::move(info));
        }
    }
    // A step pushes at most one value, so the longest program bounds the stack depth and
    // evaluate() never has to reallocate.
    std::size_t depth = 0;
    for (const Indicator& ind : indicators_) depth = std::max(depth, ind.steps.size());
    stack_.reserve(depth);
}

// Writes one value per indicator, so z needs room for all of them. Calls on the same object must
// not overlap, since they share stack_.
void EventIndicators::evaluate(double* z) const {
    for (std::size_t i = 0; i < indicators_.size(); ++i) {
        const Indicator& ind = indicators_[i];
        // Outside its mode an indicator reads a constant 1.0, so it shows no sign change there:
        // with active_mode 2 and a current mode of 1, its steps are not run.
        if (ind.mode != nullptr && *ind.mode != ind.active_mode) {
            z[i] = 1.0;
            continue;
        }
        stack_.clear();
        for (const Step& s : ind.steps) {
            if (s.op == 0) {
                stack_.push_back(s.value != nullptr ? *s.value : s.constant);
            } else if (s.op == 'n') {
                stack_.back() = -stack_.back();
            } else {
                // The right operand was pushed last and comes off first; the result then
                // overwrites the left one in place. This order matters for '-' and '/'.
                const double b = stack_.back();
                stack_.pop_back();
                double& a = stack_.back();
                switch (s.op) {
                case '+': a += b; break;
                case '-': a -= b; break;
                case '*': a *= b; break;
                default: a /= b; break;
                }
            }
        }
        z[i] = stack_.back();
    }
}

}  // namespace refsim
