// Fluid names checked against the property library when a block initialises: a name the library does
// not know ("Aire") would otherwise run to the end, every property of it a huge value, instead of
// stopping with a line naming the parameter, the name and the nearest fluids the library knows.
//
//   if (!check_fluid_parameter(fields, lib_handle, CPPtr, 2, "secondary-fluid name", secflux)) return;
//
// A name is known when the library's fluid list (get_global_param_string("FluidsList")) holds it, after
// any backend prefix ("HEOS::R134a", "BICUBIC&HEOS::R134a"); otherwise when the library answers a
// query that needs no state (the molar mass) for it, which covers aliases ("water"), mixtures and the
// other backends (INCOMP::MEG-20%).  A library without a fluid list (a scripted test library) is not
// asked: every name passes.  The refusal reads
//   "<block>: parameter 2 (secondary-fluid name) is 'Aire', a fluid the property library does not know;
//    nearest known fluids: Air, Argon, Neon"
// Header-only; for the initialisation only (it allocates).
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "dialog_fields.hpp"
#include "property_library.hpp"

namespace fluid_names_detail {

using GlobalParamString = long (*)(const char* param, char* output, int n);

// Reads and so clears the library's last error, so that a refused probe is not counted as a property
// error of the run.
inline void clear_library_error(GlobalParamString read) {
    char discard[2048];
    read("errstring", discard, sizeof discard);
}

// The library's fluid list, or an empty list when it has none.
inline std::vector<std::string> fluid_list(GlobalParamString read) {
    std::vector<char> buffer(1 << 16);
    if (read("FluidsList", buffer.data(), static_cast<int>(buffer.size())) != 1) {
        clear_library_error(read);
        return {};
    }
    buffer.back() = '\0';
    std::vector<std::string> names;
    std::string name;
    for (const char* p = buffer.data();; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!name.empty()) names.push_back(name);
            name.clear();
            if (*p == '\0') break;
        } else {
            name += *p;
        }
    }
    return names;
}

inline std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Edit distance between two names, letters compared without case.
inline std::size_t distance(const std::string& a, const std::string& b) {
    const std::string x = lower(a), y = lower(b);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// Up to `count` names of `list` nearest to `name`, nearest first.
inline std::string nearest(const std::string& name, const std::vector<std::string>& list, std::size_t count) {
    // Nearest by edit distance; of names as near, first those that extend the name or that it extends.
    const std::string wanted = lower(name);
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (const std::string& known : list) {
        const std::string k = lower(known);
        const std::size_t relation = wanted.empty() ? 2 : k.rfind(wanted, 0) == 0 ? 0 : wanted.rfind(k, 0) == 0 ? 1 : 2;
        ranked.emplace_back(3 * distance(name, known) + relation, known);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (std::size_t k = 0; k < ranked.size() && k < count; ++k) out += (k ? ", " : "") + ranked[k].second;
    return out;
}

}  // namespace fluid_names_detail

// Whether the property library behind `lib_handle` and `props` knows `fluid`; when it does not,
// *nearest receives the nearest known names ("Air, Argon, Neon").
inline bool property_library_knows_fluid(void* lib_handle, PropsSI_t props, const char* fluid, std::string* nearest) {
    namespace d = fluid_names_detail;
    if (lib_handle == nullptr || props == nullptr) return true;  // no library: its opening reported that
    auto read = reinterpret_cast<d::GlobalParamString>(dlsym(lib_handle, "get_global_param_string"));
    if (read == nullptr) {
        dlerror();
        return true;
    }
    const std::vector<std::string> list = d::fluid_list(read);
    if (list.empty()) return true;
    const std::string name = fluid;
    const std::size_t prefix = name.rfind("::");
    const std::string bare = prefix == std::string::npos ? name : name.substr(prefix + 2);
    if (std::find(list.begin(), list.end(), bare) != list.end()) return true;
    const double molar_mass = props("molar_mass", "", 0.0, "", 0.0, fluid);
    d::clear_library_error(read);
    if (std::isfinite(molar_mass) && molar_mass > 0.0 && molar_mass < 1e3) return true;
    *nearest = d::nearest(bare, list, 3);
    return false;
}

// Refuses, with the block's one-line error status, a fluid parameter the property library does not know.
inline bool check_fluid_parameter(DialogFields& fields, void* lib_handle, PropsSI_t props, int param, const char* what,
                                  const char* fluid) {
    std::string nearest;
    if (property_library_knows_fluid(lib_handle, props, fluid, &nearest)) return true;
    return fields.fail("parameter %d (%s) is '%s', a fluid the property library does not know; nearest known fluids: %s",
                       param, what, fluid, nearest.c_str());
}
