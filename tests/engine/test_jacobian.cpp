// BDF's coloured Jacobian: the pattern found from the diagram (own states, inputs, direct-feedthrough
// chains), the column groups, and runs whose every value equals that of CVODE's own dense difference
// quotients while taking fewer derivative passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jacobian_pattern.hpp"
#include "property_folder.hpp"
#include "sim_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Rows = std::vector<std::vector<int>>;

// Blocks: 0 "a" (2 states, uncoupled), 1 "b" (1 state), 2 "c" (no states; output 0 reads its input,
// output 1 reads nothing), 3 "d" (1 state, its input from c's output 0, read by no output), 4 "e" (1
// state, driven by d), 5 "f" (1 state, driven by c's output 1).
TEST(JacobianPattern, FollowsInputsAndPerPortFeedthroughChainsOnly) {
    using Block = refsim::PatternBlock;
    const std::vector<Block> blocks{
        Block{0, 2, {{}}, {}},
        Block{2, 1, {{}}, {}},
        Block{3, 0, {{0}, {}}, {{{1, 0}}}},
        Block{3, 1, {{}}, {{{2, 0}}}},
        Block{4, 1, {{}}, {{{3, 0}}}},
        Block{5, 1, {{}}, {{{2, 1}}}},
    };
    const refsim::JacobianPattern p = refsim::jacobian_pattern(blocks);
    // b reaches d through c's output 0; d reaches e (its output depends on its state); c's output 1 reads
    // no input, so b does not reach f; nothing reaches a but a.
    EXPECT_EQ(p.rows, (Rows{{0, 1}, {0, 1}, {2, 3}, {3, 4}, {4}, {5}}));
    // Columns 0 and 1 share rows; 2 and 3 share row 3; 3 and 4 share row 4.
    EXPECT_EQ(p.groups, (Rows{{0, 2, 4, 5}, {1, 3}}));
}

// An algebraic loop of two stateless blocks reading each other: a state feeding one reaches a block that
// reads the other.
TEST(JacobianPattern, ReachesAroundAnAlgebraicLoop) {
    using Block = refsim::PatternBlock;
    const std::vector<Block> blocks{
        Block{0, 1, {{}}, {}},
        Block{1, 0, {{0, 1}}, {{{0, 0}}, {{2, 0}}}},
        Block{1, 0, {{0}}, {{{1, 0}}}},
        Block{1, 1, {{}}, {{{2, 0}}}},
        Block{2, 1, {{}}, {}},
    };
    const refsim::JacobianPattern p = refsim::jacobian_pattern(blocks);
    EXPECT_EQ(p.rows, (Rows{{0, 1}, {1}, {2}}));
}

TEST(JacobianPattern, DenseRowsGiveOneGroupPerColumnAndDisjointOnesOneGroup) {
    EXPECT_EQ(refsim::colour_columns(Rows{{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, 3), (Rows{{0}, {1}, {2}}));
    EXPECT_EQ(refsim::colour_columns(Rows{{0}, {1}, {2}}, 3), (Rows{{0, 1, 2}}));
    EXPECT_EQ(refsim::colour_columns(Rows{{}, {0}}, 1), (Rows{{0, 1}}));
}

struct Compared {
    simtest::Run coloured, dense;
};

Compared run_both(const std::string& model, const fs::path& folder = fs::temp_directory_path()) {
    Compared c;
    c.coloured = simtest::run_model(model, folder, [](refsim::RunSettings& s) { s.solver.coloured_jacobian = true; });
    c.dense = simtest::run_model(model, folder, [](refsim::RunSettings& s) { s.solver.coloured_jacobian = false; });
    return c;
}

std::string recorder(const std::string& fields) { return R"({"type": "Recorder", "parameters": [{)" + fields + "}]}"; }

// Five states: two chains (src -> relay, feedthrough -> sink) and a lone state starting at 0, whose
// increment is CVODE's floor (min_inc / ewt) rather than sqrt(uround) |y|.  Stiff (decays from 0.5 to
// 2000) so that BDF changes its step and order, re-evaluates its Jacobian and fails error tests.
TEST(ColouredJacobian, RunsEqualCvodesDenseDifferenceQuotientsBitForBit) {
    const std::string model = R"({"stop_time": 3.0, "solver": {"type": "bdf", "rel_tol": 1e-6, "abs_tol": 1e-9},
      "output": {"interval": 0.05},
      "blocks": {
        "src1": )" + recorder(R"("inputs": 0, "x0": 2.0, "decay": 2000)") + R"(,
        "relay1": )" + recorder(R"("states": 0)") + R"(,
        "sink1": )" + recorder(R"("feedthrough": 0, "x0": 0.5, "decay": 0.5)") + R"(,
        "src2": )" + recorder(R"("inputs": 0, "x0": -1.0, "decay": 3.0)") + R"(,
        "sink2": )" + recorder(R"("x0": 0.0, "decay": 40.0)") + R"(,
        "lone": )" + recorder(R"("inputs": 0, "x0": 0.0, "decay": 7.0)") + R"(},
      "connections": [{"from": "src1:0[0]", "to": "relay1:0"}, {"from": "relay1:0[0]", "to": "sink1:0"},
                      {"from": "src2:0[0]", "to": "sink2:0"}]})";
    const Compared c = run_both(model);
    ASSERT_TRUE(c.coloured.result.ok) << c.coloured.result.error;
    ASSERT_TRUE(c.dense.result.ok) << c.dense.result.error;
    EXPECT_EQ(c.coloured.sink.times, c.dense.sink.times);
    EXPECT_EQ(c.coloured.sink.rows, c.dense.sink.rows);
    EXPECT_EQ(c.coloured.result.major_steps, c.dense.result.major_steps);
    EXPECT_LT(c.coloured.result.derivative_passes, c.dense.result.derivative_passes);
}

// Two condensers on the real CoolProp, side by side on the same sources: ten states each, ten groups.
TEST(ColouredJacobian, TwoCondensersRunAsWithTheDenseJacobianAtFewerPasses) {
    ASSERT_TRUE(fs::exists(REFSIM_REAL_COOLPROP))
        << "CoolProp is not installed at " << REFSIM_REAL_COOLPROP << "; run tools/setup.sh";
    PropertyFolder props(REFSIM_REAL_COOLPROP);
    std::ifstream in(std::string(REFSIM_TEST_MODELS) + "/condenser_air.json");
    Json m = Json::parse(in);
    m["stop_time"] = 6.0;
    Json second = m["blocks"]["cond"];
    second["parameters"][3]["Condenser_P_inicial"] = 1.02 * second["parameters"][3]["Condenser_P_inicial"].get<double>();
    m["blocks"]["cond2"] = second;
    Json connections = Json::array();
    for (const Json& c : m["connections"]) {
        connections.push_back(c);
        Json copy = c;
        const std::string to = c["to"].get<std::string>();
        if (to.rfind("cond:", 0) == 0) {
            copy["to"] = "cond2:" + to.substr(5);
            connections.push_back(copy);
        }
    }
    m["connections"] = connections;
    const Compared c = run_both(m.dump(), props.path());
    ASSERT_TRUE(c.coloured.result.ok) << c.coloured.result.error;
    ASSERT_TRUE(c.dense.result.ok) << c.dense.result.error;
    EXPECT_EQ(c.coloured.sink.names(), c.dense.sink.names());
    EXPECT_EQ(c.coloured.sink.rows, c.dense.sink.rows);
    EXPECT_LT(c.coloured.result.derivative_passes, c.dense.result.derivative_passes);
}

}  // namespace
