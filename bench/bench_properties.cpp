// Cost of one property query, for each input pair the blocks use, on R134a (and the secondary fluid's cp
// on air): CoolProp's PropsSI, CoolProp's low-level interface on HEOS and on BICUBIC&HEOS, and the fast
// property front end on both backends.  Two benchmarks per input pair (the HEOS ones, the tabular ones)
// ask the query through each API of the group in turn, over eight states of the condenser's and the
// compressor's range; their counters are the mean cost of one query through each.
//
//   bench_properties [Google Benchmark flags]
//   bench_properties --compare [recorded-queries file ...]
// --compare prints, as JSON, the largest relative difference from PropsSI of the front end on HEOS and on
// BICUBIC&HEOS over a grid of the blocks' queries and over the queries recorded from block steps by
// bench_blocks --record.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "property_libraries.hpp"
#include "recorded_queries.hpp"

namespace {

using bench::LowLevel;
using bench::PropsSILibrary;

// One input pair: the query as PropsSI takes it and as the low-level interface takes it.
struct PairCase {
    std::string label;  // "P-H"
    std::string fluid;
    std::string output, name1, name2;  // PropsSI's output and inputs
    std::string pair_name;             // CoolProp's input pair
    std::string low_level_output;      // the same output, by its low-level name
    bool swap_for_low_level = false;   // the pair takes the inputs in the other order
    std::vector<std::pair<double, double>> states;  // (value1, value2) in PropsSI's order
};

struct Libraries {
    PropsSILibrary coolprop{bench::coolprop_path()};
    PropsSILibrary front_end = bench::open_front_end(coolprop.path);
    LowLevel low_level{coolprop};
};

Libraries& libraries() {
    static Libraries libs;
    return libs;
}

std::vector<PairCase> pair_cases() {
    const auto props = libraries().coolprop.props;
    PairCase pq{"P-Q", "R134a", "D", "P", "Q", "PQ_INPUTS", "Dmass", false, {}};
    PairCase ph{"P-H", "R134a", "T", "P", "H", "HmassP_INPUTS", "T", true, {}};
    PairCase pt{"P-T", "R134a", "C", "P", "T", "PT_INPUTS", "Cpmass", false, {}};
    PairCase ps{"P-S", "R134a", "H", "P", "S", "PSmass_INPUTS", "Hmass", false, {}};
    PairCase air{"P-T air cp", "Air", "C", "P", "T", "PT_INPUTS", "Cpmass", false, {}};
    const double pressures[8] = {2.4e5, 3.0e5, 3.6e5, 9e5, 1.05e6, 1.2e6, 1.4e6, 1.7e6};
    for (int i = 0; i < 8; ++i) {
        const double p = pressures[i];
        const double hl = props("H", "P", p, "Q", 0.0, "R134a"), hv = props("H", "P", p, "Q", 1.0, "R134a");
        const double Tsat = props("T", "P", p, "Q", 0.0, "R134a");
        pq.states.push_back({p, i % 2 == 0 ? 0.0 : 1.0});
        // Subcooled, two-phase and superheated states, as the zones of the condenser see them.
        const double h[4] = {hl - 20e3, hl + 0.4 * (hv - hl), hv + 15e3, hv + 40e3};
        ph.states.push_back({p, h[i % 4]});
        pt.states.push_back({p, i % 2 == 0 ? Tsat + 25.0 : Tsat - 8.0});
        air.states.push_back({101325.0, 280.0 + 5.0 * i});
    }
    // P-S: a discharge pressure with the entropy of a suction state, as the compressor asks.
    for (int i = 0; i < 8; ++i) {
        const double p_suction = pressures[i % 3];
        const double hv = props("H", "P", p_suction, "Q", 1.0, "R134a");
        ps.states.push_back({pressures[3 + i % 5], props("S", "P", p_suction, "H", hv + 8e3, "R134a")});
    }
    return {pq, ph, pt, ps, air};
}

// One way of asking the query: PropsSI of a library on a fluid name, or a low-level state.
struct Api {
    std::string name;
    std::function<double(const std::pair<double, double>&)> query;
};

std::vector<Api> apis_for(const PairCase& c, const std::vector<std::string>& names) {
    Libraries& libs = libraries();
    const LowLevel& ll = libs.low_level;
    auto propssi = [c](bench::PropsSIFn props, std::string fluid) {
        return [c, props, fluid](const std::pair<double, double>& s) {
            return props(c.output.c_str(), c.name1.c_str(), s.first, c.name2.c_str(), s.second, fluid.c_str());
        };
    };
    auto low_level = [c, &ll](const char* backend) {
        const long handle = ll.state(backend, c.fluid.c_str());
        const long pair = ll.input_pair_index(c.pair_name.c_str());
        const long out = ll.param_index(c.low_level_output.c_str());
        return [c, &ll, handle, pair, out](const std::pair<double, double>& s) {
            long errcode = 0;
            char message[512];
            const double v1 = c.swap_for_low_level ? s.second : s.first, v2 = c.swap_for_low_level ? s.first : s.second;
            ll.update(handle, pair, v1, v2, &errcode, message, sizeof message);
            const double value = ll.keyed_output(handle, out, &errcode, message, sizeof message);
            return errcode == 0 ? value : HUGE_VAL;
        };
    };
    std::vector<Api> apis;
    for (const std::string& n : names) {
        if (n == "PropsSI") apis.push_back({n, propssi(libs.coolprop.props, c.fluid)});
        if (n == "lowlevel-HEOS") apis.push_back({n, low_level("HEOS")});
        if (n == "lowlevel-BICUBIC") apis.push_back({n, low_level("BICUBIC&HEOS")});
        if (n == "fastprops-HEOS") apis.push_back({n, propssi(libs.front_end.props, c.fluid)});
        if (n == "fastprops-BICUBIC") apis.push_back({n, propssi(libs.front_end.props, "BICUBIC&HEOS::" + c.fluid)});
    }
    return apis;
}

// Each iteration asks the query through every API of the group in turn, 32 times each (the eight states
// four times), so that all see the same state of the machine; the counters are the mean cost of one query
// through each API, in ns.  The HEOS group and the tabular group run apart: PropsSI's allocations would
// leave the tables' cache lines cold.
void run_pair(benchmark::State& st, PairCase c, std::vector<std::string> names) {
    using clock = std::chrono::steady_clock;
    std::vector<Api> apis;
    try {
        apis = apis_for(c, names);
    } catch (const std::exception& e) {
        st.SkipWithError(e.what());
        return;
    }
    for (const Api& api : apis) {  // first use: states made, tables loaded
        if (!std::isfinite(api.query(c.states[0]))) {
            st.SkipWithError((api.name + ": the query fails").c_str());
            return;
        }
    }
    std::vector<double> total(apis.size(), 0.0);
    long rounds = 0;
    for (auto _ : st) {
        for (std::size_t k = 0; k < apis.size(); ++k) {
            const auto t0 = clock::now();
            for (int i = 0; i < 32; ++i) benchmark::DoNotOptimize(apis[k].query(c.states[i & 7]));
            total[k] += std::chrono::duration<double, std::nano>(clock::now() - t0).count();
        }
        ++rounds;
    }
    for (std::size_t k = 0; k < apis.size(); ++k) st.counters[apis[k].name] = total[k] / (32.0 * rounds);
}

void register_benchmarks() {
    const std::vector<std::string> heos{"PropsSI", "lowlevel-HEOS", "fastprops-HEOS"};
    const std::vector<std::string> tabular{"lowlevel-BICUBIC", "fastprops-BICUBIC"};
    for (const PairCase& c : pair_cases()) {
        benchmark::RegisterBenchmark(("property/" + c.label + "/HEOS").c_str(), run_pair, c, heos);
        benchmark::RegisterBenchmark(("property/" + c.label + "/BICUBIC").c_str(), run_pair, c, tabular);
    }
}

// ---- --compare ----

// The blocks' queries on a grid: R134a at every letter and pair they use, in both input orders, over the
// condenser's and the compressor's pressures; cp of air and water at P-T.
std::vector<bench::Query> query_grid() {
    const auto props = libraries().coolprop.props;
    std::vector<bench::Query> queries;
    const char* outputs[] = {"H", "T", "D", "V", "C", "O", "S", "Q"};
    for (double p : {2.4e5, 3.6e5, 9e5, 1.3e6, 1.7e6}) {
        const double hl = props("H", "P", p, "Q", 0.0, "R134a"), hv = props("H", "P", p, "Q", 1.0, "R134a");
        const double Tsat = props("T", "P", p, "Q", 0.0, "R134a");
        const double s = props("S", "P", p, "H", hv + 20e3, "R134a");
        for (const char* out : outputs) {
            for (double q : {0.0, 1.0}) queries.push_back({out, "P", p, "Q", q, "R134a"});
            for (double h : {hl - 25e3, hl + 1.0, 0.5 * (hl + hv), hv + 1.0, hv + 35e3}) {
                queries.push_back({out, "P", p, "H", h, "R134a"});
                queries.push_back({out, "H", h, "P", p, "R134a"});
            }
            for (double T : {Tsat - 12.0, Tsat + 4.0, Tsat + 40.0}) queries.push_back({out, "P", p, "T", T, "R134a"});
            queries.push_back({out, "P", p, "S", s, "R134a"});
        }
    }
    for (double T : {275.0, 300.0, 330.0}) {
        queries.push_back({"C", "P", 101325.0, "T", T, "Air"});
        queries.push_back({"C", "P", 2e5, "T", T, "Water"});
    }
    return queries;
}

std::string with_backend(const std::string& fluid, const std::string& backend) {
    if (fluid.find("::") != std::string::npos) return fluid;
    return backend + "::" + fluid;
}

// Queries whose value is not a property of the state: cp, cv and viscosity inside the two-phase dome
// (HEOS evaluates its single-phase formulas at the mean density, the tables interpolate between the
// saturated values) and the quality of a single-phase state (HEOS gives -1, the tables -1000).  The
// blocks make none of them; they are compared apart.
bool outside_the_blocks_use(const bench::Query& q, double heos_value) {
    const auto props = libraries().coolprop.props;
    if (q.output == "Q") return heos_value == -1.0;
    if (q.output != "C" && q.output != "O" && q.output != "V") return false;
    if (q.name1 == "Q" || q.name2 == "Q") {
        const double x = q.name1 == "Q" ? q.value1 : q.value2;
        return x > 0.0 && x < 1.0;
    }
    const double x = props("Q", q.name1.c_str(), q.value1, q.name2.c_str(), q.value2, q.fluid.c_str());
    return x > 0.0 && x < 1.0;
}

struct Difference {
    double largest = 0.0, largest_outside = 0.0;
    std::string where = "none";
    long compared = 0, failed_here = 0, failed_both = 0, outside = 0;
    std::map<std::string, double> per_output;

    void add(const bench::Query& q, double want, double got) {
        if (!std::isfinite(want) && !std::isfinite(got)) {
            ++failed_both;
            return;
        }
        if (!std::isfinite(got) || !std::isfinite(want)) {
            ++failed_here;
            return;
        }
        const double d = want == got ? 0.0 : std::fabs(want - got) / std::max(std::fabs(want), std::fabs(got));
        if (outside_the_blocks_use(q, want)) {
            ++outside;
            largest_outside = std::max(largest_outside, d);
            return;
        }
        ++compared;
        double& o = per_output[q.output];
        o = std::max(o, d);
        if (d > largest) {
            largest = d;
            where = q.text();
        }
    }
    std::string json() const {
        std::ostringstream s;
        s << "{\"largest\": " << largest << ", \"where\": \"" << where << "\", \"compared\": " << compared
          << ", \"failed_only_here\": " << failed_here << ", \"failed_in_both\": " << failed_both
          << ", \"outside_the_blocks_use\": " << outside << ", \"largest_outside\": " << largest_outside
          << ", \"per_output\": {";
        bool first = true;
        for (const auto& [k, v] : per_output) {
            s << (first ? "" : ", ") << "\"" << k << "\": " << v;
            first = false;
        }
        s << "}}";
        return s.str();
    }
};

int compare(const std::vector<std::string>& files) {
    Libraries& libs = libraries();
    struct Set {
        std::string name;
        std::vector<bench::Query> queries;
    };
    std::vector<Set> sets{{"grid", query_grid()}};
    for (const std::string& f : files) {
        Set s{f, bench::read_queries(f)};
        // Many steps repeat the same states: compare each distinct query once.
        std::sort(s.queries.begin(), s.queries.end());
        s.queries.erase(std::unique(s.queries.begin(), s.queries.end()), s.queries.end());
        sets.push_back(std::move(s));
    }
    std::printf("{");
    for (std::size_t k = 0; k < sets.size(); ++k) {
        Difference heos, bicubic;
        for (const bench::Query& q : sets[k].queries) {
            const double want = q.on(libs.coolprop.props);
            libs.coolprop.errstring();
            heos.add(q, want, q.on(libs.front_end.props));
            bench::Query tab = q;
            tab.fluid = with_backend(q.fluid, "BICUBIC&HEOS");
            bicubic.add(q, want, tab.on(libs.front_end.props));
            libs.front_end.errstring();
        }
        std::printf("%s\"%s\": {\"queries\": %zu, \"fastprops-HEOS\": %s, \"fastprops-BICUBIC\": %s}", k ? ", " : "",
                    sets[k].name.c_str(), sets[k].queries.size(), heos.json().c_str(), bicubic.json().c_str());
    }
    std::printf("}\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 2 && std::strcmp(argv[1], "--compare") == 0) return compare(std::vector<std::string>(argv + 2, argv + argc));
        register_benchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_properties: %s\n", e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
