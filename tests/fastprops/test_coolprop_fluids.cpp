// CoolProp's fluid library as tools/build_coolprop.sh builds it (each fluid registered by its identifiers at
// the first query and read from its own compressed document when first asked for): every listed fluid
// answers under its CAS number and each alias (as written and in upper case) with the same constants, the
// JSON CoolProp hands out is the fluid's own, and an unknown name fails with CoolProp's message, before
// and after fluids have been read.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "front_end_folder.hpp"

namespace {

using FluidParamFn = long (*)(const char*, const char*, char*, int);

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(CoolPropFluids, EveryFluidAnswersUnderEachOfItsIdentifiers) {
    const fastprops_test::PropertyLibrary real{fastprops_test::real_coolprop_path()};
    const auto fluid_param = reinterpret_cast<FluidParamFn>(dlsym(real.handle, "get_fluid_param_string"));
    ASSERT_NE(fluid_param, nullptr);
    std::vector<char> buffer(1 << 20);
    const auto global = [&](const char* name) {
        return real.errstring_fn(name, buffer.data(), static_cast<int>(buffer.size())) == 1 ? std::string(buffer.data()) : "";
    };
    const auto param = [&](const std::string& fluid, const char* name) {
        return fluid_param(fluid.c_str(), name, buffer.data(), static_cast<int>(buffer.size())) == 1 ? std::string(buffer.data())
                                                                                                  : "";
    };
    const auto unknown = [&] {
        EXPECT_EQ(real.props("Tcrit", "", 0, "", 0, "NoSuchFluid"), HUGE_VAL);
        EXPECT_NE(real.errstring().find("key [NoSuchFluid] was not found in string_to_index_map"), std::string::npos);
    };
    unknown();
    const std::vector<std::string> fluids = split(global("FluidsList"));
    ASSERT_GT(fluids.size(), 100u);
    for (const std::string& fluid : fluids) {
        SCOPED_TRACE(fluid);
        const double Tcrit = real.props("Tcrit", "", 0, "", 0, fluid.c_str()), M = real.props("M", "", 0, "", 0, fluid.c_str());
        ASSERT_TRUE(std::isfinite(Tcrit) && std::isfinite(M)) << real.errstring();
        // The aliases from the fluid's JSON: the comma-separated list cannot tell "1,2-..." apart
        const nlohmann::json json = nlohmann::json::parse(param(fluid, "JSON"));
        ASSERT_TRUE(json.is_array() && json.size() == 1u);
        const nlohmann::json& info = json[0].at("INFO");
        EXPECT_EQ(info.at("NAME").get<std::string>(), fluid);
        std::vector<std::string> names{info.at("CAS").get<std::string>()};
        for (const auto& alias : info.at("ALIASES")) {
            names.push_back(alias.get<std::string>());
            names.push_back(upper(alias.get<std::string>()));
        }
        for (const std::string& name : names) {
            EXPECT_EQ(real.props("Tcrit", "", 0, "", 0, name.c_str()), Tcrit) << name;
            EXPECT_EQ(real.props("M", "", 0, "", 0, name.c_str()), M) << name;
        }
    }
    EXPECT_EQ(split(global("FluidsList")), fluids);  // the list as it was, every fluid now read
    unknown();
}

}  // namespace
