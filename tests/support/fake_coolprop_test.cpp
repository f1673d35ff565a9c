// Checks of the test fixtures: the fake property library opened through the binding from a
// PropertyFolder, its continuity and inversions, and its CoolProp-like failure reporting.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "property_folder.hpp"
#include "property_library.hpp"

namespace {

using ErrorStringFn = long (*)(const char*, char*, int);

// Each test gets its own folder and its own opening of the library. The folder member is
// constructed before SetUp, so it is already the working folder when the library is looked up by
// relative path, and it is destroyed after TearDown, so the library is closed before its link is
// removed.
class FakeCoolProp : public ::testing::Test {
protected:
    void SetUp() override {
        char message[512] = "";
        ASSERT_TRUE(open_property_library(&handle, &props, message, sizeof message)) << message;
        // dlsym yields a null pointer for a symbol the library does not export, hence the check
        // before any test calls through it.
        errstring = reinterpret_cast<ErrorStringFn>(dlsym(handle, "get_global_param_string"));
        ASSERT_NE(errstring, nullptr);
    }
    void TearDown() override { close_property_library(handle); }

    // Reading consumes the message: a second call with no new failure in between returns an empty
    // string.
    std::string last_error() {
        char buf[512] = "";
        EXPECT_EQ(errstring("errstring", buf, sizeof buf), 1);
        return buf;
    }

    PropertyFolder folder{REFSIM_FAKE_COOLPROP};
    void* handle = nullptr;
    PropsSI_t props = nullptr;
    ErrorStringFn errstring = nullptr;
};

TEST_F(FakeCoolProp, SaturationLineIsPlausibleAndIncreasing) {
    double previous_T = 0.0;
    // Pressures are in Pa and must stay in ascending order, since each temperature is compared
    // with the one before.
    for (double p : {0.3e6, 0.5e6, 1.0e6, 1.5e6, 2.0e6}) {
        const double T = props("T", "P", p, "Q", 0.0, "FakeR");
        const double hl = props("H", "P", p, "Q", 0.0, "FakeR");
        const double hv = props("H", "P", p, "Q", 1.0, "FakeR");
        EXPECT_GT(T, previous_T);
        EXPECT_GT(T, 270.0);
        EXPECT_LT(T, 345.0);
        // The latent heat, hv - hl, has to lie between 120 and 190 kJ/kg.
        EXPECT_GT(hv - hl, 120e3);
        EXPECT_LT(hv - hl, 190e3);
        EXPECT_GT(props("D", "P", p, "Q", 0.0, "FakeR"), 10.0 * props("D", "P", p, "Q", 1.0, "FakeR"));
        previous_T = T;
    }
    EXPECT_NEAR(props("T", "P", 1e6, "Q", 0.5, "R134a"), 312.5, 1e-9);
}

// Every output is continuous in h across both dome boundaries, and the quality is linear inside.
TEST_F(FakeCoolProp, PropertiesAreContinuousAcrossTheDome) {
    const double p = 1.2e6;
    const double hl = props("H", "P", p, "Q", 0.0, "FakeR"), hv = props("H", "P", p, "Q", 1.0, "FakeR");
    // "Q" is left out because it does not vary smoothly here: it is -1 outside the dome.
    for (const char* out : {"T", "D", "V", "C", "O", "S"}) {
        for (double hb : {hl, hv}) {
            const double below = props(out, "P", p, "H", hb - 1e-3, "FakeR");
            const double above = props(out, "P", p, "H", hb + 1e-3, "FakeR");
            // The two points lie 2e-3 J/kg apart. The relative part allows about 3e-3 at a value
            // of 300; the absolute part keeps the tolerance above zero for values near zero.
            EXPECT_NEAR(below, above, 1e-5 * std::abs(below) + 1e-9) << out << " at h = " << hb;
        }
    }
    // The mixture enthalpy equals hl + 0.75 * (hv - hl), so the quality must come back as 0.75.
    EXPECT_NEAR(props("Q", "P", p, "H", 0.25 * hl + 0.75 * hv, "FakeR"), 0.75, 1e-12);
    EXPECT_EQ(props("Q", "P", p, "H", hv + 10e3, "FakeR"), -1.0);
    EXPECT_EQ(props("Q", "P", p, "H", hl - 10e3, "FakeR"), -1.0);
}

// (P, T) and (P, S) invert (P, H) for subcooled, two-phase and superheated states, and isentropic
// compression of saturated vapour ends superheated.
TEST_F(FakeCoolProp, TemperatureAndEntropyInvertEnthalpy) {
    const double p = 0.8e6;
    for (double h : {180e3, 240e3, 300e3, 400e3, 450e3}) {
        const double s = props("S", "P", p, "H", h, "FakeR");
        EXPECT_NEAR(props("H", "P", p, "S", s, "FakeR"), h, 1e-6) << h;
        const double T = props("T", "P", p, "H", h, "FakeR");
        // A negative quality marks a single-phase state. Inside the dome temperature is fixed by
        // pressure, so (P, T) cannot tell one enthalpy from another and the inversion is skipped.
        if (props("Q", "P", p, "H", h, "FakeR") < 0.0) {
            EXPECT_NEAR(props("H", "P", p, "T", T, "FakeR"), h, 1e-6) << h;
        }
    }
    // Keeping the entropy of saturated vapour from 0.3 to 1.2 MPa must end more than 5 K above
    // saturation at the higher pressure.
    const double s_suction = props("S", "P", 0.3e6, "Q", 1.0, "FakeR");
    const double T_discharge = props("T", "P", 1.2e6, "S", s_suction, "FakeR");
    EXPECT_GT(T_discharge, props("T", "P", 1.2e6, "Q", 1.0, "FakeR") + 5.0);
    // The ratio of the heat capacities at constant pressure and constant volume, for saturated
    // vapour.
    const double k = props("C", "P", 0.3e6, "Q", 1.0, "FakeR") / props("O", "P", 0.3e6, "Q", 1.0, "FakeR");
    EXPECT_GT(k, 1.05);
    EXPECT_LT(k, 1.2);
}

TEST_F(FakeCoolProp, SecondaryFluidsHaveConstantHeatCapacity) {
    EXPECT_EQ(props("C", "P", 101325.0, "T", 300.0, "Air"), 1006.0);
    EXPECT_EQ(props("C", "P", 2e5, "T", 290.0, "Water"), 4180.0);
    const double h = props("H", "P", 101325.0, "T", 300.0, "Air");
    EXPECT_NEAR(props("T", "P", 101325.0, "H", h, "Air"), 300.0, 1e-9);
    // Agrees with the ideal gas law: 101325 / (287 * 300) is about 1.177 kg/m3.
    EXPECT_NEAR(props("D", "P", 101325.0, "T", 300.0, "Air"), 1.177, 1e-3);
}

// Failures return HUGE_VAL and leave a message that "errstring" reads once.
TEST_F(FakeCoolProp, FailuresReturnHugeValWithMessage) {
    struct Case {
        const char *out, *in1;
        double v1;
        const char* in2;
        double v2;
        const char *fluid, *message_part;
    };
    // The expected fragment tells which check rejected the call. The third row passes enthalpy
    // before pressure, so the order of inputs matters; the last asks for a saturation state of
    // Air, which has none here although it accepts (P, T) and (P, H).
    const Case cases[] = {
        {"T", "P", 1e6, "Q", 0.0, "Nonexistent", "Nonexistent"},
        {"X", "P", 1e6, "Q", 0.0, "FakeR", "Output"},
        {"T", "H", 1e6, "P", 0.0, "FakeR", "First input"},
        {"T", "P", 1e6, "D", 1.0, "FakeR", "Second input"},
        {"T", "P", -1.0, "Q", 0.0, "FakeR", "Pressure"},
        {"T", "P", 1e6, "Q", 1.5, "FakeR", "Quality"},
        {"T", "P", 1e6, "H", NAN, "FakeR", "finite"},
        {"T", "P", 1e6, "Q", 0.0, "Air", "Air"},
    };
    for (const Case& c : cases) {
        // Infinity compares equal to itself, so a NaN result would fail here.
        EXPECT_EQ(props(c.out, c.in1, c.v1, c.in2, c.v2, c.fluid), HUGE_VAL) << c.message_part;
        EXPECT_NE(last_error().find(c.message_part), std::string::npos) << c.message_part;
        EXPECT_EQ(last_error(), "") << "errstring is cleared on read";
    }
    props("T", "P", 1e6, "Q", 0.0, "Nonexistent");
    char tiny[4] = "abc";
    // Four bytes cannot hold a message naming the fluid, so the call must return 0 and leave the
    // buffer as it was, not truncated.
    EXPECT_EQ(errstring("errstring", tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "abc");
}

TEST(PropertyFolderTest, LinksTheLibraryAndRestoresTheWorkingFolder) {
    const auto before = std::filesystem::current_path();
    std::filesystem::path made;
    {
        PropertyFolder folder(REFSIM_FAKE_COOLPROP);
        made = folder.path();
        EXPECT_EQ(std::filesystem::current_path(), made);
        EXPECT_TRUE(std::filesystem::is_symlink(made / "Frevalt_files" / PropertyFolder::library_name()));
        // Creating this second folder moves the working folder again, so the check of the first
        // comes before it. Destruction in reverse order steps back through the first folder to the
        // starting one.
        PropertyFolder empty("");
        EXPECT_FALSE(std::filesystem::exists(empty.path() / "Frevalt_files" / PropertyFolder::library_name()));
    }
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_FALSE(std::filesystem::exists(made));
}

}  // namespace
