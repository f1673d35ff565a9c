// What a run watches beyond non-finite values: property-library errors that leave the outputs finite,
// and bounds on the work of a run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "refsim/engine.hpp"
#include "sim_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using simtest::RowSink;

Json example(const std::string& name) {
    return Json::parse(simtest::read_file(fs::path(REFSIM_SOURCE_DIR) / "examples" / (name + ".json")));
}

struct Outcome {
    refsim::RunResult result;
    std::size_t rows = 0;
};

Outcome run(const Json& model_json, bool strict) {
    refsim::Model model = refsim::parse_model(model_json.dump(), fs::path(REFSIM_SOURCE_DIR) / "examples" / "model.json");
    model.strict = strict;
    RowSink rows;
    refsim::RunSettings s = refsim::settings_of(model);
    s.sink = &rows;
    refsim::Simulation sim(model, s, {REFSIM_PLUGIN_DIR});
    std::string error;
    try {
        sim.initialize();
        sim.run_to_end();
    } catch (const std::exception& e) {
        error = e.what();
    }
    Outcome o;
    o.result = sim.finish(error);
    o.rows = rows.times.size();
    return o;
}

bool has_note(const refsim::RunResult& r, const std::string& part) {
    for (const std::string& n : r.notes)
        if (n.find(part) != std::string::npos) return true;
    return false;
}

// A failed query answers with a huge value, not NaN: the outputs stay finite and the run would end as if
// all were well.  Each case is reported with the block, the first time and the library's message, and
// stops the run under strict with its rows kept.
TEST(PropertyErrors, ReportedWhenTheOutputsStayFinite) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* message_part;
    };
    const Case cases[] = {
        // (An unknown or empty fluid name is refused at initialisation: FluidNames below.)
        {"secondary pressure 0", [](Json& m) { m["blocks"]["P_sec"]["value"] = Json::array({0.0}); }, "PropsSI("},
        {"secondary pressure -1", [](Json& m) { m["blocks"]["P_sec"]["value"] = Json::array({-1.0}); }, "PropsSI("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json m = example("air_cooled_step");
        m["stop_time"] = 3.0;
        c.change(m);
        const Outcome quiet = run(m, false);
        EXPECT_TRUE(quiet.result.ok) << quiet.result.error;
        EXPECT_TRUE(has_note(quiet.result, "cond: the property library reported errors at ")) << quiet.result.notes.size();
        EXPECT_TRUE(has_note(quiet.result, "first at t = 0: ")) << "first time";
        EXPECT_TRUE(has_note(quiet.result, c.message_part)) << "the library's own message";

        const Outcome strict = run(m, true);
        EXPECT_FALSE(strict.result.ok);
        EXPECT_NE(strict.result.error.find("Condenser 'cond': the property library reported an error at t = 0 (strict): "),
                  std::string::npos)
            << strict.result.error;
        EXPECT_GE(strict.rows, 1u) << "the rows before the stop are kept";
    }
    // The examples themselves query nothing the library refuses.
    const Outcome clean = run(example("air_cooled_step"), true);
    EXPECT_TRUE(clean.result.ok) << clean.result.error;
}

// Operating points outside the range the equations hold for run on, each condition counted in the
// summary with its first time; strict stops at the first with one line, the rows up to it kept.
TEST(Envelope, ReportedWithTheFirstTimeAndStrictStops) {
    struct Case {
        const char* what;
        const char* model;
        std::function<void(Json&)> change;
        const char* note;
    };
    const Case cases[] = {
        {"two-phase inlet", "air_cooled_step", [](Json& m) { m["blocks"]["refrigerant"]["value"][2] = 300000.0; },
         "cond: refrigerant inlet not superheated (Q1_ref < 0) at "},
        {"hot secondary", "air_cooled_step", [](Json& m) { m["blocks"]["T_sec_in"]["value"] = Json::array({330.0}); },
         "cond: heat flows from the secondary fluid into the "},
        {"reversed pressure profile", "air_cooled_step",
         [](Json& m) { m["blocks"]["refrigerant"]["value"][3] = 990000.0; },
         "cond: outlet pressure above the inlet pressure (P_out > P_in) at "},
        {"negative secondary flow", "air_cooled_step",
         [](Json& m) {
             m["blocks"]["m_sec"]["before"] = -0.32;
             m["blocks"]["m_sec"]["after"] = -0.32;
         },
         "cond: "},
        {"discharge below suction", "compressor_condenser",
         [](Json& m) {
             m["blocks"]["low"] = Json::parse(R"({"type": "Constant", "value": [200000.0]})");
             for (Json& c : m["connections"])
                 if (c["to"] == "comp:0[1]") c["from"] = "low:0";
         },
         "comp: discharge pressure below the suction pressure (P_dis < P_suc) at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json m = example(c.model);
        m["stop_time"] = 2.0;
        c.change(m);
        const Outcome quiet = run(m, false);
        bool found = false;
        for (const std::string& n : quiet.result.notes)
            found = found || (n.rfind(c.note, 0) == 0 && n.find(", first at t = ") != std::string::npos);
        EXPECT_TRUE(found) << (quiet.result.notes.empty() ? quiet.result.error : quiet.result.notes.back());

        const Outcome strict = run(m, true);
        EXPECT_FALSE(strict.result.ok);
        EXPECT_NE(strict.result.error.find("(strict)"), std::string::npos) << strict.result.error;
        EXPECT_EQ(strict.result.error.find('\n'), std::string::npos) << "one line";
        EXPECT_GE(strict.rows, 1u) << "the rows up to the stop are kept";
    }
}

// A fluid name the property library does not know is refused at initialisation, naming the block, the
// parameter, the name and the nearest known fluids; names it knows in other spellings pass.
TEST(FluidNames, UnknownNamesAreRefusedAtInitialisation) {
    struct Case {
        const char* model;
        const char* block;
        int parameter;
        const char* fluid;
        const char* message;  // "" when the name is known
    };
    const Case cases[] = {
        {"air_cooled_step", "cond", 2, "Aire", "parameter 2 (secondary-fluid name) is 'Aire', a fluid the property library does not know; nearest known fluids: Air"},
        {"air_cooled_step", "cond", 2, "", "parameter 2 (secondary-fluid name) is '', a fluid the property library does not know"},
        {"air_cooled_step", "cond", 1, "R134", "parameter 1 (refrigerant name) is 'R134', a fluid the property library does not know; nearest known fluids: R134a"},
        {"compressor_condenser", "comp", 1, "R-134a", "Compressor: parameter 1 (refrigerant name) is 'R-134a'"},
        {"air_cooled_step", "cond", 2, "HEOS::Air", ""},
        {"air_cooled_step", "cond", 2, "air", ""},
        {"water_cooled_plate", "cond", 2, "water", ""},
        {"evaporator_air", "evap", 1, "R134", "Evaporator: parameter 1 (refrigerant name) is 'R134'"},
        {"evaporator_air", "evap", 2, "Aire", "Evaporator: parameter 2 (secondary-fluid name) is 'Aire'"},
        {"compressor_valve_condenser", "valve", 1, "R13a", "ExpansionValve: parameter 1 (refrigerant name) is 'R13a'"},
        {"compressor_valve_condenser", "comp", 1, "R134aa", "VolumetricCompressor: parameter 1 (refrigerant name) is 'R134aa'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.block) + " '" + c.fluid + "'");
        Json m = example(c.model);
        m["stop_time"] = 0.5;
        m["blocks"][c.block]["parameters"][static_cast<std::size_t>(c.parameter)] = c.fluid;
        const Outcome o = run(m, false);
        if (*c.message == '\0') {
            EXPECT_TRUE(o.result.ok) << o.result.error;
            continue;
        }
        EXPECT_FALSE(o.result.ok);
        EXPECT_EQ(o.rows, 0u);
        EXPECT_NE(o.result.error.find(c.message), std::string::npos) << o.result.error;
        EXPECT_NE(o.result.error.find("mdlInitializeConditions"), std::string::npos) << o.result.error;
        EXPECT_EQ(o.result.error.find('\n'), std::string::npos) << "one line";
    }
}

// Inputs the condenser's equations cannot take are named by their meaning, also when they make a value
// non-finite (the condition is then named before the value), and stop a strict run; a condition that
// only marks a simplification of the equations is a note and never stops one.
TEST(Envelope, ImpossibleInputsAreNamed) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* meaning;
        bool stops;  // the run stops (a non-finite value) even when not strict
    };
    auto flow = [](double m_in, double m_out) {
        return [=](Json& m) {
            m["blocks"]["m_in"] = Json{{"type", "Constant"}, {"value", {m_in}}};
            m["blocks"]["m_out"] = Json{{"type", "Constant"}, {"value", {m_out}}};
            for (Json& c : m["connections"]) {
                if (c["to"] == "cond:0[0]") c["from"] = "m_in:0";
                if (c["to"] == "cond:0[1]") c["from"] = "m_out:0";
            }
        };
    };
    const Case cases[] = {
        {"no refrigerant flow", flow(0.0, 0.0), "cond: no refrigerant flow (m_in + m_out == 0); non-finite ", true},
        {"negative refrigerant flow", flow(-0.015, -0.015), "cond: refrigerant flows backwards (a negative mass flow)", false},
        {"no secondary flow", [](Json& m) { m["blocks"]["m_sec"]["value"] = Json::array({0.0}); },
         "cond: no secondary flow (m_sec == 0); non-finite ", true},
        {"liquid inlet", [](Json& m) { m["blocks"]["h_in"]["value"] = Json::array({200000.0}); },
         "cond: refrigerant enters liquid (", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json m = example("water_cooled_plate");
        m["stop_time"] = 0.5;
        c.change(m);
        const Outcome quiet = run(m, false);
        if (c.stops) {
            EXPECT_FALSE(quiet.result.ok);
            EXPECT_EQ(quiet.result.error.rfind(c.meaning, 0), 0u) << quiet.result.error;
        } else {
            EXPECT_TRUE(has_note(quiet.result, c.meaning)) << quiet.result.error;
        }
        EXPECT_EQ(quiet.result.error.find("inlet not superheated"), std::string::npos) << quiet.result.error;
        const Outcome strict = run(m, true);
        EXPECT_FALSE(strict.result.ok);
        EXPECT_EQ(strict.result.error.rfind(c.meaning, 0), 0u) << strict.result.error;
        EXPECT_EQ(strict.result.error.find('\n'), std::string::npos) << "one line";
    }

    // After its water step the plate's subcooled zone heats water entering hotter than the refrigerant
    // outlet, from t = 100 on: noted, and a strict run goes past it (to the pressure-profile condition
    // that follows a few milliseconds later).
    Json plate = example("water_cooled_plate");
    plate["stop_time"] = 101.0;
    const char* zone3 = "cond: the subcooled zone gives heat to secondary fluid entering hotter than the refrigerant outlet";
    const Outcome quiet = run(plate, false);
    EXPECT_TRUE(quiet.result.ok) << quiet.result.error;
    EXPECT_TRUE(has_note(quiet.result, std::string(zone3) + " (its hot side is taken at the saturated-liquid temperature) "
                                                         "(Q3 > 0 and T_sec_in > T_out) at "));
    const Outcome strict = run(plate, true);
    EXPECT_EQ(strict.result.error.find(zone3), std::string::npos) << strict.result.error;
    EXPECT_GT(strict.result.end_time, 100.0);
}

// A field of a block's structure that the block never reads (a misspelled optional field) is noted with
// the nearest name the block reads, and refused under strict; the examples have none.
TEST(UnreadFields, NotedWithTheNearestNameAndRefusedUnderStrict) {
    struct Case {
        const char* model;
        const char* block;
        int parameter;
        const char* field;
        const char* note;
    };
    const Case cases[] = {
        {"water_cooled_plate", "cond", 4, "Condenser_charge_conserve",
         "cond: parameter 4 has a field 'Condenser_charge_conserve' the block does not read; did you mean 'Condenser_charge_conserving'?"},
        {"air_cooled_step", "cond", 0, "alfa4", "cond: parameter 0 has a field 'alfa4' the block does not read; did you mean 'alfa"},
        {"evaporator_air", "evap", 4, "Lminn", "evap: parameter 4 has a field 'Lminn' the block does not read; did you mean 'Lmin'?"},
        {"compressor_valve_condenser", "valve", 0, "Cd_a", "valve: parameter 0 has a field 'Cd_a' the block does not read; did you mean 'Cd_A'?"},
        {"compressor_valve_condenser", "comp", 0, "colour", "comp: parameter 0 has a field 'colour' the block does not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Json m = example(c.model);
        m["stop_time"] = 0.2;
        m["blocks"][c.block]["parameters"][static_cast<std::size_t>(c.parameter)][c.field] = 1.0;
        const Outcome quiet = run(m, false);
        EXPECT_TRUE(quiet.result.ok) << quiet.result.error;
        EXPECT_TRUE(has_note(quiet.result, c.note)) << (quiet.result.notes.empty() ? "" : quiet.result.notes.front());
        const Outcome strict = run(m, true);
        EXPECT_FALSE(strict.result.ok);
        EXPECT_EQ(strict.rows, 0u);
        EXPECT_EQ(strict.result.error.rfind(c.note, 0), 0u) << strict.result.error;
        EXPECT_NE(strict.result.error.find("(strict)"), std::string::npos) << strict.result.error;
    }
    for (const char* name : {"air_cooled_inport", "air_cooled_step", "compressor_condenser", "compressor_valve_condenser",
                             "evaporator_air", "mode_switch", "mode_switch_conserving", "mode_switch_mean",
                             "superheat_control", "water_cooled_plate"}) {
        SCOPED_TRACE(name);
        Json m = example(name);
        m["stop_time"] = 0.1;
        const Outcome o = run(m, false);
        EXPECT_FALSE(has_note(o.result, "the block does not read")) << o.result.notes.front();
    }
}

// A step too small to reach the stop time is refused before the run; a run is bounded in steps.
TEST(StepLimit, RefusesStepsThatCannotReachTheStop) {
    struct Case {
        const char* solver;
        double max_steps;
        const char* message;
    };
    const Case cases[] = {
        {R"({"type": "rk4", "fixed_step": 1e-300})", 1e8, "a step of 1e-300 s cannot reach the stop time t = 3 s within 100000000 steps"},
        {R"({"type": "bdf", "max_step": 1e-300})", 1e8, "a step of 1e-300 s cannot reach the stop time"},
        {R"({"type": "bdf"})", 2, "the run took 2 steps by t = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.solver);
        Json m = example("air_cooled_step");
        m["stop_time"] = 3.0;
        m["solver"] = Json::parse(c.solver);
        m["solver"]["max_steps"] = c.max_steps;
        const Outcome o = run(m, false);
        EXPECT_FALSE(o.result.ok);
        EXPECT_NE(o.result.error.find(c.message), std::string::npos) << o.result.error;
    }
}

}  // namespace
