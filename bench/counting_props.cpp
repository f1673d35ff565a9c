// Counting property library, for benchmarks: a PropsSI that forwards every call to another property
// library (REFSIM_COUNTING_TARGET, an absolute path, opened at the first call), counts the calls and, when
// asked, records their arguments and results.  Placed at Frevalt_files/libCoolProp.so of a benchmark's
// working folder, it shows how many property calls a block step makes and which.  In playback it answers
// with the recorded results, in order, without calling the target: a step then costs only the block's
// own work.  With REFSIM_COUNTING_REPORT set, the number of calls is appended to that file ("calls N")
// when the library is unloaded or the program ends, so that a whole run can be counted from outside.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recorded_queries.hpp"

#define COUNTING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using ErrorStringFn = long (*)(const char*, char*, int);

struct Target {
    bench::PropsSIFn props = nullptr;
    ErrorStringFn errstring = nullptr;
    std::string failure;
};

Target open_target() {
    Target t;
    const char* path = std::getenv("REFSIM_COUNTING_TARGET");
    if (path == nullptr || *path == '\0') {
        t.failure = "REFSIM_COUNTING_TARGET is not set";
        return t;
    }
    void* handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        t.failure = std::string("cannot open ") + path + ": " + dlerror();
        return t;
    }
    t.props = reinterpret_cast<bench::PropsSIFn>(dlsym(handle, "PropsSI"));
    t.errstring = reinterpret_cast<ErrorStringFn>(dlsym(handle, "get_global_param_string"));
    if (t.props == nullptr || t.errstring == nullptr) t.failure = std::string(path) + " has no PropsSI";
    return t;
}

const Target& target() {
    static const Target t = open_target();
    if (!t.failure.empty()) {
        std::fprintf(stderr, "counting property library: %s\n", t.failure.c_str());
        std::abort();
    }
    return t;
}

long calls = 0;
bool recording = false, playing = false;
std::vector<bench::Query> recorded;
std::vector<double> results;
std::size_t next_result = 0;

struct ExitReport {
    ~ExitReport() {
        const char* file = std::getenv("REFSIM_COUNTING_REPORT");
        if (file == nullptr || *file == '\0') return;
        if (std::FILE* f = std::fopen(file, "a")) {
            std::fprintf(f, "calls %ld\n", calls);
            std::fclose(f);
        }
    }
} exit_report;

}  // namespace

COUNTING_EXPORT double PropsSI(const char* output, const char* name1, double prop1, const char* name2, double prop2,
                               const char* fluid) {
    ++calls;
    if (playing && !results.empty()) {
        const double value = results[next_result];
        next_result = next_result + 1 == results.size() ? 0 : next_result + 1;
        return value;
    }
    const double value = target().props(output, name1, prop1, name2, prop2, fluid);
    if (recording) {
        recorded.push_back({output, name1, prop1, name2, prop2, fluid});
        results.push_back(value);
    }
    return value;
}

COUNTING_EXPORT long get_global_param_string(const char* param, char* out, int n) {
    return target().errstring(param, out, n);
}

// The target's PropsSI, for replaying recorded calls without counting them.
COUNTING_EXPORT bench::PropsSIFn counting_props_target() { return target().props; }
COUNTING_EXPORT long counting_props_calls() { return calls; }
COUNTING_EXPORT void counting_props_reset() {
    calls = 0;
    recorded.clear();
    results.clear();
}
COUNTING_EXPORT void counting_props_record(int on) { recording = on != 0; }
COUNTING_EXPORT const std::vector<bench::Query>* counting_props_recorded() { return &recorded; }
// Playback of the results recorded since the last reset, from the first.
COUNTING_EXPORT void counting_props_playback(int on) {
    playing = on != 0;
    next_result = 0;
}
