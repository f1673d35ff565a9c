// MATLAB variable names of logged signals.
#include "mat_file.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

namespace refsim {

namespace {

constexpr std::array<std::string_view, 20> kMatlabKeywords = {
    "break",  "case",     "catch",    "classdef", "continue", "else",   "elseif", "end",       "for",    "function",
    "global", "otherwise", "parfor",  "persistent", "return", "spmd",   "switch", "try",       "while",  "if"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_identifier_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Applies the replacing, prefixing and cutting rules; uniqueness is left to the caller. "a..b["
// becomes "a_b_" in the loop and "a_b" after it.
std::string identifier_stem(const std::string& name) {
    std::string out;
    bool replaced_last = false;
    for (char c : name) {
        if (is_identifier_char(c)) {
            out += c;
            replaced_last = false;
        } else if (!replaced_last) {
            out += '_';
            replaced_last = true;
        }
    }
    // Drops only an underscore that stands for replaced characters: "a[" gives "a", but "a_" keeps
    // its own.
    if (replaced_last) out.pop_back();
    const bool keyword = std::find(kMatlabKeywords.begin(), kMatlabKeywords.end(), out) != kMatlabKeywords.end();
    // The empty test must come before out[0] is read. "[]" gives "x", "3d" gives "x3d" and "end"
    // gives "xend".
    if (out.empty() || !is_ascii_letter(out[0]) || keyword) out.insert(out.begin(), 'x');
    if (out.size() > kMatlabNameMax) out.resize(kMatlabNameMax);
    return out;
}

}  // namespace

std::vector<std::string> matlab_variable_names(const std::vector<std::string>& signal_names) {
    // Seeded with the file's own variables, so a signal called "time" becomes "time_2".
    std::set<std::string> used = {"time", "signal_names"};
    std::vector<std::string> names;
    names.reserve(signal_names.size());
    for (const std::string& signal : signal_names) {
        const std::string stem = identifier_stem(signal);
        std::string name = stem;
        for (int k = 2; used.count(name); ++k) {
            const std::string suffix = "_" + std::to_string(k);
            // Built from the stem each round, so suffixes do not pile up; a 63-character stem
            // keeps 61 before "_2".
            name = stem.substr(0, kMatlabNameMax - suffix.size()) + suffix;
        }
        // Suffixed names count as taken too: signals "a", "a", "a_2" give "a", "a_2", "a_2_2".
        used.insert(name);
        names.push_back(name);
    }
    return names;
}
}  // namespace refsim
