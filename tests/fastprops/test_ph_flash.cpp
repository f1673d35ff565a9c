// The front end's Newton P-H flash (the default; REFSIM_FAST_FLASH=1) against CoolProp's own: within rounding of PropsSI on
// every P-H query (1e-12 relative; about 2e-13 is reached), the same value whatever came before it (so runs
// and restored states repeat bit for bit), CoolProp's own answer, bit for bit, inside and near the dome,
// near the critical point and wherever the iteration declines, and PropsSI's failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "front_end_folder.hpp"

namespace {

using fastprops_test::FrontEndFolder;
using fastprops_test::PropertyLibrary;

struct PhQuery {
    const char* output;
    double p, h;
    bool single_phase_far_from_the_dome;  // else CoolProp answers it itself
    double on(const PropertyLibrary& lib) const { return lib.props(output, "P", p, "H", h, "R134a"); }
    std::string text() const {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "%s(P=%.17g, H=%.17g) of R134a", output, p, h);
        return buffer;
    }
};

// Subcooled and superheated states over the blocks' pressures (far from the dome), and states at the
// dome's edges, inside it, near and above the critical pressure (CoolProp's flash).
std::vector<PhQuery> ph_queries(const PropertyLibrary& real) {
    std::vector<PhQuery> queries;
    const char* outputs[] = {"T", "D", "C", "O", "S", "V", "L", "Q", "U"};
    for (double p : {1.2e5, 2.4e5, 3.6e5, 9e5, 1.3e6, 1.7e6, 2.6e6, 3.9e6, 4.2e6}) {
        const double hl = real.props("H", "P", p, "Q", 0.0, "R134a"), hv = real.props("H", "P", p, "Q", 1.0, "R134a");
        const bool below_critical = p < 3.5e6;
        for (const char* out : outputs) {
            for (double h : {hl - 60e3, hl - 25e3, hl - 1e3, hv + 0.5e3, hv + 5e3, hv + 35e3, hv + 120e3})
                queries.push_back({out, p, h, below_critical});
            for (double h : {hl, hl - 1e-3, 0.5 * (hl + hv), hv, hv + 1e-3}) queries.push_back({out, p, h, false});
        }
    }
    return queries;
}

double relative(double a, double b) { return a == b ? 0.0 : std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b)); }

std::vector<std::size_t> shuffled(std::size_t n, unsigned seed) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::mt19937 g(seed);
    std::shuffle(order.begin(), order.end(), g);
    return order;
}

TEST(PhFlash, WithinRoundingOfPropsSIAndTheSameWhateverCameBefore) {
    const PropertyLibrary real{fastprops_test::real_coolprop_path()};
    const std::vector<PhQuery> queries = ph_queries(real);
    std::vector<double> expected;
    for (const PhQuery& q : queries) expected.push_back(q.on(real));
    real.errstring();
    std::vector<std::vector<double>> answers;
    for (unsigned seed : {1u, 2u}) {
        FrontEndFolder folder({.flash_variable = "1"});
        const PropertyLibrary& fast = folder.library();
        std::vector<double> got(queries.size());
        for (std::size_t i : shuffled(queries.size(), seed)) got[i] = queries[i].on(fast);
        std::size_t own = 0;  // answers of the Newton flash that are not PropsSI's to the bit
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const PhQuery& q = queries[i];
            if (!std::isfinite(expected[i])) {
                EXPECT_EQ(got[i], expected[i]) << q.text();
            } else if (q.single_phase_far_from_the_dome) {
                EXPECT_LE(relative(got[i], expected[i]), 1e-12) << q.text() << ": " << got[i] << " against " << expected[i];
                own += got[i] != expected[i];
            } else {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(expected[i]))
                    << q.text() << " is CoolProp's own: " << got[i] << " against " << expected[i];
            }
        }
        EXPECT_GT(own, queries.size() / 10) << "the Newton flash answered hardly any query";
        answers.push_back(got);
    }
    for (std::size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(answers[0][i]), std::bit_cast<std::uint64_t>(answers[1][i])) << queries[i].text();
}

// Warm-started from earlier solutions: as close to PropsSI, though the last bits may depend on the order;
// unset, the Newton flash (the default) as with 1; and 0 or another spelling of off, CoolProp's own flash.
TEST(PhFlash, WarmAndUnsetAreWithinRoundingOfPropsSIAndOffIsPropsSI) {
    const PropertyLibrary real{fastprops_test::real_coolprop_path()};
    const std::vector<PhQuery> queries = ph_queries(real);
    const struct {
        const char* value;
        bool newton;
    } modes[] = {{"warm", true}, {"", true}, {"0", false}, {"Off", false}, {"false", false}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.value);
        FrontEndFolder folder({.flash_variable = mode.value});
        const PropertyLibrary& fast = folder.library();
        std::size_t own = 0;
        for (std::size_t i : shuffled(queries.size(), 3)) {
            const double want = queries[i].on(real), got = queries[i].on(fast);
            if (!mode.newton || !queries[i].single_phase_far_from_the_dome || !std::isfinite(want)) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << queries[i].text();
            } else {
                EXPECT_LE(relative(got, want), 1e-12) << queries[i].text();
                own += got != want;
            }
        }
        if (mode.newton) EXPECT_GT(own, queries.size() / 10) << "the Newton flash answered hardly any query";
    }
}

// Failures are PropsSI's: the value and the message, and nothing remembered.
TEST(PhFlash, FailuresArePropsSIs) {
    const PropertyLibrary real{fastprops_test::real_coolprop_path()};
    FrontEndFolder folder({.flash_variable = "1"});
    const PropertyLibrary& fast = folder.library();
    const PhQuery failing[] = {{"T", 1.3e6, -5e6, false}, {"D", -5.0, 4e5, false}, {"T", 1e6, std::nan(""), false},
                               {"T", 1e12, 4e5, false}};
    for (const PhQuery& q : failing) {
        const double want = q.on(real);
        const std::string message = real.errstring();
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(q.on(fast), want) << q.text();
            EXPECT_EQ(fast.errstring(), message) << q.text();
            EXPECT_LE(relative(PhQuery{"T", 1e6, 4.3e5, true}.on(fast), PhQuery{"T", 1e6, 4.3e5, true}.on(real)), 1e-12);
        }
    }
}

}  // namespace
