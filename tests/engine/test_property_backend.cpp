// A model's property backend ("properties": {"backend": ...}): read from the model file and put before
// the fluid names of the plug-in blocks' dialog parameters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mx_array.hpp"
#include "port_description.hpp"
#include "refsim/model.hpp"

namespace {

// `properties` is pasted in before "blocks", so it must carry its own trailing comma; an empty
// string still leaves valid JSON. The block's parameters count from 0: 0 is the structure, 1 to 3
// are fluid names, 4 is a number, and 5 repeats the text of 1.
std::string model_text(const std::string& properties) {
    return R"({"stop_time": 1.0, )" + properties + R"(
        "blocks": {"c": {"type": "Condenser", "parameters": [{"N": 2}, "R134a", "HEOS::Air", "Water", 5.0, "R134a"]}},
        "connections": []})";
}

// A parameter that is not text comes back as a marker, so a wrong type shows up as a readable
// mismatch in the comparison.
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
    // Index 4 is declared a fluid but holds 5.0, and index 5 holds a fluid name but is not
    // declared. Together they show that a prefix needs both the declaration and a text value.
    const auto params = refsim::parameter_arrays(tabular, tabular.blocks.at(0), {1, 2, 3, 4});
    ASSERT_EQ(params.size(), 6u);
    EXPECT_EQ(text_of(params[1].get()), "BICUBIC&HEOS::R134a");
    // This name already carries a backend, so a second prefix would have made it
    // BICUBIC&HEOS::HEOS::Air.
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

// "fluids" picks the roles the backend applies to; by default the refrigerant alone.  A block's description
// splits its fluid parameters with "refrigerant_parameters"; without that key every one is refrigerant.
TEST(PropertyBackend, FluidRolesChooseWhichNamesGetTheBackend) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("refsim_fluid_roles_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Each stream is a temporary that closes at the end of its statement, so the descriptions are
    // complete on disk before they are read below.
    std::ofstream(folder / "Split.ports.json") << R"({"fluid_parameters": [1, 2, 3], "refrigerant_parameters": [1]})";
    std::ofstream(folder / "Whole.ports.json") << R"({"fluid_parameters": [1, 2]})";
    // Parameter 2 is called a refrigerant without being among the fluid parameters, which must
    // throw.
    std::ofstream(folder / "Wrong.ports.json") << R"({"fluid_parameters": [1], "refrigerant_parameters": [2]})";
    using refsim::FluidRoles;
    // The flags are refrigerant first, secondary second. No .so is ever created here: the path
    // only leads to the .ports.json of the same stem.
    EXPECT_EQ(refsim::fluid_parameters(folder / "Split.so", FluidRoles{true, false}), (std::vector<int>{1}));
    EXPECT_EQ(refsim::fluid_parameters(folder / "Split.so", FluidRoles{false, true}), (std::vector<int>{2, 3}));
    // Without roles the call returns both kinds, unlike a model without "fluids", which picks the
    // refrigerant alone.
    EXPECT_EQ(refsim::fluid_parameters(folder / "Split.so"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(refsim::fluid_parameters(folder / "Whole.so", FluidRoles{true, false}), (std::vector<int>{1, 2}));
    EXPECT_TRUE(refsim::fluid_parameters(folder / "Whole.so", FluidRoles{false, true}).empty());
    EXPECT_THROW(refsim::fluid_parameters(folder / "Wrong.so"), std::runtime_error);

    const auto roles_of = [](const std::string& properties) {
        const refsim::Model m = refsim::parse_model(model_text(properties), "m.json");
        return std::pair{m.backend_for_refrigerant, m.backend_for_secondary};
    };
    EXPECT_EQ(roles_of(R"("properties": {"backend": "BICUBIC&HEOS"},)"), std::pair(true, false));
    // The roles are listed secondary first to show that their order does not matter.
    EXPECT_EQ(roles_of(R"("properties": {"backend": "BICUBIC&HEOS", "fluids": ["secondary", "refrigerant"]},)"),
              std::pair(true, true));
    EXPECT_EQ(roles_of(R"("properties": {"backend": "BICUBIC&HEOS", "fluids": ["secondary"]},)"), std::pair(false, true));
    std::filesystem::remove_all(folder);
}

TEST(PropertyBackend, MalformedSettingIsAOneLineError) {
    const char* cases[] = {
        R"("properties": "BICUBIC&HEOS",)",
        R"("properties": {"backend": 3},)",
        R"("properties": {"backend": ""},)",
        R"("properties": {"backend": "BICUBIC&HEOS::"},)",
        R"("properties": {"backend": "HEOS", "tables": true},)",
        R"("properties": {"backend": "HEOS", "fluids": []},)",
        R"("properties": {"backend": "HEOS", "fluids": ["refrigerant", "brine"]},)",
        R"("properties": {"backend": "HEOS", "fluids": "refrigerant"},)",
    };
    // Each text is valid JSON once inserted, so the refusal must come from the setting's own
    // checks.
    for (const char* properties : cases) {
        try {
            refsim::parse_model(model_text(properties), "m.json");
            ADD_FAILURE() << properties << ": accepted";
        } catch (const refsim::ModelError& e) {
            const std::string what = e.what();
            // Searching backwards from position 0 can match only at the start, so this tests for
            // the prefix, the name given to parse_model.
            EXPECT_EQ(what.rfind("m.json: ", 0), 0u) << what;
            EXPECT_NE(what.find("'properties'"), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

}  // namespace
