// The charge and energy account (refsim audit) on a run of the air-cooled condenser with the real
// property library: the inflow integral is exact for source-driven flows, the account closes while the
// flows balance near a steady state, and a drain shows the three-zone equations' known loss (the
// inventory changes by about rho2/rho1 times the net flow).  Also the program's table, its signals file
// and its one-line errors.  The account of every block with an inventory: the evaporator example keeps
// its charge through both switches, a condenser example's figures, and a model of two blocks summed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit.hpp"
#include "property_folder.hpp"
#include "sim_support.hpp"

namespace {

using simtest::run_refsim;
namespace fs = std::filesystem;

// The condenser of the air-cooled example, drained by 3 g/s from t = 2 s.
const char* kDrainModel = R"({
  "stop_time": 8.0,
  "solver": {"type": "bdf", "rel_tol": 1e-6, "abs_tol": 1e-8},
  "output": {"interval": 0.5},
  "blocks": {
    "cond": {"type": "Condenser", "parameters": [
      {"N_pasos": 2, "N_tubos": 15, "L_tubos": 1.5, "D_tubos": 0.009, "kperd": 0.0,
       "alfa1": 80.0, "alfa2": 120.0, "alfa3": 60.0, "tipo_intercambiador": "CRO_UNMIX_MIX_1"},
      "R134a", "Air",
      {"Condenser_L1_inicial": 0.0485, "Condenser_P_inicial": 999816.0, "Condenser_h3_inicial": 245511.0,
       "Condenser_L3_inicial": 0.148227, "Condenser_gamma_inicial": 0.9121, "Condenser_mode": 1},
      {"Lmin": 0.01, "Lmin_gamma": 0.02, "Kh": 0.5, "Kgamma": 0.0}]},
    "m_in": {"type": "Constant", "value": 0.0056},
    "m_out": {"type": "Step", "before": 0.0056, "after": 0.0086, "time": 2.0},
    "inlet": {"type": "Constant", "value": [430000.0, 1005000.0]},
    "air": {"type": "Constant", "value": [303.15, 0.32, 101325.0]}
  },
  "connections": [
    {"from": "m_in:0", "to": "cond:0[0]"}, {"from": "m_out:0", "to": "cond:0[1]"},
    {"from": "inlet:0[0]", "to": "cond:0[2]"}, {"from": "inlet:0[1]", "to": "cond:0[3]"},
    {"from": "air:0", "to": "cond:1"}
  ]
})";

void write_file(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

class Audit : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(props_.path() / "drain.json", kDrainModel);
        const auto run = run_refsim({"run", "drain.json", "-o", "drain.csv", "--no-progress"}, props_.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    PropertyFolder props_{REFSIM_REAL_COOLPROP};
};


std::size_t row_at(const refsim::audit::CondenserAccount& a, double t) {
    for (std::size_t k = 0; k < a.time.size(); ++k)
        if (std::abs(a.time[k] - t) < 1e-9) return k;
    ADD_FAILURE() << "no row at t = " << t;
    return 0;
}

TEST_F(Audit, ClosesWhileFlowsBalanceAndShowsTheThreeZoneLossOnADrain) {
    const refsim::Model model = refsim::load_model(props_.path() / "drain.json");
    const auto results = refsim::audit::read_results_csv(props_.path() / "drain.csv");
    const auto accounts =
        refsim::audit::account_condensers(model, results, {REFSIM_TEST_PLUGIN_DIR, REFSIM_PLUGIN_DIR});
    ASSERT_EQ(accounts.size(), 1u);
    const auto& a = accounts[0];
    EXPECT_EQ(a.block, "cond");
    EXPECT_NEAR(a.volume, (((3.14159265359 * 2) * 15) * 0.009) * 1.5 * (0.009 / 4.0), 1e-15);
    const double M0 = a.charge[0];
    EXPECT_GT(M0, 0.5);  // about 0.72 kg of R134a
    EXPECT_LT(M0, 1.0);

    // Source-driven flows are integrated exactly: 3 g/s for 6 s left.
    const std::size_t end = a.time.size() - 1;
    EXPECT_NEAR(a.net_inflow[end], -0.003 * 6.0, 1e-12);
    EXPECT_EQ(a.net_inflow[row_at(a, 2.0)], 0.0);

    // Near the steady state with balanced flows both accounts close.
    const std::size_t k_balanced = row_at(a, 1.5);
    EXPECT_LT(std::abs(a.charge_drift(k_balanced)), 1e-6 * M0);
    EXPECT_LT(std::abs(a.energy_drift(k_balanced)), 1e-6 * a.energy[0]);

    // The outflow step moves the mean flow and with it the fitted superheated length: the inventory
    // jumps at t = 2 (by about -1.8 g) without a flow to explain it, and the account says so.
    const std::size_t k2 = row_at(a, 2.0);
    ASSERT_EQ(a.jumps.size(), 1u);
    EXPECT_EQ(a.jumps[0].cause, "inputs");
    EXPECT_EQ(a.jumps[0].time, 2.0);
    EXPECT_NEAR(a.jumps[0].charge_jump, a.charge_drift(k2) - a.charge_drift(k_balanced), 1e-7);
    EXPECT_LT(a.jumps[0].charge_jump, -1e-3);

    // The drain: the inventory falls by about rho2/rho1 times what left (the rest: the pressure falling
    // at fixed inlet pressure).
    double ratio = 0.0;
    int n = 0;
    for (std::size_t k = k2; k <= end; ++k, ++n) ratio += a.rho2[k] / a.rho1[k];
    ratio /= n;
    const double change = a.charge[end] - a.charge[k2], net = a.net_inflow[end] - a.net_inflow[k2];
    EXPECT_NEAR(change / net, ratio, 0.04 * ratio) << "change " << change << " kg, net " << net << " kg";
    EXPECT_GT(ratio, 1.5);
}

TEST_F(Audit, TheProgramPrintsTheTableAndWritesTheSignals) {
    const auto r = run_refsim({"audit", "drain.csv", "--model", "drain.json", "-o", "account.csv", "--rows", "4"},
                              props_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("cond: charge and energy account, V = 2.8628 L, 17 rows\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("g net inflow: drift "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("refsim audit: account signals in account.csv"), std::string::npos);
    const std::string csv = simtest::read_file(props_.path() / "account.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "time,cond.charge,cond.charge_in,cond.charge_drift,cond.energy,cond.energy_in,cond.energy_drift,"
              "cond.rho1,cond.rho2,cond.rho3");
}

TEST_F(Audit, ProblemsAreOneLineAndAFailedExit) {
    write_file(props_.path() / "short.csv", "time,a\n0,1\n");
    write_file(props_.path() / "other.csv", "time,x\n0,1\n1,2\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"audit", "drain.mat", "--model", "drain.json"},
         "refsim audit: error: results file drain.mat: the audit reads CSV results (.csv)\n"},
        {{"audit", "missing.csv", "--model", "drain.json"}, "refsim audit: error: cannot read results file missing.csv\n"},
        {{"audit", "short.csv", "--model", "drain.json"},
         "refsim audit: error: results file short.csv holds fewer than two rows\n"},
        {{"audit", "other.csv", "--model", "drain.json"},
         "refsim audit: error: results file other.csv has no signal 'cond.L1'\n"},
    };
    for (const Case& c : cases) {
        const auto r = run_refsim(c.args, props_.path());
        EXPECT_EQ(r.exit_code, 1) << c.args[1];
        EXPECT_EQ(r.err, c.message);
    }
}

// Copies the example files into the test's folder.
void copy_examples(const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(fs::path(REFSIM_SOURCE_DIR) / "examples"))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
}

class AuditExamples : public ::testing::Test {
protected:
    void SetUp() override { copy_examples(props_.path()); }
    void run(const std::string& model) {
        const auto r = run_refsim({"run", model + ".json", "-o", model + ".csv", "--no-progress"}, props_.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    refsim::audit::ModelAccount account(const std::string& model) {
        return refsim::audit::account_model(refsim::load_model(props_.path() / (model + ".json")),
                                            refsim::audit::read_results_csv(props_.path() / (model + ".csv")),
                                            {REFSIM_TEST_PLUGIN_DIR, REFSIM_PLUGIN_DIR});
    }
    PropertyFolder props_{REFSIM_REAL_COOLPROP};
};

// The evaporator floods and recovers; its hand-over keeps the inventory, so the charge stays within
// 1e-6 of its start over the whole run with both switches' jumps in it.
TEST_F(AuditExamples, TheEvaporatorKeepsItsChargeThroughBothSwitches) {
    ASSERT_NO_FATAL_FAILURE(run("evaporator_air"));
    const auto m = account("evaporator_air");
    ASSERT_EQ(m.blocks.size(), 1u);
    const auto& a = m.blocks[0];
    EXPECT_EQ(a.block, "evap");
    EXPECT_EQ(a.rows_without_state, 0);
    std::vector<std::string> switches;
    for (const auto& j : a.jumps)
        if (j.cause != "inputs") {
            switches.push_back(j.cause);
            EXPECT_LT(std::abs(j.charge_jump), 1e-12 * a.charge[0]) << j.cause;
        }
    EXPECT_EQ(switches, (std::vector<std::string>{"mode 1 -> 2", "mode 2 -> 1"}));
    double worst = 0.0;
    for (std::size_t k = 0; k < a.time.size(); ++k) worst = std::max(worst, std::abs(a.charge_drift(k)));
    EXPECT_LT(worst, 1e-6 * a.charge[0]);
    EXPECT_EQ(a.zone_density.size(), 2u);  // two zones, one of them absent while flooded
    EXPECT_FALSE(refsim::audit::shows_total(m));
}

// The figures of a condenser example with both switches, as the account has always printed them: with
// CoolProp's own P-H flash (REFSIM_FAST_FLASH=0), so that the run is PropsSI's to the bit; the front end's
// default flash moves the last printed digit (-24.851 g for -24.849 g).
TEST_F(AuditExamples, TheModeSwitchExampleKeepsItsFigures) {
    struct PlainFlash {
        PlainFlash() { setenv("REFSIM_FAST_FLASH", "0", 1); }
        ~PlainFlash() { unsetenv("REFSIM_FAST_FLASH"); }
    } plain_flash;
    ASSERT_NO_FATAL_FAILURE(run("mode_switch"));
    const auto r = run_refsim({"audit", "mode_switch.csv", "--model", "mode_switch.json"}, props_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* line :
         {"cond: mode 1 -> 2 after t = 41: the charge jumps by 3.479 g, the energy by 0.859 kJ\n",
          "cond: mode 2 -> 1 after t = 88: the charge jumps by -24.849 g, the energy by -6.133 kJ\n",
          "cond: the inputs jump at t = 110: the charge jumps by -1.883 g, the energy by -0.465 kJ\n",
          "cond: at t = 200 the charge has changed by 1.18 g against 30.00 g net inflow: drift -28.82 g (-7.014 % of "
          "the 411.0 g at the start); energy drift -6.918 kJ (-5.690 % of the 121.6 kJ at the start)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(r.out.find("model:"), std::string::npos);  // one block: no total
}

// `refsim steady` of the whole cycle at a charge asked for: a run from the steady model starts with the
// total charge the account gives equal to it to 1e-9, the superheat at the PI's setpoint; a charge that
// cannot fill the cycle is one line and writes nothing.
TEST_F(AuditExamples, TheCycleSteadyStateHoldsTheChargeAsked) {
    for (const char* charge : {"1.55", "1.75"}) {
        const auto steady =
            run_refsim({"steady", "cycle_r134a.json", "--charge", charge, "-o", "steady.json"}, props_.path());
        ASSERT_EQ(steady.exit_code, 0) << steady.err;
        EXPECT_NE(steady.out.find(std::string("refsim: charge ") + charge + " kg\n"), std::string::npos) << steady.out;
        const auto r = run_refsim({"run", "steady.json", "--stop-time", "2", "-o", "steady.csv", "--no-progress"},
                                  props_.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto results = refsim::audit::read_results_csv(props_.path() / "steady.csv");
        const auto m = refsim::audit::account_model(refsim::load_model(props_.path() / "steady.json"), results,
                                                    {REFSIM_TEST_PLUGIN_DIR, REFSIM_PLUGIN_DIR});
        ASSERT_EQ(m.blocks.size(), 2u);
        EXPECT_NEAR(m.charge[0], std::stod(charge), 1e-9 * std::stod(charge)) << charge;
        EXPECT_NEAR(results.column("evap.superheat")[0], 10.0, 1e-8) << charge;
        // Every state, the PI's integral part too, starts where it stays.
        EXPECT_EQ(steady.out.find("not written"), std::string::npos) << steady.out;
        for (const char* state : {"cond.P", "cond.L3", "evap.P_state", "evap.h_out_state", "pi.x"}) {
            const std::vector<double>& x = results.column(state);
            EXPECT_NEAR(x.back(), x.front(), 1e-9 * std::fabs(x.front())) << state << " at " << charge << " kg";
        }
    }
    const auto empty = run_refsim({"steady", "cycle_r134a.json", "--charge", "0.3", "-o", "empty.json"}, props_.path());
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.err.rfind("refsim: error: cycle_r134a.json: no steady state found at t = 0 s with a charge of 0.3 kg: ", 0), 0u)
        << empty.err;
    EXPECT_EQ(std::count(empty.err.begin(), empty.err.end(), '\n'), 1) << empty.err;
    EXPECT_FALSE(fs::exists(props_.path() / "empty.json"));
    EXPECT_FALSE(fs::exists(props_.path() / "empty.json.part"));
}

// A condenser being drained and the evaporator side by side: the model's account is the sum of both.
TEST_F(Audit, TwoBlocksSumIntoTheModelsAccount) {
    nlohmann::json model = nlohmann::json::parse(kDrainModel);
    const nlohmann::json evap = nlohmann::json::parse(simtest::read_file(fs::path(REFSIM_SOURCE_DIR) / "examples" / "evaporator_air.json"));
    model["blocks"]["evap"] = evap["blocks"]["evap"];
    model["blocks"]["evap_flow"] = {{"type", "Constant"}, {"value", {0.0133, 0.0133, 256000.0}}};
    model["blocks"]["evap_air"] = {{"type", "Constant"}, {"value", {298.15, 0.3, 101325.0}}};
    model["connections"].push_back({{"from", "evap_flow:0"}, {"to", "evap:0"}});
    model["connections"].push_back({{"from", "evap_air:0"}, {"to", "evap:1"}});
    write_file(props_.path() / "two.json", model.dump());
    const auto run = run_refsim({"run", "two.json", "-o", "two.csv", "--no-progress"}, props_.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto m = refsim::audit::account_model(refsim::load_model(props_.path() / "two.json"),
                                                refsim::audit::read_results_csv(props_.path() / "two.csv"),
                                                {REFSIM_TEST_PLUGIN_DIR, REFSIM_PLUGIN_DIR});
    ASSERT_EQ(m.blocks.size(), 2u);
    EXPECT_TRUE(refsim::audit::shows_total(m));
    const auto &cond = m.blocks[0].block == "cond" ? m.blocks[0] : m.blocks[1],
               &ev = m.blocks[0].block == "cond" ? m.blocks[1] : m.blocks[0];
    EXPECT_EQ(ev.block, "evap");
    const std::size_t end = m.time.size() - 1;
    for (std::size_t k : {std::size_t{0}, end / 2, end}) {
        EXPECT_DOUBLE_EQ(m.charge[k], cond.charge[k] + ev.charge[k]);
        EXPECT_DOUBLE_EQ(m.energy[k], cond.energy[k] + ev.energy[k]);
        EXPECT_NEAR(m.charge_drift(k), cond.charge_drift(k) + ev.charge_drift(k), 1e-12);
        // Nothing passes between the two: every stream crosses the model's boundary.
        EXPECT_NEAR(m.energy_drift(k), cond.energy_drift(k) + ev.energy_drift(k), 1e-6);
    }
    EXPECT_NEAR(m.net_inflow[end], -0.003 * 6.0, 1e-12);  // the drain; the evaporator's flows balance
    EXPECT_EQ(m.jumps.size(), cond.jumps.size() + ev.jumps.size());
    const auto r = run_refsim({"audit", "two.csv", "--model", "two.json", "-o", "two_account.csv"}, props_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("model: the whole charge and energy account of cond evap\n"), std::string::npos) << r.out;
    const std::string csv = simtest::read_file(props_.path() / "two_account.csv");
    EXPECT_NE(csv.substr(0, csv.find('\n')).find(",model_total.charge,model_total.charge_in,model_total.charge_drift,"),
              std::string::npos);
}

}  // namespace
