// A scripted property function for the Compressor tests, installed in the block's module-wide CPPtr.
//
// Every query is logged.  "D" follows a test-chosen law of the pressure (or of the query count), which
// makes the compressor flow a function the test controls; "O" and "C" are constants; the other letters
// return fixed values so that the output step can run on.  The previous CPPtr is restored on scope exit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "compressor.hpp"

namespace compressor_test {

struct Query {
    std::string out, in1;
    double p;
    std::string in2;
    double v2;
    std::string fluid;
};

struct Script {
    std::function<double(double p)> density = [](double) { return 10.0; };
    double cv = 900.0, cp = 1000.0;
    double s = 1700.0, h = 450000.0, T = 320.0;  // "S", "H", "T"
    std::vector<Query> log;

    // Pressures of the "D" queries: one per flow evaluation.
    std::vector<double> flow_pressures() const {
        std::vector<double> ps;
        for (const Query& q : log)
            if (q.out == "D") ps.push_back(q.p);
        return ps;
    }
};

inline Script* active_script = nullptr;

inline double scripted_props(const char* out, const char* in1, double p, const char* in2, double v2,
                             const char* fluid) {
    Script& s = *active_script;
    s.log.push_back({out, in1, p, in2, v2, fluid});
    const std::string o = out;
    if (o == "D") return s.density(p);
    if (o == "O") return s.cv;
    if (o == "C") return s.cp;
    if (o == "S") return s.s;
    if (o == "H") return s.h;
    if (o == "T") return s.T;
    return -12345.0;
}

// Installs a script in CPPtr for the lifetime of the object.
class ScriptedCPPtr {
public:
    explicit ScriptedCPPtr(Script& script) : previous_(CPPtr), previous_script_(active_script) {
        active_script = &script;
        CPPtr = &scripted_props;
    }
    ~ScriptedCPPtr() {
        CPPtr = previous_;
        active_script = previous_script_;
    }
    ScriptedCPPtr(const ScriptedCPPtr&) = delete;
    ScriptedCPPtr& operator=(const ScriptedCPPtr&) = delete;

private:
    PropsSI_t previous_;
    Script* previous_script_;
};

}  // namespace compressor_test
