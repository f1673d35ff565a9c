// The output order with the ports' finer dependencies and the algebraic loops the engine solves, on the
// compressor-fed condenser: its pressure state wired straight back (no Memory) gives the same outputs as
// constants holding that pressure, a loop through the outlet pressure is solved to the same result, and
// loops without a unique solution or without the setting are refused.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim_support.hpp"

namespace {

using namespace simtest;

// compressor_condenser.json's blocks; `p_dis` and `p_in` are the sources of the compressor's discharge
// pressure and of the condenser's inlet pressure, `solver` extra solver fields.
std::string compressor_condenser(const std::string& p_dis, const std::string& p_in, const std::string& extra_blocks = "",
                                 const std::string& solver = "", double stop = 0.5) {
    return R"({"stop_time": )" + std::to_string(stop) + R"(, "solver": {"type": "bdf", "rel_tol": 1e-4, "abs_tol": 1e-6)" +
           solver + R"(}, "output": {"interval": 0.25},
  "blocks": {
    "comp": {"type": "Compressor", "parameters": [{"a": 50.0, "b": 1.2, "c": 0.05, "St": 1.0e-5, "UA_vsc": 1.0}, "R134a", 290000.0]},
    "cond": {"type": "Condenser", "parameters": [
      {"N_pasos": 2, "N_tubos": 15, "L_tubos": 1.5, "D_tubos": 0.009, "kperd": 0.0,
       "alfa1": 80.0, "alfa2": 120.0, "alfa3": 60.0, "tipo_intercambiador": "CRO_UNMIX_MIX_1"},
      "R134a", "Air",
      {"Condenser_L1_inicial": 0.0829, "Condenser_P_inicial": 1010487.0, "Condenser_h3_inicial": 245744.0,
       "Condenser_L3_inicial": 0.14798, "Condenser_gamma_inicial": 0.9113, "Condenser_mode": 1},
      {"Lmin": 0.01, "Lmin_gamma": 0.02, "Kh": 0.5, "Kgamma": 0.0}]},
    "m_ref": {"type": "Constant", "value": [0.0064]},
    "N_comp": {"type": "Constant", "value": [45.0]},
    "h_suc": {"type": "Constant", "value": [408000.0]},
    "T_amb": {"type": "Constant", "value": [303.15]},
    "T_sec_in": {"type": "Constant", "value": [303.15]},
    "m_sec": {"type": "Constant", "value": [0.32]},
    "P_sec": {"type": "Constant", "value": [101325.0]})" +
           extra_blocks + R"(},
  "connections": [
    {"from": "N_comp:0", "to": "comp:0[0]"}, {"from": ")" + p_dis + R"(", "to": "comp:0[1]"},
    {"from": "m_ref:0", "to": "comp:0[2]"}, {"from": "h_suc:0", "to": "comp:0[3]"}, {"from": "T_amb:0", "to": "comp:0[4]"},
    {"from": "m_ref:0", "to": "cond:0[0]"}, {"from": "m_ref:0", "to": "cond:0[1]"},
    {"from": "comp:0[1]", "to": "cond:0[2]"}, {"from": ")" + p_in + R"(", "to": "cond:0[3]"},
    {"from": "T_sec_in:0", "to": "cond:1[0]"}, {"from": "m_sec:0", "to": "cond:1[1]"}, {"from": "P_sec:0", "to": "cond:1[2]"}]})";
}

const char* kHeld = R"(, "P_held": {"type": "Constant", "value": [1010487.0]})";

// The condenser's pressure state wired back to the compressor and to its own inlet in one output pass:
// the states port holds the states before the pass, so every block sees what constants holding the
// starting pressure give it, bit for bit.
TEST(OutputOrder, AStateWiredBackNeedsNoMemory) {
    const simtest::Run fed = run_model(compressor_condenser("cond:1[1]", "cond:1[1]"));
    const simtest::Run held = run_model(compressor_condenser("P_held:0", "P_held:0", kHeld));
    ASSERT_TRUE(fed.result.ok) << fed.result.error;
    ASSERT_TRUE(held.result.ok) << held.result.error;
    for (const char* name : {"comp.P_suc", "comp.h_dis", "comp.W_comp", "cond.h_out", "cond.Q_total", "cond.L1_used",
                             "cond.P_out", "cond.dPdt", "cond.dL3dt"})
        EXPECT_EQ(fed.sink.at(name, 0.0), held.sink.at(name, 0.0)) << name;
    // Later the pressure moves, and the fed run follows it.
    EXPECT_NE(fed.sink.at("cond.P", 0.5), 1010487.0);
}

// The outlet pressure P_out = 2 P - P_in depends on the condenser's inputs, so feeding it to the
// compressor closes a loop through comp.h_dis -> cond.h_in.  With the inlet at the state P it equals P,
// and the solved loop gives the run with the state wired back.
TEST(OutputOrder, ALoopNoStateBreaksIsSolvedWhenAsked) {
    const std::string solve = R"(, "algebraic_loops": "solve")";
    const simtest::Run looped = run_model(compressor_condenser("cond:0[20]", "cond:1[1]", "", solve, 2.0));
    const simtest::Run fed = run_model(compressor_condenser("cond:1[1]", "cond:1[1]", "", "", 2.0));
    ASSERT_TRUE(looped.result.ok) << looped.result.error;
    ASSERT_TRUE(fed.result.ok) << fed.result.error;
    for (const char* name : {"cond.P", "comp.P_suc", "comp.h_dis", "cond.h_out"})
        for (double t : {0.0, 1.0, 2.0})
            EXPECT_NEAR(looped.sink.at(name, t), fed.sink.at(name, t), 1e-8 * std::fabs(fed.sink.at(name, t)))
                << name << " at " << t;

    try {
        run_model(compressor_condenser("cond:0[20]", "cond:1[1]"));
        ADD_FAILURE() << "the loop was accepted without the setting";
    } catch (const refsim::ModelError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("algebraic loop: comp -> cond -> comp"), std::string::npos) << what;
        EXPECT_NE(what.find("\"algebraic_loops\": \"solve\""), std::string::npos) << what;
    }
}

// A loop of two blocks that pass their input on has every value as a solution: refused at the first
// pass, naming the loop and the time, in one line.
TEST(OutputOrder, ALoopWithoutAUniqueSolutionIsRefused) {
    const std::string pass_on = R"({"type": "Recorder", "parameters": [{"states": 0}]})";
    const simtest::Run r = run_model(R"({"stop_time": 0.1, "solver": {"algebraic_loops": "solve"}, "blocks": {"a": )" + pass_on +
                            R"(, "b": )" + pass_on +
                            R"(}, "connections": [{"from": "a:0[0]", "to": "b:0"}, {"from": "b:0[0]", "to": "a:0"}]})");
    EXPECT_FALSE(r.result.ok);
    EXPECT_NE(r.result.error.find("algebraic loop a -> b -> a has no unique solution"), std::string::npos)
        << r.result.error;
    EXPECT_NE(r.result.error.find("t = 0"), std::string::npos) << r.result.error;
    EXPECT_EQ(r.result.error.find('\n'), std::string::npos) << r.result.error;
}

}  // namespace
