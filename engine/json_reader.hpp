// Reading JSON as model files need it: with line and column in errors, no repeated keys, and the limits
// of refsim/limits.hpp on nesting and strings; and the small reader of typed fields of the model file.
#pragma once

#include <set>
#include <string>

#include "refsim/model.hpp"

namespace refsim {

inline bool is_comment_key(const std::string& key) { return !key.empty() && key[0] == '_'; }
inline std::string in_quotes(const std::string& s) { return quoted(s); }

// "an object", "a list", "a string", "true/false", "null", "a number".
const char* kind_of(const Json& j);

// The text of a model file as a JSON value; throws ModelError starting with `where` ("file:") and the
// line and column of a syntax error.
Json parse_json(const std::string& text, const std::string& where);

class Reader {
public:
    explicit Reader(std::string where) : where_(std::move(where)) {}

    [[noreturn]] void fail(const std::string& what) const { throw ModelError(where_ + what); }

    // Refuses keys outside `allowed` (comments "_..." are fine).
    void check_keys(const Json& object, const std::set<std::string>& allowed, const std::string& context) const {
        for (const auto& [key, value] : object.items()) {
            (void)value;
            if (allowed.count(key) || is_comment_key(key)) continue;
            std::string list;
            for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
            fail("unknown field " + in_quotes(key) + " in " + context + " (expected " + list + ")");
        }
    }

    double number(const Json& object, const char* key, const std::string& context) const {
        const Json& v = object.at(key);
        if (!v.is_number()) fail(context + " field " + in_quotes(key) + " must be a number, not " + kind_of(v));
        const double x = v.get<double>();
        if (!std::isfinite(x)) fail(context + " field " + in_quotes(key) + " must be finite");
        return x;
    }

    std::string text(const Json& object, const char* key, const std::string& context) const {
        const Json& v = object.at(key);
        if (!v.is_string()) fail(context + " field " + in_quotes(key) + " must be a string, not " + kind_of(v));
        return v.get<std::string>();
    }

private:
    std::string where_;
};

}  // namespace refsim
