// The VolumetricCompressor block: the forward flow law and the discharge step on the fake property
// library (energy balance with the heat to the surroundings, no flow past the clearance limit, parameter
// errors), and on CoolProp's R134a as the inverse of the Compressor: fed the suction pressure the
// Compressor solves for a demanded flow, it delivers that flow with the same power and discharge state.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "block_instance.hpp"
#include "compressor_params.hpp"
#include "property_folder.hpp"
#include "sim_support.hpp"

namespace {

using compressor_test::CompressorParams;

struct DrivenVolumetric {
    explicit DrivenVolumetric(const CompressorParams& params) {
        std::vector<host::MxPtr> p = params.build();
        p.pop_back();  // no start value: nothing to solve
        block = std::make_unique<host::BlockInstance>("VolumetricCompressor", "comp", &mexFunction, std::move(p));
    }
    void initialize() {
        block->initialize_sizes();
        block->initialize_sample_times();
        block->start();
        block->initialize_conditions();
        const double* sources[5] = {&N_comp, &P_suc, &P_dis, &h_suc, &T_amb};
        for (int k = 0; k < 5; ++k) block->connect_input(0, k, sources[k]);
    }
    double y(int k) const { return block->output(0)[k]; }

    double N_comp = 50.0, P_suc = 2.5e5, P_dis = 1.0e6, h_suc = 420000.0, T_amb = 298.15;
    std::unique_ptr<host::BlockInstance> block;
};

class VolumetricCompressorBlock : public ::testing::Test {
protected:
    PropertyFolder folder_{REFSIM_FAKE_COOLPROP};
};

TEST_F(VolumetricCompressorBlock, ClosesTheEnergyBalanceWithTheHeatToTheSurroundings) {
    struct Case {
        double N_comp, P_suc, a, UA_vsc;
    };
    for (const Case& c : {Case{50.0, 2.5e5, 40.0, 0.8}, Case{30.0, 3.5e5, 0.0, 0.0}, Case{60.0, 2.0e5, -15.0, 2.5}}) {
        SCOPED_TRACE(testing::Message() << "N " << c.N_comp << ", P_suc " << c.P_suc << ", a " << c.a);
        CompressorParams params;
        params.data["a"] = c.a;
        params.data["UA_vsc"] = c.UA_vsc;
        DrivenVolumetric comp(params);
        comp.N_comp = c.N_comp;
        comp.P_suc = c.P_suc;
        comp.initialize();
        host::BlockInstance& b = *comp.block;
        ASSERT_EQ(b.output_width(0), 4);
        EXPECT_EQ(b.input_width(0), 5);
        EXPECT_EQ(b.num_cont_states(), 0);
        b.outputs(0.0);
        const double m = comp.y(0), h_dis = comp.y(1), W = comp.y(2), Q_amb = comp.y(3);
        EXPECT_GT(m, 0.0);
        EXPECT_NEAR(m * (h_dis - comp.h_suc), W - Q_amb, 1e-9 * W);
        if (c.UA_vsc == 0.0) {
            EXPECT_EQ(Q_amb, 0.0);
        }
        // The flow scales with the speed.
        comp.N_comp *= 2.0;
        b.outputs(0.1);
        EXPECT_NEAR(comp.y(0), 2.0 * m, 1e-12 * m);
    }
}

TEST_F(VolumetricCompressorBlock, ThePressureRatioCutsTheFlowThroughTheClearance) {
    CompressorParams params;
    params.data["c"] = 0.2;
    DrivenVolumetric comp(params);
    comp.initialize();
    double previous = HUGE_VAL;
    for (double P_dis : {6e5, 1.0e6, 1.6e6, 2.4e6}) {
        comp.P_dis = P_dis;
        comp.block->outputs(0.0);
        EXPECT_LT(comp.y(0), previous) << P_dis;
        previous = comp.y(0);
    }
}

TEST_F(VolumetricCompressorBlock, BadParametersNameTheBlockAndTheField) {
    CompressorParams params;
    params.data.erase("St");
    DrivenVolumetric comp(params);
    std::string message;
    try {
        comp.initialize();
    } catch (const host::HostError& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("VolumetricCompressor 'comp' in mdlInitializeConditions at t = 0: VolumetricCompressor: "
                           "parameter 0 has no numeric field 'St'"),
              std::string::npos)
        << message;
}

// The Compressor solves the suction pressure for a demand; the VolumetricCompressor at that pressure
// gives the demand back, and the power and discharge enthalpy agree to the solver's tolerance.
TEST(VolumetricCompressorRun, InvertsTheCompressorOnR134a) {
    const std::string data = R"({"a": 40.0, "b": 1.1, "c": 0.05, "St": 1.0e-5, "UA_vsc": 0.8})";
    const std::string model = R"({"stop_time": 1.0, "output": {"interval": 1.0},
      "blocks": {
        "solved": {"type": "Compressor", "parameters": [)" + data + R"(, "R134a", 300000.0]},
        "forward": {"type": "VolumetricCompressor", "parameters": [)" + data + R"(, "R134a"]},
        "demand": {"type": "Constant", "value": [50.0, 1.0e6, 0.0055, 405000.0, 298.15]}},
      "connections": [{"from": "demand:0", "to": "solved:0"},
                      {"from": "demand:0[0]", "to": "forward:0[0]"}, {"from": "solved:0[0]", "to": "forward:0[1]"},
                      {"from": "demand:0[1]", "to": "forward:0[2]"}, {"from": "demand:0[3]", "to": "forward:0[3]"},
                      {"from": "demand:0[4]", "to": "forward:0[4]"}]})";
    const simtest::Run run = simtest::run_model(model);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    const double P_suc = run.sink.at("solved.P_suc", 0.0);
    ASSERT_GT(P_suc, 1.5e5);
    ASSERT_LT(P_suc, 3.5e5);
    EXPECT_NEAR(run.sink.at("forward.m_ref", 0.0), 0.0055, 1e-6 * 0.0055);
    EXPECT_NEAR(run.sink.at("forward.W_comp", 0.0), run.sink.at("solved.W_comp", 0.0), 1e-5 * run.sink.at("solved.W_comp", 0.0));
    EXPECT_NEAR(run.sink.at("forward.h_dis", 0.0), run.sink.at("solved.h_dis", 0.0), 1.0);
    EXPECT_GT(run.sink.at("forward.Q_amb", 0.0), 0.0);
}

}  // namespace
