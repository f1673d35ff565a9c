// The charge-conserving Condenser's account when nothing but the flows moves the inventory: with the
// inlet at its own mean pressure and the pressure state wired back without a Memory, a drain (three
// zones) closes to 1e-9 of the charge and a drain and refill through both configurations (both switches)
// to 2e-6, where the same runs with the inlet pressure fed back through a Memory stray by more than 1e-3
// (0.3 % and 7 %).  With balanced flows, ramps of the inlet enthalpy, the air flow and the inlet pressure
// and a compressor feeding the condenser leave the charge within 1e-7 (BalancedFlows...).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "audit.hpp"
#include "property_folder.hpp"
#include "sim_support.hpp"

namespace {

using simtest::run_refsim;
namespace fs = std::filesystem;

// The air-cooled condenser block keeping its inventory, from the `initial` conditions, its inlet pressure
// from `inlet` ("mean" or "input").
std::string conserving_condenser(const std::string& initial, const std::string& inlet) {
    return R"("cond": {"type": "Condenser", "parameters": [
      {"N_pasos": 2, "N_tubos": 15, "L_tubos": 1.5, "D_tubos": 0.009, "kperd": 0.0,
       "alfa1": 80.0, "alfa2": 120.0, "alfa3": 60.0, "tipo_intercambiador": "CRO_UNMIX_MIX_1"},
      "R134a", "Air", )" + initial + R"(,
      {"Lmin": 0.01, "Lmin_gamma": 0.02, "Kh": 0.5, "Kgamma": 0.0, "Condenser_charge_conserving": 1,
       "Condenser_inlet_pressure": ")" + inlet + R"("}]})";
}

// The air-cooled condenser keeping its inventory; `inlet` is "mean" (the pressure state wired back
// straight) or "memory" (the inlet pressure of the previous step).
std::string model(const std::string& inlet, const std::string& initial, const std::string& m_out, double stop) {
    const bool mean = inlet == "mean";
    return R"({"stop_time": )" + std::to_string(stop) + R"(, "solver": {"type": "bdf", "rel_tol": 1e-6, "abs_tol": 1e-8},
  "output": {"interval": 0.5},
  "blocks": {
    )" + conserving_condenser(initial, mean ? "mean" : "input") + R"(,
    "m_in": {"type": "Constant", "value": 0.0056},
    "m_out": )" + m_out + R"(,
    "h_in": {"type": "Constant", "value": 430000.0},
    "P_in": {"type": "Memory", "initial": 975422.0},
    "air": {"type": "Constant", "value": [303.15, 0.32, 101325.0]}
  },
  "connections": [
    {"from": "m_in:0", "to": "cond:0[0]"}, {"from": "m_out:0", "to": "cond:0[1]"},
    {"from": "h_in:0", "to": "cond:0[2]"}, {"from": "cond:1[1]", "to": "P_in:0"},
    {"from": ")" + std::string(mean ? "cond:1[1]" : "P_in:0") + R"(", "to": "cond:0[3]"},
    {"from": "air:0", "to": "cond:1"}
  ]
})";
}

const char* kNearSteady = R"({"Condenser_L1_inicial": 0.05417325315229712, "Condenser_P_inicial": 975422.0,
       "Condenser_h3_inicial": 249845.0, "Condenser_L3_inicial": 0.050267, "Condenser_gamma_inicial": 0.91399,
       "Condenser_mode": 1, "Condenser_h1_inicial": 424378.21523089765})";
const char* kDrain = R"({"type": "Step", "before": 0.0056, "after": 0.0086, "time": 2.0})";
// 7 g/s drained from 2 s, 5.6 g/s taken in from 30 s: the subcooled zone closes and reopens.
const char* kDrainAndRefill =
    R"({"type": "Table", "file": "m_out.csv"})";

TEST(ConservingDrift, TheFlowsAloneMoveTheInventoryWithTheInletAtTheMeanPressure) {
    PropertyFolder props{REFSIM_REAL_COOLPROP};
    std::ofstream(props.path() / "m_out.csv") << "time,m_out\n0,0.0056\n2,0.0056\n2,0.0126\n30,0.0126\n30,0.0\n58,0.0\n58,0.0056\n";
    struct Case {
        const char* what;
        const char* m_out;
        double stop;
        double mean_bound, memory_least;  // relative to the starting charge
    };
    const Case cases[] = {
        {"drain, three zones", kDrain, 8.0, 1e-8, 1e-3},
        {"drain and refill, both configurations", kDrainAndRefill, 64.0, 1e-5, 1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double drift[2] = {0.0, 0.0};
        int k = 0;
        for (const char* inlet : {"mean", "memory"}) {
            std::ofstream(props.path() / "model.json") << model(inlet, kNearSteady, c.m_out, c.stop);
            const auto run = run_refsim({"run", "model.json", "-o", "results.csv", "--no-progress"}, props.path());
            ASSERT_EQ(run.exit_code, 0) << run.err;
            const refsim::Model m = refsim::load_model(props.path() / "model.json");
            const auto accounts = refsim::audit::account_condensers(
                m, refsim::audit::read_results_csv(props.path() / "results.csv"), {REFSIM_TEST_PLUGIN_DIR, REFSIM_PLUGIN_DIR});
            ASSERT_EQ(accounts.size(), 1u);
            const auto& a = accounts[0];
            double worst = 0.0;
            for (std::size_t row = 0; row < a.time.size(); ++row) worst = std::max(worst, std::fabs(a.charge_drift(row)));
            drift[k++] = worst / a.charge[0];
            if (std::string(c.m_out) == kDrainAndRefill && std::string(inlet) == "mean") {
                EXPECT_NE(run.out.find("cond.mode switched 2 times"), std::string::npos) << run.out;
            }
        }
        std::printf("%s: largest drift %.3g of the charge at the mean pressure, %.3g through a Memory\n", c.what,
                    drift[0], drift[1]);
        EXPECT_LT(drift[0], c.mean_bound);
        EXPECT_GT(drift[1], c.memory_least);
    }
}

// The largest |charge drift| of the run's one condenser, relative to its starting charge.
double largest_drift(const fs::path& folder) {
    const refsim::Model m = refsim::load_model(folder / "model.json");
    const auto accounts = refsim::audit::account_condensers(
        m, refsim::audit::read_results_csv(folder / "results.csv"), {REFSIM_TEST_PLUGIN_DIR, REFSIM_PLUGIN_DIR});
    EXPECT_EQ(accounts.size(), 1u);
    if (accounts.empty()) return NAN;
    const auto& a = accounts[0];
    double worst = 0.0;
    for (std::size_t row = 0; row < a.time.size(); ++row) worst = std::max(worst, std::fabs(a.charge_drift(row)));
    return worst / a.charge[0];
}

// The air-cooled condenser keeping its inventory with balanced flows (5.6 g/s in and out), near its
// steady state, its inputs moving: `h_in`, `P_in` and `air` are block definitions.
std::string balanced_model(const std::string& inlet, const std::string& h_in, const std::string& P_in,
                           const std::string& air) {
    return R"({"stop_time": 100.0, "solver": {"type": "bdf", "rel_tol": 1e-6, "abs_tol": 1e-8},
  "output": {"interval": 0.5},
  "blocks": {
    )" + conserving_condenser(kNearSteady, inlet) + R"(,
    "m": {"type": "Constant", "value": 0.0056},
    "h_in": )" + h_in + R"(,
    "P_in": )" + P_in + R"(,
    "air": )" + air + R"(
  },
  "connections": [
    {"from": "m:0", "to": "cond:0[0]"}, {"from": "m:0", "to": "cond:0[1]"},
    {"from": "h_in:0", "to": "cond:0[2]"}, {"from": "P_in:0", "to": "cond:0[3]"}, {"from": "air:0", "to": "cond:1"}
  ]
})";
}

// The compressor-fed condenser of examples/compressor_condenser.json without its Memory: the inlet at the
// condenser's own mean pressure, the compressor's discharge pressure from the states port, the flow
// stepping from 5.6 to 6.4 g/s at 60 s into and out of the condenser.
std::string compressor_fed() {
    const char* initial = R"({"Condenser_L1_inicial": 0.0829, "Condenser_P_inicial": 1010487.0,
       "Condenser_h3_inicial": 245744.0, "Condenser_L3_inicial": 0.14798, "Condenser_gamma_inicial": 0.9113,
       "Condenser_mode": 1, "Condenser_h1_inicial": 432350.0})";
    return R"({"stop_time": 150.0, "solver": {"type": "bdf", "rel_tol": 1e-6, "abs_tol": 1e-8},
  "output": {"interval": 0.5},
  "blocks": {
    "comp": {"type": "Compressor", "parameters": [
      {"a": 50.0, "b": 1.2, "c": 0.05, "St": 1.0e-5, "UA_vsc": 1.0}, "R134a", 290000.0]},
    )" + conserving_condenser(initial, "mean") + R"(,
    "m_ref": {"type": "Step", "before": 0.0056, "after": 0.0064, "time": 60.0},
    "N_comp": {"type": "Constant", "value": 45.0},
    "h_suc": {"type": "Constant", "value": 408000.0},
    "T_amb": {"type": "Constant", "value": 303.15},
    "air": {"type": "Constant", "value": [303.15, 0.32, 101325.0]}
  },
  "connections": [
    {"from": "N_comp:0", "to": "comp:0[0]"}, {"from": "cond:1[1]", "to": "comp:0[1]"},
    {"from": "m_ref:0", "to": "comp:0[2]"}, {"from": "h_suc:0", "to": "comp:0[3]"}, {"from": "T_amb:0", "to": "comp:0[4]"},
    {"from": "m_ref:0", "to": "cond:0[0]"}, {"from": "m_ref:0", "to": "cond:0[1]"},
    {"from": "comp:0[1]", "to": "cond:0[2]"}, {"from": "cond:1[1]", "to": "cond:0[3]"}, {"from": "air:0", "to": "cond:1"}
  ]
})";
}

// With balanced flows the inventory of the conserving Condenser is a function of its states alone: ramps
// of the inlet enthalpy and of the air flow, and a compressor feeding it, leave its charge within 1e-6.
// An inlet pressure taken from the input moves the zone pressures and with them the charge: +10 kPa moves
// it by about 5e-3, where with the inlet at the mean pressure the input is not read.
TEST(ConservingDrift, BalancedFlowsKeepTheChargeWhileTheInputsMove) {
    PropertyFolder props{REFSIM_REAL_COOLPROP};
    // From 10 s to 70 s, then held.
    std::ofstream(props.path() / "h_in.csv") << "time,h_in\n0,430000\n10,430000\n70,440000\n";
    std::ofstream(props.path() / "P_in.csv") << "time,P_in\n0,975422\n10,975422\n70,985422\n";
    std::ofstream(props.path() / "air.csv") << "time,T,m,P\n0,303.15,0.32,101325\n10,303.15,0.32,101325\n70,303.15,0.40,101325\n";
    const std::string h_fixed = R"({"type": "Constant", "value": 430000.0})";
    const std::string h_ramp = R"({"type": "Table", "file": "h_in.csv"})";
    const std::string P_fixed = R"({"type": "Constant", "value": 975422.0})";
    const std::string P_ramp = R"({"type": "Table", "file": "P_in.csv"})";
    const std::string air_fixed = R"({"type": "Constant", "value": [303.15, 0.32, 101325.0]})";
    const std::string air_ramp = R"({"type": "Table", "file": "air.csv"})";
    struct Case {
        const char* what;
        std::string model;
        double bound;  // largest drift, relative to the starting charge; the least for a drift expected
        bool drifts;
    };
    const Case cases[] = {
        {"h_in +10 kJ/kg over 60 s", balanced_model("mean", h_ramp, P_fixed, air_fixed), 1e-6, false},
        {"air flow +25 % over 60 s", balanced_model("mean", h_fixed, P_fixed, air_ramp), 1e-6, false},
        {"P_in +10 kPa over 60 s, inlet at the mean pressure", balanced_model("mean", h_fixed, P_ramp, air_fixed), 1e-6, false},
        {"h_in +10 kJ/kg over 60 s, inlet pressure from the input", balanced_model("input", h_ramp, P_fixed, air_fixed), 1e-6, false},
        {"P_in +10 kPa over 60 s, inlet pressure from the input", balanced_model("input", h_fixed, P_ramp, air_fixed), 1e-4, true},
        {"compressor-fed, flow step", compressor_fed(), 1e-6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(props.path() / "model.json") << c.model;
        const auto run = run_refsim({"run", "model.json", "-o", "results.csv", "--no-progress"}, props.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const double drift = largest_drift(props.path());
        std::printf("%s: largest drift %.3g of the charge\n", c.what, drift);
        if (c.drifts) EXPECT_GT(drift, c.bound);
        else EXPECT_LT(drift, c.bound);
    }
}

}  // namespace
