// The property libraries the benchmarks compare, opened by absolute path: CoolProp itself (its PropsSI and
// its low-level interface) and the fast property front end of this build.
//
// CoolProp is taken from REFSIM_BENCH_COOLPROP if set, else Frevalt_files/libCoolProp-real.so of the
// project (installed beside the front end), else Frevalt_files/libCoolProp.so when that is CoolProp.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench {

using PropsSIFn = double (*)(const char*, const char*, double, const char*, double, const char*);
using ErrorStringFn = long (*)(const char*, char*, int);
using FactoryFn = long (*)(const char*, const char*, long*, char*, long);
using UpdateFn = void (*)(long, long, double, double, long*, char*, long);
using KeyedOutputFn = double (*)(long, long, long*, char*, long);
using IndexFn = long (*)(const char*);

// RTLD_LOCAL keeps the library's symbols out of the global scope, so several libraries that export
// the same name, PropsSI above all, can be loaded together and are told apart by handle.
inline void* open_library(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error("cannot open " + path + ": " + dlerror());
    return handle;
}

// The cast is unchecked, so Fn must match the exported function's real signature. The path serves
// the error message only.
template <typename Fn>
Fn symbol(void* handle, const char* name, const std::string& path) {
    void* s = dlsym(handle, name);
    if (s == nullptr) throw std::runtime_error(path + " has no " + name);
    return reinterpret_cast<Fn>(s);
}

// Judges by an exported low-level function, not by file name: a library that merely forwards
// PropsSI gives false. So does a file that cannot be loaded, which lets the caller try its next
// candidate instead of stopping.
inline bool is_coolprop(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (h == nullptr) return false;
    const bool yes = dlsym(h, "AbstractState_factory") != nullptr;
    dlclose(h);
    return yes;
}

// Absolute path of CoolProp itself.
inline std::string coolprop_path() {
    namespace fs = std::filesystem;
    // An explicit choice is taken without the is_coolprop test, and an empty value counts as
    // unset. A relative path is resolved against the current folder.
    if (const char* chosen = std::getenv("REFSIM_BENCH_COOLPROP"); chosen != nullptr && *chosen != '\0')
        return fs::absolute(chosen).string();
    const fs::path files = fs::path(REFSIM_SOURCE_DIR) / "Frevalt_files";
    // The order matters: the first file that exists and passes the test wins, so libCoolProp.so is
    // tried only when the -real file is absent or rejected.
    for (const char* name : {"libCoolProp-real.so", "libCoolProp.so"}) {
        const fs::path p = files / name;
        if (fs::exists(p) && is_coolprop(p.string())) return fs::canonical(p).string();
    }
    throw std::runtime_error("CoolProp is not installed in " + files.string() + "; run tools/setup.sh");
}

inline std::string front_end_path() { return std::filesystem::absolute(REFSIM_FAST_PROPERTIES_LIBRARY).string(); }

// A library with PropsSI.
struct PropsSILibrary {
    std::string path;
    void* handle = nullptr;
    PropsSIFn props = nullptr;
    ErrorStringFn errstring_fn = nullptr;

    // The body reads the member path, because p has been moved from by then. No destructor closes
    // the handle: copies share it, and the function pointers stay valid.
    explicit PropsSILibrary(std::string p) : path(std::move(p)) {
        handle = open_library(path);
        props = symbol<PropsSIFn>(handle, "PropsSI", path);
        errstring_fn = symbol<ErrorStringFn>(handle, "get_global_param_string", path);
    }
    std::string errstring() const {
        // Starts empty, so a call that writes nothing yields an empty string.
        char buffer[4096] = "";
        errstring_fn("errstring", buffer, sizeof buffer);
        return buffer;
    }
};

// The front end, made to use `coolprop` as its backend.
inline PropsSILibrary open_front_end(const std::string& coolprop) {
    // The variable is set only while the library is being loaded; code that looked it up later
    // would not find it.
    setenv("REFSIM_COOLPROP_BACKEND_LIBRARY", coolprop.c_str(), 1);
    PropsSILibrary lib(front_end_path());
    unsetenv("REFSIM_COOLPROP_BACKEND_LIBRARY");
    return lib;
}

// CoolProp's low-level interface.
struct LowLevel {
    FactoryFn factory;
    UpdateFn update;
    KeyedOutputFn keyed_output;
    IndexFn param_index;
    IndexFn input_pair_index;

    // Throws at the first missing function, so a library with PropsSI alone cannot be used here.
    // The pointers belong to lib's handle.
    explicit LowLevel(const PropsSILibrary& lib)
        : factory(symbol<FactoryFn>(lib.handle, "AbstractState_factory", lib.path)),
          update(symbol<UpdateFn>(lib.handle, "AbstractState_update", lib.path)),
          keyed_output(symbol<KeyedOutputFn>(lib.handle, "AbstractState_keyed_output", lib.path)),
          param_index(symbol<IndexFn>(lib.handle, "get_param_index", lib.path)),
          input_pair_index(symbol<IndexFn>(lib.handle, "get_input_pair_index", lib.path)) {}

    // The number returned identifies the state and is the first argument of update and
    // keyed_output. Failure is told by errcode, not by that number.
    long state(const char* backend, const char* fluid) const {
        long errcode = 0;
        char message[1024] = "";
        const long handle = factory(backend, fluid, &errcode, message, sizeof message);
        if (errcode != 0) throw std::runtime_error(std::string("cannot make a ") + backend + " state of " + fluid + ": " + message);
        return handle;
    }
};

}  // namespace bench
