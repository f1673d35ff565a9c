// The property-library binding against the real CoolProp: opening by the relative path from a working
// folder, resolving PropsSI, saturation data of R134a, the conventions the fake library copies, and the
// messages for a missing library and for a library without PropsSI.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "property_folder.hpp"
#include "property_library.hpp"

namespace {

using ErrorStringFn = long (*)(const char*, char*, int);

double not_a_property(const char*, const char*, double, const char*, double, const char*) { return 0.0; }

class RealCoolProp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(REFSIM_REAL_COOLPROP))
            << "CoolProp is not installed at " REFSIM_REAL_COOLPROP "; run tools/setup.sh";
        folder = std::make_unique<PropertyFolder>(REFSIM_REAL_COOLPROP);
        char message[512] = "";
        ASSERT_TRUE(open_property_library(&handle, &props, message, sizeof message)) << message;
        errstring = reinterpret_cast<ErrorStringFn>(dlsym(handle, "get_global_param_string"));
        ASSERT_NE(errstring, nullptr);
    }
    void TearDown() override { close_property_library(handle); }

    std::unique_ptr<PropertyFolder> folder;
    void* handle = nullptr;
    PropsSI_t props = nullptr;
    ErrorStringFn errstring = nullptr;
};

TEST_F(RealCoolProp, GivesTheSaturationPressureOfR134a) {
    EXPECT_NEAR(props("P", "T", 313.15, "Q", 0.0, "R134a"), 1.0166e6, 1.0166e6 * 1e-3);
    const double hl = props("H", "P", 1e6, "Q", 0.0, "R134a"), hv = props("H", "P", 1e6, "Q", 1.0, "R134a");
    EXPECT_NEAR(props("Q", "P", 1e6, "H", 0.5 * (hl + hv), "R134a"), 0.5, 1e-6);
    EXPECT_NEAR(props("C", "P", 101325.0, "T", 300.0, "Air"), 1006.0, 10.0);
}

// The fake library used by the block tests reports single-phase quality and failures the same way.
TEST_F(RealCoolProp, ConventionsMatchTheFakeLibrary) {
    const double hv = props("H", "P", 1e6, "Q", 1.0, "R134a");
    EXPECT_EQ(props("Q", "P", 1e6, "H", hv + 50e3, "R134a"), -1.0);
    EXPECT_EQ(props("T", "P", 1e6, "Q", 0.0, "Nonexistent"), HUGE_VAL);
    char buf[1000] = "";
    ASSERT_EQ(errstring("errstring", buf, sizeof buf), 1);
    EXPECT_NE(std::string(buf).find("Nonexistent"), std::string::npos) << buf;
    ASSERT_EQ(errstring("errstring", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "") << "errstring is cleared on read";
}

// The library is opened lazily and locally: its symbols do not leak into the global namespace, so a
// second deliverable resolves its own PropsSI through its own handle.
TEST_F(RealCoolProp, IsOpenedLocally) {
    EXPECT_EQ(kPropertyLibraryOpenMode, RTLD_LAZY | RTLD_LOCAL);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "PropsSI"), nullptr);
    void* second_handle = nullptr;
    PropsSI_t second = nullptr;
    char message[512] = "";
    ASSERT_TRUE(open_property_library(&second_handle, &second, message, sizeof message)) << message;
    EXPECT_EQ(second_handle, handle) << "the loader counts openings of one file";
    EXPECT_EQ(second, props);
    close_property_library(second_handle);
}

TEST(PropertyLibraryOpen, ReportsMissingLibraryAndMissingFunction) {
    struct Case {
        const char* library;
        const char* expected;
    };
    const Case cases[] = {
        {"", "cannot open the property library 'Frevalt_files/libCoolProp.so': "},
        {REFSIM_NO_PROPSSI_LIBRARY, "the property library 'Frevalt_files/libCoolProp.so' has no function 'PropsSI': "},
    };
    for (const Case& c : cases) {
        PropertyFolder folder(c.library);
        void* handle = nullptr;
        PropsSI_t props = &not_a_property;  // must be cleared on failure
        char message[512] = "";
        EXPECT_FALSE(open_property_library(&handle, &props, message, sizeof message)) << c.library;
        EXPECT_EQ(props, nullptr) << c.library;
        EXPECT_EQ(std::string(message).rfind(c.expected, 0), 0u) << message;
        close_property_library(handle);
    }
}

}  // namespace
