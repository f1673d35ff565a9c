// The one check of run settings a front end changes: each bad setting of bad_run_settings.json gives its
// message and leaves the settings as they were; good ones are set.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "refsim/run_overrides.hpp"

namespace {

// A missing or malformed file makes parse throw, and a file without "cases" makes at() throw, so
// the test fails instead of checking nothing.
nlohmann::json bad_settings() {
    std::ifstream in(std::string(REFSIM_SOURCE_DIR) + "/tests/engine/bad_run_settings.json");
    return nlohmann::json::parse(in).at("cases");
}

// Sets the one field named by setting and leaves the others unset. A name that matches no field
// gives an empty override.
refsim::RunOverrides overrides_of(const std::string& setting, const nlohmann::json& value) {
    refsim::RunOverrides o;
    if (setting == "output_mode") o.output_mode = value.get<std::string>();
    else if (setting == "solver") o.solver = value.get<std::string>();
    else {
        // The step count max_steps is read as a double like the rest, so the JSON cases can hold
        // fractional counts too.
        const double v = value.get<double>();
        for (auto [name, field] : {std::pair{"stop_time", &o.stop_time}, {"output_interval", &o.output_interval},
                                   {"rel_tol", &o.rel_tol}, {"abs_tol", &o.abs_tol}, {"max_step", &o.max_step},
                                   {"fixed_step", &o.fixed_step}, {"max_steps", &o.max_steps}})
            if (setting == name) *field = v;
    }
    return o;
}

TEST(RunOverrides, EachBadSettingHasItsOneMessage) {
    const nlohmann::json cases = bad_settings();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump());
        refsim::RunSettings s;
        // Marker values: if apply_overrides wrote either field before throwing, the checks after
        // the catch would see it.
        s.stop_time = 7.0;
        s.output_interval = 0.5;
        try {
            refsim::apply_overrides(overrides_of(c.at("setting"), c.at("value")), &s);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const refsim::ModelError& e) {
            // Compares the whole text, since the right side is a std::string; a partial match
            // fails.
            EXPECT_EQ(e.what(), c.at("message").get<std::string>());
        }
        EXPECT_EQ(s.stop_time, 7.0);
        EXPECT_EQ(s.output_interval, 0.5);
    }
}

TEST(RunOverrides, SetsWhatIsGivenAndKeepsTheRest) {
    refsim::RunSettings s;
    s.stop_time = 7.0;
    s.solver.rel_tol = 1e-3;
    refsim::RunOverrides o;
    // Zero is a given value here, distinct from a field left unset, and must reach the settings.
    o.output_interval = 0.0;
    o.output_mode = "stop";
    o.solver = "rk4";
    o.max_steps = 10.0;
    o.strict = true;
    refsim::apply_overrides(o, &s);
    EXPECT_EQ(s.stop_time, 7.0);
    EXPECT_EQ(s.solver.rel_tol, 1e-3);
    EXPECT_EQ(s.output_interval, 0.0);
    EXPECT_EQ(s.output_mode, refsim::OutputMode::stop);
    EXPECT_EQ(s.solver.type, refsim::SolverType::rk4);
    EXPECT_EQ(s.solver.max_steps, 10.0);
    EXPECT_TRUE(s.strict);
}

}  // namespace
