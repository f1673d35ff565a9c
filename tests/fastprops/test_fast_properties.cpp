// The fast property front end against CoolProp's own PropsSI: the blocks' queries (same values bit for bit,
// in any order of calls, with and without reuse of states and answers), failures (same value and message), queries it passes on, the tabular backend that
// PropsSI refuses, and how it finds the real library.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "front_end_folder.hpp"

namespace {

using fastprops_test::FrontEndFolder;
using fastprops_test::PropertyLibrary;

struct Query {
    std::string output, name1;
    double value1;
    std::string name2;
    double value2;
    std::string fluid;

    double on(const PropertyLibrary& lib) const {
        return lib.props(output.c_str(), name1.c_str(), value1, name2.c_str(), value2, fluid.c_str());
    }
    std::string text() const {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "%s(%s=%.17g, %s=%.17g) of %s", output.c_str(), name1.c_str(), value1,
                      name2.c_str(), value2, fluid.c_str());
        return buffer;
    }
};

// With CoolProp's own P-H flash (REFSIM_FAST_FLASH=0): every value is PropsSI's, bit for bit.
class FastProperties : public ::testing::Test {
protected:
    FrontEndFolder folder{{.flash_variable = "0"}};
    PropertyLibrary real{fastprops_test::real_coolprop_path()};
    const PropertyLibrary& fast = folder.library();
};

// The queries the blocks make: R134a over the condenser's and the compressor's pressures, at saturation,
// subcooled, two-phase and superheated states, each input pair in both orders; the secondary fluids' cp.
std::vector<Query> blocks_queries(const PropertyLibrary& real) {
    std::vector<Query> queries;
    const char* outputs[] = {"H", "T", "D", "V", "C", "O", "S", "Q"};
    for (double p : {2.4e5, 3.6e5, 9e5, 1.3e6, 1.7e6}) {
        const double hl = real.props("H", "P", p, "Q", 0.0, "R134a"), hv = real.props("H", "P", p, "Q", 1.0, "R134a");
        const double Tsat = real.props("T", "P", p, "Q", 0.0, "R134a");
        const double s_superheated = real.props("S", "P", p, "H", hv + 20e3, "R134a");
        for (const char* out : outputs) {
            for (double q : {0.0, -0.0, 1.0, 0.35}) queries.push_back({out, "P", p, "Q", q, "R134a"});
            for (double h : {hl - 25e3, hl, 0.5 * (hl + hv), hv, hv + 1.0, hv + 35e3}) {
                queries.push_back({out, "P", p, "H", h, "R134a"});
                queries.push_back({out, "H", h, "P", p, "R134a"});
            }
            for (double T : {Tsat - 12.0, Tsat + 4.0, Tsat + 40.0}) queries.push_back({out, "P", p, "T", T, "R134a"});
            queries.push_back({out, "P", p, "S", s_superheated, "R134a"});
            queries.push_back({out, "S", s_superheated, "P", p, "R134a"});
            queries.push_back({out, "Q", 0.0, "P", p, "R134a"});
        }
    }
    for (double T : {275.0, 300.0, 330.0}) {
        queries.push_back({"C", "P", 101325.0, "T", T, "Air"});
        queries.push_back({"C", "T", T, "P", 101325.0, "Air"});
        queries.push_back({"C", "P", 2e5, "T", T, "Water"});
    }
    return queries;
}

// With CoolProp's own P-H flash, bit for bit what PropsSI gives, with the kept states and the query
// cache and without them, whatever the
// order of the queries: shuffled, each asked again at once (the cache), again after a query of another
// state of the same fluid (a kept state), and again after more queries than the front end keeps.
TEST(FastPropertiesValues, AgreeBitForBitWithPropsSIInAnyOrder) {
    const PropertyLibrary real{fastprops_test::real_coolprop_path()};
    const std::vector<Query> queries = blocks_queries(real);
    std::vector<double> expected;
    for (const Query& q : queries) {
        expected.push_back(q.on(real));
        ASSERT_TRUE(std::isfinite(expected.back())) << q.text() << ": " << real.errstring();
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < queries.size(); ++i) order.push_back(i);
    std::mt19937 shuffle(20240611);
    std::shuffle(order.begin(), order.end(), shuffle);
    std::vector<std::size_t> asked;  // each index, then again at once, after the next one, and 40 later
    for (std::size_t k = 0; k < order.size(); ++k) {
        asked.push_back(order[k]);
        asked.push_back(order[k]);
        if (k >= 1) asked.push_back(order[k - 1]);
        if (k >= 40) asked.push_back(order[k - 40]);
    }
    for (const char* reuse : {"", "0"}) {
        FrontEndFolder folder({.reuse_variable = reuse, .flash_variable = "0"});
        const PropertyLibrary& fast = folder.library();
        for (std::size_t i : asked) {
            const double got = queries[i].on(fast);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected[i]))
                << queries[i].text() << " with REFSIM_FAST_PROPERTIES_REUSE='" << reuse << "': " << got << " against "
                << expected[i] << "; " << fast.errstring();
        }
    }
}

// A failed query gives PropsSI's value and message; reading the message clears it; a buffer too small for
// it gives PropsSI's complaint instead.
TEST_F(FastProperties, FailsAsPropsSIDoes) {
    const Query failing[] = {
        {"T", "P", 1e6, "Q", 0.0, "Nonexistent"},
        {"T", "P", 1e6, "Q", 1.5, "R134a"},
        {"D", "P", -5.0, "H", 4e5, "R134a"},
        {"H", "P", 1e6, "T", 1e5, "R134a"},
        {"NotAProperty", "P", 1e6, "Q", 0.0, "R134a"},
        {"T", "P", 1e6, "NotAnInput", 1.0, "R134a"},
        {"T", "P", 1e6, "P", 2e6, "R134a"},
        {"C", "P", 101325.0, "T", std::nan(""), "Air"},
    };
    // Each twice, with a query that succeeds on the same fluid between: a failure is never remembered, and
    // it leaves no state that a later query would read.
    const Query good{"T", "P", 1e6, "Q", 0.0, "R134a"};
    const double good_value = good.on(real);
    for (const Query& q : failing) {
        const double want = q.on(real);
        const std::string want_message = real.errstring();
        for (int round = 0; round < 2; ++round) {
            const double got = q.on(fast);
            EXPECT_EQ(got, want) << q.text();
            EXPECT_EQ(fast.errstring(), want_message) << q.text();
            EXPECT_EQ(fast.errstring(), "") << "reading clears the message";
            EXPECT_EQ(good.on(fast), good_value) << "after " << q.text();
        }
    }
    std::string complaint[2];
    const PropertyLibrary* both[] = {&real, &fast};
    for (int i = 0; i < 2; ++i) {
        failing[0].on(*both[i]);
        char small[4] = "";
        EXPECT_EQ(both[i]->errstring_fn("errstring", small, sizeof small), 0);
        complaint[i] = both[i]->errstring();
    }
    EXPECT_NE(complaint[0].find("too small"), std::string::npos) << complaint[0];
    EXPECT_EQ(complaint[1], complaint[0]);
}

// Like PropsSI, a call leaves no floating-point exception flag raised, whether it is answered here, passed
// on or failed.
// Each thread has its own error string: a failure on one thread is read (and cleared) there only, so
// that a simulation on another thread neither reports nor loses it.
TEST_F(FastProperties, KeepsOneErrorStringPerThread) {
    const Query failing{"T", "P", 1e6, "Q", 1.5, "R134a"};
    const Query good{"T", "P", 1e6, "Q", 0.0, "R134a"};
    failing.on(real);
    const std::string want_message = real.errstring();
    ASSERT_FALSE(want_message.empty());
    for (int round = 0; round < 20; ++round) {
        std::string seen_elsewhere = "unset", seen_here;
        std::thread failing_thread([&] {
            failing.on(fast);
            std::thread other([&] {
                EXPECT_TRUE(std::isfinite(good.on(fast)));
                seen_elsewhere = fast.errstring();
            });
            other.join();
            seen_here = fast.errstring();
        });
        failing_thread.join();
        EXPECT_EQ(seen_elsewhere, "") << "round " << round;
        EXPECT_EQ(seen_here, want_message) << "round " << round;
    }
}

TEST_F(FastProperties, LeavesNoFloatingPointFlagsRaised) {
    const Query queries[] = {
        {"D", "P", 1.3e6, "Q", 1.0, "R134a"},
        {"T", "P", 1.3e6, "H", 4.4e5, "BICUBIC&HEOS::R134a"},
        {"T", "P", 1e6, "Q", 0.0, "R32[0.5]&R125[0.5]"},
        {"T", "P", 1e6, "Q", 1.5, "R134a"},
    };
    for (const Query& q : queries) {
        std::feraiseexcept(FE_ALL_EXCEPT);
        q.on(fast);
        EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0) << q.text();
        fast.errstring();
    }
}

// Queries outside what the front end serves itself give exactly what PropsSI gives: mixtures,
// incompressibles, predefined mixtures, constants (no state update), outputs that are inputs (returned as
// given), imposed phases, derivatives and several outputs.
TEST_F(FastProperties, GivesPropsSIsAnswerToEveryOtherQuery) {
    const Query others[] = {
        {"T", "P", 1e6, "Q", 0.0, "R32[0.5]&R125[0.5]"},
        {"D", "P", 101325.0, "T", 300.0, "INCOMP::MEG-30%"},
        {"C", "P", 101325.0, "T", 300.0, "INCOMP::MEG[0.3]"},
        {"T", "P", 1e6, "Q", 0.0, "R410A.mix"},
        {"Tcrit", "P", -1.0, "T", -1.0, "R134a"},
        {"M", "P", 1e6, "Q", 0.0, "HEOS::R134a"},
        {"P", "P", 1.1e6, "H", -1e9, "R134a"},
        {"H", "H", 4.2e5, "P", -3.0, "R134a"},
        {"Q", "P", 1e6, "Q", 0.7, "R134a"},
        {"D", "P|gas", 1e6, "T", 330.0, "R134a"},
        {"d(H)/d(T)|P", "P", 1e6, "T", 330.0, "R134a"},
        {"H&T", "P", 1e6, "Q", 0.0, "R134a"},
        {"T", "P", 1e6, "Q", 0.0, "SRK::R134a"},
        {"T", "P", 1e6, "Q", 0.0, ""},
    };
    for (const Query& q : others) {
        const double want = q.on(real);
        const std::string want_message = real.errstring();
        EXPECT_EQ(q.on(fast), want) << q.text();
        EXPECT_EQ(fast.errstring(), want_message) << q.text();
    }
}

// The backend prefix chooses the state: "HEOS::" is the plain name; "BICUBIC&HEOS::", which PropsSI
// refuses, gives the tabular values, close to HEOS.
TEST_F(FastProperties, BackendPrefixSelectsTheState) {
    const Query queries[] = {
        {"T", "P", 1.3e6, "H", 4.4e5, "R134a"},
        {"D", "P", 1.3e6, "Q", 1.0, "R134a"},
        {"H", "P", 1.3e6, "Q", 0.0, "R134a"},
        {"C", "P", 1.3e6, "T", 330.0, "R134a"},
        {"S", "P", 3.6e5, "H", 4.1e5, "R134a"},
    };
    for (Query q : queries) {
        const double heos = q.on(real);
        q.fluid = "HEOS::R134a";
        EXPECT_EQ(q.on(fast), heos) << q.text();
        q.fluid = "BICUBIC&HEOS::R134a";
        EXPECT_EQ(q.on(real), HUGE_VAL) << q.text();
        EXPECT_NE(real.errstring().find("cannot be used in the high-level interface"), std::string::npos);
        const double tabular = q.on(fast);
        EXPECT_NEAR(tabular, heos, 1e-3 * std::fabs(heos)) << q.text() << ": " << fast.errstring();
    }
    // A tabular failure is reported in PropsSI's form.
    const Query outside{"T", "P", 1.3e6, "H", -5e6, "BICUBIC&HEOS::R134a"};
    EXPECT_EQ(outside.on(fast), HUGE_VAL);
    const std::string message = fast.errstring();
    EXPECT_NE(message.find(" : PropsSI(\"T\",\"P\",1300000,\"H\",-5000000,\"BICUBIC&HEOS::R134a\")"), std::string::npos)
        << message;
}

// The front end finds CoolProp beside the path it was opened by, beside the file that path resolves to,
// or where REFSIM_COOLPROP_BACKEND_LIBRARY says; otherwise every query fails and says where it looked.
TEST(FastPropertiesLocation, FindsTheRealLibraryOrSaysWhereItLooked) {
    struct Case {
        const char* what;
        FrontEndFolder::Layout layout;
        bool works;
        std::vector<std::string> message_parts;
    };
    const std::string real = std::filesystem::absolute(fastprops_test::real_coolprop_path()).string();
    const Case cases[] = {
        {"beside", {true, ""}, true, {}},
        {"named by the variable", {false, real.c_str()}, true, {}},
        {"absent", {false, ""}, false, {"libCoolProp-real.so", "REFSIM_COOLPROP_BACKEND_LIBRARY"}},
        {"not CoolProp", {false, REFSIM_FAKE_COOLPROP}, false, {REFSIM_FAKE_COOLPROP, "not CoolProp"}},
    };
    for (const Case& c : cases) {
        FrontEndFolder folder(c.layout);
        const double T = folder.library().props("T", "P", 1e6, "Q", 0.0, "R134a");
        const std::string message = folder.library().errstring();
        EXPECT_EQ(std::isfinite(T), c.works) << c.what << ": " << message;
        for (const std::string& part : c.message_parts) EXPECT_NE(message.find(part), std::string::npos) << message;
        // A second query gives the same answer.
        EXPECT_EQ(folder.library().props("T", "P", 1e6, "Q", 0.0, "R134a"), T) << c.what;
    }
}

// Installed elsewhere and reached through a link, as test folders link the project's library.
TEST(FastPropertiesLocation, FollowsALinkToTheInstalledFrontEnd) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "refsim-fastprops-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path installed = pattern;
    fs::copy_file(REFSIM_FAST_PROPERTIES_LIBRARY, installed / "libCoolProp-fast.so");
    fs::create_symlink(fs::absolute(fastprops_test::real_coolprop_path()), installed / "libCoolProp-real.so");
    {
        PropertyFolder folder((installed / "libCoolProp-fast.so").string());
        PropertyLibrary lib(std::string("Frevalt_files/") + PropertyFolder::library_name());
        EXPECT_TRUE(std::isfinite(lib.props("T", "P", 1e6, "Q", 0.0, "R134a"))) << lib.errstring();
    }
    fs::remove_all(installed);
}

}  // namespace
