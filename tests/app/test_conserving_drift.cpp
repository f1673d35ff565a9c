// The charge-conserving Condenser's account when nothing but the flows moves the inventory: with the
// inlet at its own mean pressure and the pressure state wired back without a Memory, a drain (three
// zones) closes to 1e-6 of the charge and a drain and refill through both configurations (both switches)
// to 3e-5, where the same runs with the inlet pressure fed back through a Memory stray by more than 1e-3
// (0.3 % and 2 %).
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

// The air-cooled condenser keeping its inventory; `inlet` is "mean" (the pressure state wired back
// straight) or "memory" (the inlet pressure of the previous step).
std::string model(const std::string& inlet, const std::string& initial, const std::string& m_out, double stop) {
    const bool mean = inlet == "mean";
    return R"({"stop_time": )" + std::to_string(stop) + R"(, "solver": {"type": "bdf", "rel_tol": 1e-6, "abs_tol": 1e-8},
  "output": {"interval": 0.5},
  "blocks": {
    "cond": {"type": "Condenser", "parameters": [
      {"N_pasos": 2, "N_tubos": 15, "L_tubos": 1.5, "D_tubos": 0.009, "kperd": 0.0,
       "alfa1": 80.0, "alfa2": 120.0, "alfa3": 60.0, "tipo_intercambiador": "CRO_UNMIX_MIX_1"},
      "R134a", "Air", )" + initial + R"(,
      {"Lmin": 0.01, "Lmin_gamma": 0.02, "Kh": 0.5, "Kgamma": 0.0, "Condenser_charge_conserving": 1)" +
           (mean ? R"(, "Condenser_inlet_pressure": "mean")" : "") + R"(}]},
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

const char* kNearSteady = R"({"Condenser_L1_inicial": 0.0542, "Condenser_P_inicial": 975422.0,
       "Condenser_h3_inicial": 249845.0, "Condenser_L3_inicial": 0.050267, "Condenser_gamma_inicial": 0.91399,
       "Condenser_mode": 1})";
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
        {"drain, three zones", kDrain, 8.0, 1e-6, 1e-3},
        {"drain and refill, both configurations", kDrainAndRefill, 64.0, 3e-5, 1e-3},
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

}  // namespace
