// The Evaporator on R134a from the real CoolProp, run through the engine: steady balances against an
// independent effectiveness-NTU solve, the inventory through a drain and a fill, and the example's two
// switches (kept inventory, no chattering, the same times whatever the logging).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>

#include "property_folder.hpp"
#include "property_library.hpp"
#include "sim_support.hpp"
#include "twophase.hpp"

namespace {

using SimRun = simtest::Run;

// An air-cooled evaporator of about 2 kW at constant inputs; `m_out` is a block of the model.
std::string model(double stop, const std::string& m_out_block, const std::string& solver = R"("rel_tol": 1e-9, "abs_tol": 1e-11)") {
    // m_out_block is pasted in as raw JSON, so it must be a complete block object. The solver text
    // must be a list of members without braces, as it follows "type" inside the solver object.
    return R"({
  "stop_time": )" + std::to_string(stop) + R"(,
  "solver": {"type": "bdf", )" + solver + R"(},
  "output": {"interval": 1.0},
  "blocks": {
    "evap": {"type": "Evaporator", "parameters": [
      {"N_pasos": 2, "N_tubos": 20, "L_tubos": 1.8, "D_tubos": 0.009, "alfa1": 60.0, "alfa2": 30.0,
       "tipo_intercambiador": "CRO_UNMIX_MIX_1"},
      "R134a", "Air",
      {"L1_initial": 0.85, "P_initial": 320000.0, "h_out_initial": 410000.0, "gamma_initial": 0.973, "mode_initial": 1},
      {"Lmin": 0.02, "band": 0.02, "tau_gamma": 5.0}]},
    "m_in": {"type": "Constant", "value": [0.0133]},
    "m_out": )" + m_out_block + R"(,
    "h_in": {"type": "Constant", "value": [256000.0]},
    "T_sec_in": {"type": "Constant", "value": [298.15]},
    "m_sec": {"type": "Constant", "value": [0.3]},
    "P_sec": {"type": "Constant", "value": [101325.0]}
  },
  "connections": [
    {"from": "m_in:0", "to": "evap:0[0]"}, {"from": "m_out:0", "to": "evap:0[1]"}, {"from": "h_in:0", "to": "evap:0[2]"},
    {"from": "T_sec_in:0", "to": "evap:1[0]"}, {"from": "m_sec:0", "to": "evap:1[1]"}, {"from": "P_sec:0", "to": "evap:1[2]"}
  ]
})";
}

// Opens the property library directly as well, so the expected values are computed outside the
// block. folder_ is built before SetUp and destroyed after TearDown, and so covers the whole time
// the library is open.
class EvaporatorCoolProp : public ::testing::Test {
protected:
    void SetUp() override {
        char why[400];
        ASSERT_TRUE(open_property_library(&lib_, &props_, why, sizeof why)) << why;
    }
    void TearDown() override { close_property_library(lib_); }
    double props(const char* out, const char* n1, double v1, const char* n2, double v2, const char* fluid) const {
        return props_(out, n1, v1, n2, v2, fluid);
    }
    simtest::ScratchFolder scratch_;
    PropertyFolder folder_{REFSIM_REAL_COOLPROP};
    void* lib_ = nullptr;
    PropsSI_t props_ = nullptr;
};

// Value in the last logged row; the column must not be empty.
double last(const SimRun& r, const std::string& name) { return r.sink.column(name).back(); }

TEST_F(EvaporatorCoolProp, SteadyStateBalancesAndAgreesWithAnIndependentZoneSolve) {
    // Outflow equals inflow, so the mass stays at its initial value while pressure, length and
    // outlet enthalpy settle over 3000 s.
    const SimRun r = simtest::run_model(model(3000.0, R"({"type": "Constant", "value": [0.0133]})"), scratch_.path());
    ASSERT_EQ(last(r, "evap.mode"), 1.0);
    const double m = 0.0133, h_in = 256000.0, m_sec = 0.3, T_air = 298.15;
    // The pressure is taken from the run; the solve below is independent only for the length and
    // the superheat at that pressure.
    const double P = last(r, "evap.P"), h_out = last(r, "evap.h_out"), Q = last(r, "evap.Q_total");
    const double cp_air = props("C", "P", 101325.0, "T", T_air, "Air");
    // At rest nothing is stored, so the heat equals both the refrigerant's enthalpy gain and, in
    // the next check, what the air gives up.
    EXPECT_NEAR(Q, m * (h_out - h_in), 1e-6 * Q);
    EXPECT_NEAR(Q, m_sec * cp_air * (T_air - last(r, "evap.T_sec_out")), 1e-6 * Q);

    // Zone by zone at the run's pressure: the two-phase length that evaporates the inflow, then the
    // outlet enthalpy that the superheated zone's effectiveness gives (its specific heat at the mean).
    const double A = M_PI * 2 * 20 * 0.009 * 1.8;
    const double T_sat = props("T", "P", P, "Q", 1, "R134a"), h_v = props("H", "P", P, "Q", 1, "R134a");
    // Heat of a two-phase zone over the whole tube. Area and air flow both scale with L1, so the
    // effectiveness does not depend on it and the heat is proportional to L1. The capacity rate of
    // 1e12 W/K keeps the refrigerant at T_sat, as evaporation does.
    const double per_length = metodo_NTU(kExchangerCrossflow, A, 60.0, m_sec, cp_air, 1.0, 1e12, T_air, T_sat);
    const double L1 = m * (h_v - h_in) / per_length;
    double h = h_v + 1e4;
    // The specific heat depends on the outlet enthalpy being sought, so the two are iterated by
    // substitution from a guess 10 kJ/kg above saturation. The count is fixed, with no convergence
    // test.
    for (int n = 0; n < 100; ++n) {
        const double cp = props("C", "P", P, "H", 0.5 * (h_v + h), "R134a");
        // Area and air flow are the superheated zone's share 1 - L1, while the whole refrigerant
        // flow passes through it.
        h = h_v + metodo_NTU(kExchangerCrossflow, A * (1 - L1), 30.0, m_sec * (1 - L1), cp_air, m, cp, T_air, T_sat) / m;
    }
    const double superheat = props("T", "P", P, "H", h, "R134a") - T_sat;
    EXPECT_NEAR(last(r, "evap.L1"), L1, 1e-6 * L1);
    EXPECT_NEAR(last(r, "evap.superheat"), superheat, 1e-6 * superheat);
}

TEST_F(EvaporatorCoolProp, DrainAndFillChangeTheInventoryByTheNetFlow) {
    // Outflow exceeds inflow by 0.002 kg/s from about 20 to 41 s, then falls short by as much from
    // about 60 to 91 s. The last row is taken to hold until 150 s.
    scratch_.write("m_out.csv", "time,m_out\n0,0.0133\n20,0.0133\n21,0.0153\n40,0.0153\n41,0.0133\n60,0.0133\n"
                                "61,0.0113\n90,0.0113\n91,0.0133\n");
    const SimRun r = simtest::run_model(model(150.0, R"({"type": "Table", "file": "m_out.csv"})",
                                           R"("rel_tol": 1e-8, "abs_tol": 1e-10)"),
                                     scratch_.path());
    // Linear between the table's rows: the trapezoids are exact.
    const double t[] = {0, 20, 21, 40, 41, 60, 61, 90, 91, 150};
    const double q[] = {0, 0, 0.002, 0.002, 0, 0, -0.002, -0.002, 0, 0};  // m_out - m_in
    double net = 0.0;
    // The drain removes 0.001 + 0.038 + 0.001 = 0.040 kg and the fill adds 0.001 + 0.058 + 0.001 =
    // 0.060 kg, so net is +0.020 kg.
    for (int i = 1; i < 10; ++i) net -= 0.5 * (q[i] + q[i - 1]) * (t[i] - t[i - 1]);
    const auto M = r.sink.column("evap.M");
    EXPECT_NEAR(M.back() - M.front(), net, 1e-6 * M.front());
    // With a net of zero, a mass that never moved would pass the check above.
    EXPECT_NE(net, 0.0);
}

// The switches the run summary lists: (time, from, to).
std::vector<std::tuple<double, double, double>> switches(const SimRun& r) {
    std::vector<std::tuple<double, double, double>> s;
    for (const std::string& note : r.result.notes) {
        if (note.find("evap.mode switched") == std::string::npos) continue;
        // Matches entries such as "12.5 (1->2)" and captures the time and the two modes; one note
        // may hold several.
        const std::regex one(R"(([-0-9.e+]+) \(([0-9.]+)->([0-9.]+)\))");
        // The iterator keeps a reference to the expression and the text, so both must be named
        // objects that outlive the loop.
        for (std::sregex_iterator it(note.begin(), note.end(), one), end; it != end; ++it)
            s.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]));
    }
    return s;
}

TEST_F(EvaporatorCoolProp, ExampleFloodsAndRecoversOnceWithItsInventoryKept) {
    const std::string file = std::string(REFSIM_SOURCE_DIR) + "/examples/evaporator_air.json";
    const std::string text = simtest::read_file(file);
    std::vector<std::tuple<double, double, double>> found[2];
    const double intervals[2] = {1.0, 0.1};
    for (int k = 0; k < 2; ++k) {
        SimRun r;
        const refsim::Model m = refsim::parse_model(text, file);
        // Parsed and built anew for each interval, so no block state carries over from the first
        // run.
        refsim::Diagram diagram(m, simtest::plugin_folders());
        refsim::RunSettings s = refsim::settings_of(m);
        s.sink = &r.sink;
        // Only the logging interval differs between the two runs.
        s.output_interval = intervals[k];
        r.result = refsim::run_simulation(diagram, s);
        found[k] = switches(r);
        const auto M = r.sink.column("evap.M");
        // Spread over the whole run, not just end against start, so a jump at a switch that is
        // later undone would show.
        const auto [lo, hi] = std::minmax_element(M.begin(), M.end());
        EXPECT_LT((*hi - *lo) / M.front(), 1e-6) << "logging every " << intervals[k] << " s";
        for (double mismatch : r.sink.column("evap.switch_mismatch")) EXPECT_LE(mismatch, 1e-12);
    }
    // Exactly one flooding and one recovery; chattering would add entries. Asserted because the
    // lines below index the list.
    ASSERT_EQ(found[0].size(), 2u);
    EXPECT_EQ(std::get<1>(found[0][0]), 1.0);
    EXPECT_EQ(std::get<2>(found[0][0]), 2.0);
    EXPECT_EQ(std::get<2>(found[0][1]), 1.0);
    ASSERT_EQ(found[1].size(), 2u);
    // The times agree to 1 ms although the logging grids are 1 s and 0.1 s, so a switch cannot be
    // tied to a logged instant.
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(std::get<0>(found[0][i]), std::get<0>(found[1][i]), 1e-3);
}

}  // namespace
