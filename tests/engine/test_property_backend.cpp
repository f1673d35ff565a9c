// A model's property backend ("properties": {"backend": ...}): read from the model file and put before
// the fluid names of the plug-in blocks' dialog parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mx_array.hpp"
#include "refsim/model.hpp"

namespace {

std::string model_text(const std::string& properties) {
    return R"({"stop_time": 1.0, )" + properties + R"(
        "blocks": {"c": {"type": "Condenser", "parameters": [{"N": 2}, "R134a", "HEOS::Air", "Water", 5.0, "R134a"]}},
        "connections": []})";
}

std::string text_of(const mxArray* a) {
    if (!mxIsChar(a)) return "<not text>";
    char buffer[256];
    mxGetString(a, buffer, sizeof buffer);
    return buffer;
}

// The declared fluid parameters get the backend unless they name their own; other parameters, and
// parameters declared as fluids that are not text, stay as written; without a backend nothing changes.
TEST(PropertyBackend, PrefixesTheDeclaredFluidNames) {
    const refsim::Model tabular = refsim::parse_model(model_text(R"("properties": {"backend": "BICUBIC&HEOS"},)"), "m.json");
    EXPECT_EQ(tabular.property_backend, "BICUBIC&HEOS");
    const auto params = refsim::parameter_arrays(tabular, tabular.blocks.at(0), {1, 2, 3, 4});
    ASSERT_EQ(params.size(), 6u);
    EXPECT_EQ(text_of(params[1].get()), "BICUBIC&HEOS::R134a");
    EXPECT_EQ(text_of(params[2].get()), "HEOS::Air");
    EXPECT_EQ(text_of(params[3].get()), "BICUBIC&HEOS::Water");
    EXPECT_EQ(mxGetPr(params[4].get())[0], 5.0);
    EXPECT_EQ(text_of(params[5].get()), "R134a");

    const refsim::Model plain = refsim::parse_model(model_text(""), "m.json");
    EXPECT_EQ(plain.property_backend, "");
    const auto unchanged = refsim::parameter_arrays(plain, plain.blocks.at(0), {1, 2, 3});
    EXPECT_EQ(text_of(unchanged[1].get()), "R134a");
    EXPECT_EQ(text_of(unchanged[3].get()), "Water");
}

TEST(PropertyBackend, MalformedSettingIsAOneLineError) {
    const char* cases[] = {
        R"("properties": "BICUBIC&HEOS",)",
        R"("properties": {"backend": 3},)",
        R"("properties": {"backend": ""},)",
        R"("properties": {"backend": "BICUBIC&HEOS::"},)",
        R"("properties": {"backend": "HEOS", "tables": true},)",
    };
    for (const char* properties : cases) {
        try {
            refsim::parse_model(model_text(properties), "m.json");
            ADD_FAILURE() << properties << ": accepted";
        } catch (const refsim::ModelError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("m.json: ", 0), 0u) << what;
            EXPECT_NE(what.find("'properties'"), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

}  // namespace
