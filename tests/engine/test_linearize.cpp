// Linear models: a one-state block whose A, B, C, D are known, the air-cooled condenser's linear step
// response against the nonlinear run, its zero eigenvalues explained, and the files the program writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "refsim/engine.hpp"
#include "refsim/linearize.hpp"
#include "sim_support.hpp"

namespace {

namespace fs = std::filesystem;

refsim::LinearizeOptions at(std::optional<double> t) {
    refsim::LinearizeOptions o;
    o.at = t;
    o.plugin_folders = simtest::plugin_folders();
    return o;
}

// dx/dt = -4 x + u with u an Inport through a Memory (which passes its input on at an operating point)
// and y = x an Outport.
TEST(Linearize, OneStateBlockThroughAMemory) {
    const refsim::Model model = refsim::parse_model(R"({"stop_time": 10.0,
      "blocks": {"u": {"type": "Inport", "start": 2.0},
                 "held": {"type": "Memory", "initial": 0.0},
                 "rec": {"type": "Recorder", "parameters": [{"decay": 4.0}]},
                 "y": {"type": "Outport"}},
      "connections": [{"from": "u:0", "to": "held:0"}, {"from": "held:0", "to": "rec:0"},
                      {"from": "rec:0[0]", "to": "y:0"}]})", fs::temp_directory_path() / "lin.json");
    const refsim::LinearModel lin = refsim::linearize(model, at(std::nullopt));
    ASSERT_EQ(lin.states, std::vector<std::string>{"rec.x[0]"});
    ASSERT_EQ(lin.inputs, std::vector<std::string>{"u"});
    ASSERT_EQ(lin.outputs, std::vector<std::string>{"y"});
    EXPECT_NEAR(lin.x0[0], 0.5, 1e-12);  // the Memory holds the Inport's 2 at the steady state
    EXPECT_NEAR(lin.A(0, 0), -4.0, 1e-8);
    EXPECT_NEAR(lin.B(0, 0), 1.0, 1e-8);
    EXPECT_NEAR(lin.C(0, 0), 1.0, 1e-8);
    EXPECT_NEAR(lin.D(0, 0), 0.0, 1e-8);
    ASSERT_EQ(lin.eigenvalues.size(), 1u);
    EXPECT_NEAR(lin.eigenvalues[0].real(), -4.0, 1e-8);
    EXPECT_TRUE(lin.zero_modes.empty());
}

// dx/dt = A x + B du from 0 by classical Runge-Kutta with step h; y = C x + D du at every whole second.
std::vector<std::vector<double>> linear_step_response(const refsim::LinearModel& lin, double du, double seconds) {
    const int n = lin.A.rows();
    auto rate = [&](const std::vector<double>& x) {
        std::vector<double> r(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            r[static_cast<std::size_t>(i)] = lin.B(i, 0) * du;
            for (int j = 0; j < n; ++j) r[static_cast<std::size_t>(i)] += lin.A(i, j) * x[static_cast<std::size_t>(j)];
        }
        return r;
    };
    const int per_second = 100;
    const double h = 1.0 / per_second;
    std::vector<double> x(static_cast<std::size_t>(n), 0.0);
    std::vector<std::vector<double>> y;
    for (int step = 0; step <= seconds * per_second; ++step) {
        if (step % per_second == 0) {
            std::vector<double> row;
            for (int o = 0; o < lin.C.rows(); ++o) {
                double v = lin.D(o, 0) * du;
                for (int j = 0; j < n; ++j) v += lin.C(o, j) * x[static_cast<std::size_t>(j)];
                row.push_back(v);
            }
            y.push_back(row);
        }
        auto add = [&](const std::vector<double>& k, double s) {
            std::vector<double> out = x;
            for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] += s * k[static_cast<std::size_t>(i)];
            return out;
        };
        const auto k1 = rate(x), k2 = rate(add(k1, h / 2)), k3 = rate(add(k2, h / 2)), k4 = rate(add(k3, h));
        for (int i = 0; i < n; ++i)
            x[static_cast<std::size_t>(i)] += h / 6 * (k1[static_cast<std::size_t>(i)] + 2 * k2[static_cast<std::size_t>(i)] +
                                                        2 * k3[static_cast<std::size_t>(i)] + k4[static_cast<std::size_t>(i)]);
    }
    return y;
}

// A 1 % step of the air flow from the steady state: the linear model's pressure and subcooling follow the
// nonlinear run to 2 % of the response over the first 60 s.
TEST(Linearize, AirCooledStepResponseFollowsTheNonlinearRun) {
    const refsim::Model model = refsim::load_model(fs::path(REFSIM_SOURCE_DIR) / "examples" / "air_cooled_inport.json");
    refsim::LinearizeOptions o = at(std::nullopt);
    o.outputs = {"cond.P", "cond.dT_sub", "cond.T_out"};
    const refsim::LinearModel lin = refsim::linearize(model, o);
    const double du = 0.01 * lin.u0[0];
    const auto linear = linear_step_response(lin, du, 60.0);

    refsim::SteadyOptions so;
    so.plugin_folders = simtest::plugin_folders();
    refsim::Model steady = refsim::find_steady_state(model, so).model;
    simtest::RowSink rows;
    refsim::RunSettings s = refsim::settings_of(steady);
    s.stop_time = 60.0;
    s.solver.rel_tol = 1e-8;
    s.solver.abs_tol = 1e-10;
    s.sink = &rows;
    refsim::Simulation sim(steady, s, simtest::plugin_folders());
    sim.initialize();
    const double stepped[] = {lin.u0[0] + du};
    sim.set_input("m_sec", stepped);
    sim.run_to_end();
    sim.finish();

    for (std::size_t o = 0; o < lin.outputs.size(); ++o) {
        double largest = 0.0, worst = 0.0;
        for (int t = 0; t <= 60; ++t) {
            const double nonlinear = rows.at(lin.outputs[o], t) - lin.y0[o];
            largest = std::max(largest, std::fabs(nonlinear));
            worst = std::max(worst, std::fabs(nonlinear - linear[static_cast<std::size_t>(t)][o]));
        }
        EXPECT_GT(largest, 0.0) << lin.outputs[o];
        RecordProperty(lin.outputs[o], std::to_string(worst / largest));
        EXPECT_LT(worst, 0.02 * largest) << lin.outputs[o] << ": response " << largest;
    }
    // Two pseudo-states without rates in three-zone mode, and the condenser's near-conservation of charge.
    ASSERT_EQ(lin.zero_modes.size(), 3u);
    EXPECT_EQ(lin.zero_modes[0].meaning, "cond.L1 has no rate in this mode");
    EXPECT_EQ(lin.zero_modes[1].meaning, "cond.gamma has no rate in this mode");
    EXPECT_NE(lin.zero_modes[2].meaning.find("a conserved quantity"), std::string::npos);
}

// The evaporator keeps its charge exactly: the one zero eigenvalue is the charge its inventory reports.
TEST(Linearize, EvaporatorZeroEigenvalueIsTheCharge) {
    const refsim::Model model = refsim::load_model(fs::path(REFSIM_SOURCE_DIR) / "examples" / "evaporator_air.json");
    refsim::LinearizeOptions o = at(std::nullopt);
    o.outputs = {"evap.superheat"};
    const refsim::LinearModel lin = refsim::linearize(model, o);
    ASSERT_EQ(lin.zero_modes.size(), 1u);
    EXPECT_EQ(lin.zero_modes[0].meaning.rfind("the refrigerant charge, conserved", 0), 0u) << lin.zero_modes[0].meaning;
    EXPECT_LT(std::abs(lin.zero_modes[0].eigenvalue), 1e-6);
    EXPECT_EQ(lin.inputs.size(), 0u);
    EXPECT_EQ(lin.B.cols(), 0);
}

// The program writes each format with the same content; a bad time or suffix writes nothing.
TEST(Linearize, ProgramWritesTheLinearModelOrNothing) {
    simtest::ScratchFolder dir;
    const std::string model = (fs::path(REFSIM_SOURCE_DIR) / "examples" / "air_cooled_inport.json").string();
    for (const std::string name : {"lin.json", "lin.npz", "lin.mat"}) {
        const auto r = simtest::run_refsim({"linearize", model, "--at", "20", "-o", (dir.path() / name).string()}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("eigenvalues"), std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(dir.path() / name));
    }
    std::ifstream in(dir.path() / "lin.json");
    const nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["time"], 20.0);
    EXPECT_EQ(j["A"].size(), 5u);
    EXPECT_EQ(j["B"][0].size(), 1u);
    EXPECT_EQ(j["outputs"], nlohmann::json::array({"P"}));

    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--at", "400", "-o", "x.json"},
                                                std::vector<std::string>{"-o", "x.csv"}}) {
        std::vector<std::string> args = {"linearize", model};
        args.insert(args.end(), bad.begin(), bad.end());
        const auto r = simtest::run_refsim(args, dir.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "x.json"));
        EXPECT_FALSE(fs::exists(dir.path() / "x.csv"));
    }
}

}  // namespace
