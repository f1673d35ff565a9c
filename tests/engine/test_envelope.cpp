// The operating-envelope watch: the condition syntax on scripted values, the counting and notes, the
// refusal of malformed declarations, and the declarations shipped with the Condenser and the Compressor
// bound to real block instances (outputs and wired inputs set by hand; no property library).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "refsim/diagram.hpp"
#include "refsim/envelope.hpp"
#include "refsim/model.hpp"
#include "sim_support.hpp"

namespace {

using nlohmann::json;
using refsim::BlockEnvelope;
using refsim::EnvelopeWatch;

// The tests hand a BlockEnvelope a JSON list of conditions and a lookup from signal names to
// addresses, change the numbers behind those addresses, and call check(t), which tells whether a
// condition holds at that moment and updates the counts. violations() then reports what has held
// so far, and note() and message() turn a violation into text. An EnvelopeWatch groups the
// envelopes of several blocks, added by hand or taken from a Diagram. Signals are read through
// pointers, so their owner is declared before the envelope and has to outlive it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A block whose signals are a name -> value table.
struct FakeSignals {
    // The defaults are an ordinary state: P_out lies below P_in, T_sec_out above T_sec_in, and
    // L1_used inside [0, 1]. A violation condition therefore stays false until a test overrides a
    // value.
    std::map<std::string, double> values = {{"Q1_ref", 10.0}, {"L1_used", 0.2}, {"P_out", 9e5}, {"P_in", 1e6},
                                            {"T_sec_out", 310.0}, {"T_sec_in", 300.0}, {"Q_total", 800.0}};
    // The lambda captures this, so it serves this very object and not a copy of it. The addresses
    // it returns stay valid while entries are added or assigned, because std::map does not move
    // its nodes; a later write to values is thus seen through a pointer obtained earlier.
    refsim::SignalLookup lookup() {
        return [this](std::string_view name) -> const double* {
            // The map's default comparison takes only std::string keys, hence the conversion from
            // string_view.
            auto it = values.find(std::string(name));
            // A null pointer means the name is unknown; the constructor turns that into the "no
            // output or input named" refusal checked below.
            return it == values.end() ? nullptr : &it->second;
        };
    }
};

// The declaration has to be a list, so the single condition is wrapped in an array. The result
// reads through s, which is why s comes in by reference and must stay alive as long as the
// envelope.
BlockEnvelope one_condition(FakeSignals& s, const std::string& when) {
    return BlockEnvelope("cond", json::array({{{"when", when}, {"meaning", "m"}}}), s.lookup(), "test");
}

struct ConditionCase {
    const char* when;
    // Values laid over the FakeSignals defaults; an empty map tests the defaults themselves.
    std::map<std::string, double> set;
    bool holds;
};

TEST(EnvelopeCondition, HoldsExactlyWhenItsComparisonsSayItDoes) {
    // With Q1_ref = 10 and P_out below P_in, "Q1_ref > 0 or Q1_ref < 0 and P_out > P_in" reads as
    // true or (false and false), which is true; grouping the `or` first would give (true or false)
    // and false, which is false. For L1_used = -1, the first comparison holds but "!= -1" does
    // not, and -1 > 1 is false, so the whole is false.
    const ConditionCase cases[] = {
        {"Q1_ref < 0", {}, false},
        {"Q1_ref < 0", {{"Q1_ref", -221.0}}, true},
        {"Q1_ref <= 10", {}, true},
        {"Q1_ref >= 10.5", {}, false},
        {"0 > Q1_ref", {{"Q1_ref", -1e-9}}, true},
        {"P_out > P_in", {}, false},
        {"P_out > P_in", {{"P_out", 1.01e6}}, true},
        {"P_out == P_in", {{"P_out", 1e6}}, true},
        // the fit's sentinel is no length outside [0, 1]
        {"L1_used < 0 and L1_used != -1 or L1_used > 1", {{"L1_used", -1.0}}, false},
        {"L1_used < 0 and L1_used != -1 or L1_used > 1", {{"L1_used", -0.13}}, true},
        {"L1_used < 0 and L1_used != -1 or L1_used > 1", {{"L1_used", 2.3}}, true},
        {"L1_used < 0 and L1_used != -1 or L1_used > 1", {{"L1_used", 1.0}}, false},
        // `and` binds tighter than `or`
        {"Q1_ref > 0 or Q1_ref < 0 and P_out > P_in", {}, true},
        {"Q1_ref < 0 or Q1_ref > 0 and P_out > P_in", {}, false},
        {"T_sec_out < T_sec_in and Q_total > 0", {{"T_sec_out", 299.0}}, true},
        {"T_sec_out < T_sec_in and Q_total > 0", {{"T_sec_out", 299.0}, {"Q_total", -5.0}}, false},
        {"Q1_ref<-1e2", {{"Q1_ref", -101.0}}, true},
        {"Q1_ref > +1.5e1", {{"Q1_ref", 16.0}}, true},
        // not a number: false, except !=
        {"Q1_ref < 0", {{"Q1_ref", kNaN}}, false},
        {"Q1_ref >= 0", {{"Q1_ref", kNaN}}, false},
        {"Q1_ref != -1", {{"Q1_ref", kNaN}}, true},
    };
    for (const ConditionCase& c : cases) {
        // Fresh signals for every case keep one case's overrides out of the next.
        FakeSignals s;
        for (const auto& [name, value] : c.set) s.values[name] = value;
        BlockEnvelope e = one_condition(s, c.when);
        EXPECT_EQ(e.check(0.0), c.holds) << c.when;
    }
}

// A tolerance makes a comparison hold only beyond absolute + relative * max(|A|, |B|); a malformed one is
// refused naming the condition.
TEST(EnvelopeCondition, ATolerancePassesDifferencesWithinItAndRefusesBadValues) {
    // For P_out = 1e6 + 1.9 the margin is 1 + 1e-6 * 1000001.9, just over 2, so the two pressures
    // count as equal: == holds and != does not. With a tolerance >= also needs a difference beyond
    // the margin, so it is false here although == is true. At 1e6 + 2.1 the difference exceeds the
    // margin and the results flip.
    struct Case {
        const char* when;
        double p_out;
        bool holds;
    };
    // P_in = 1e6; tolerance 1e-6 relative and 1 Pa absolute: about 2 Pa here.
    const Case cases[] = {
        {"P_out > P_in", 1e6 + 0.2, false},  {"P_out > P_in", 1e6 + 1.9, false}, {"P_out > P_in", 1e6 + 2.1, true},
        {"P_out >= P_in", 1e6 + 1.9, false}, {"P_out < P_in", 1e6 - 1.9, false}, {"P_out < P_in", 1e6 - 2.1, true},
        {"P_out == P_in", 1e6 + 1.9, true},  {"P_out == P_in", 1e6 + 2.1, false}, {"P_out != P_in", 1e6 + 1.9, false},
        {"P_out != P_in", 1e6 + 2.1, true},  {"P_out > P_in", kNaN, false},
    };
    for (const Case& c : cases) {
        FakeSignals s;
        s.values["P_out"] = c.p_out;
        BlockEnvelope e("cond", json::array({{{"when", c.when}, {"meaning", "m"},
                                              {"tolerance", {{"relative", 1e-6}, {"absolute", 1.0}}}}}),
                        s.lookup(), "test");
        EXPECT_EQ(e.check(0.0), c.holds) << c.when << " at P_out = " << c.p_out;
    }
    // The refused forms are a negative value, a text in place of a number, a number too large for
    // a double, a misspelled key, and a tolerance that is not an object.
    for (const char* bad : {R"({"relative": -1})", R"({"absolute": "1"})", R"({"relative": 1e400})", R"({"relativ": 1})",
                            R"(0.1)"}) {
        FakeSignals s;
        json condition = {{"when", "P_out > P_in"}, {"meaning", "m"}};
        // Parsing without exceptions gives a discarded value on failure, so a text the JSON
        // library itself rejects does not end the test early.
        condition["tolerance"] = json::parse(bad, nullptr, false);
        // 1e400 overflows a double and is discarded by the parser. An infinite number then takes
        // the place of the whole tolerance, so the constructor still has something to refuse.
        if (condition["tolerance"].is_discarded()) condition["tolerance"] = json(std::numeric_limits<double>::infinity());
        try {
            // The refusal comes from the constructor, so a temporary is enough; reaching the next
            // line means the declaration was accepted.
            BlockEnvelope("cond", json::array({condition}), s.lookup(), "test");
            ADD_FAILURE() << bad << " accepted";
        } catch (const std::runtime_error& e) {
            // Conditions are numbered from 0 in the messages.
            EXPECT_NE(std::string(e.what()).find("envelope condition 0"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("tolerance"), std::string::npos) << e.what();
        }
    }
}

TEST(EnvelopeCondition, ReadsTheSignalsAsTheyAreAtEachCheck) {
    FakeSignals s;
    BlockEnvelope e("cond",
                    json::parse(R"([{"when": "Q1_ref < 0", "meaning": "refrigerant inlet not superheated"},
                                    {"when": "P_out > P_in", "meaning": "outlet pressure above the inlet pressure"}])"),
                    s.lookup(), "test");
    EXPECT_FALSE(e.check(0.0));
    EXPECT_TRUE(e.violations().empty());
    s.values["Q1_ref"] = -5.0;
    // One condition holding over three checks is one violation with three steps, and its first
    // time stays at 3.5.
    for (double t : {3.5, 4.0, 4.5}) EXPECT_TRUE(e.check(t));
    s.values["Q1_ref"] = 5.0;
    // check() reports the present moment only. It returns false again once the signal recovers,
    // while the counts gathered so far remain.
    EXPECT_FALSE(e.check(5.0));
    s.values["P_out"] = 2e6;
    EXPECT_TRUE(e.check(6.0));

    // The violations come in the order of the declaration. note() gives the count and the first
    // time, with "step" in the singular for one, while message() gives the first time without a
    // count.
    const auto v = e.violations();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].steps, 3);
    EXPECT_EQ(v[0].first_time, 3.5);
    EXPECT_EQ(v[0].note(), "cond: refrigerant inlet not superheated (Q1_ref < 0) at 3 steps, first at t = 3.5");
    EXPECT_EQ(v[1].note(), "cond: outlet pressure above the inlet pressure (P_out > P_in) at 1 step, first at t = 6");
    EXPECT_EQ(v[1].message(), "cond: outlet pressure above the inlet pressure (P_out > P_in) at t = 6");

    // The counters survive a save and load into a fresh watch of the same declaration.
    std::vector<double> state(e.state_size());
    // The caller provides the buffer, which needs state_size() doubles.
    e.save_state(state.data());
    FakeSignals s2;
    BlockEnvelope restored("cond",
                           json::parse(R"([{"when": "Q1_ref < 0", "meaning": "refrigerant inlet not superheated"},
                                           {"when": "P_out > P_in", "meaning": "outlet pressure above the inlet pressure"}])"),
                           s2.lookup(), "test");
    // The restored envelope is never checked and its signals hold the defaults, so the violations
    // it reports can only come from the loaded state.
    restored.load_state(state.data());
    EXPECT_EQ(restored.violations()[0].note(), v[0].note());
    EXPECT_EQ(restored.violations()[1].note(), v[1].note());
}

TEST(EnvelopeWatchOfBlocks, FirstViolationIsTheEarliestAcrossBlocks) {
    FakeSignals a, b;
    EnvelopeWatch watch;
    // "cond" is added first but violated last, so the order of adding and the order in time differ
    // and the assertions can tell them apart.
    watch.add(BlockEnvelope("cond", json::parse(R"([{"when": "P_out > P_in", "meaning": "reversed"}])"), a.lookup(), "a"));
    watch.add(BlockEnvelope("comp", json::parse(R"([{"when": "Q1_ref < 0", "meaning": "cold"}])"), b.lookup(), "b"));
    EXPECT_FALSE(watch.first_violation());
    b.values["Q1_ref"] = -1.0;
    EXPECT_TRUE(watch.check(1.0));
    a.values["P_out"] = 2e6;
    // Q1_ref is still negative at t = 2, so "comp" is counted a second time in the same check that
    // first counts "cond".
    EXPECT_TRUE(watch.check(2.0));
    ASSERT_TRUE(watch.first_violation());
    EXPECT_EQ(watch.first_violation()->message(), "comp: cold (Q1_ref < 0) at t = 1");
    // The notes follow the order in which the envelopes were added, whereas first_violation() goes
    // by time.
    EXPECT_EQ(watch.notes(), (std::vector<std::string>{"cond: reversed (P_out > P_in) at 1 step, first at t = 2",
                                                      "comp: cold (Q1_ref < 0) at 2 steps, first at t = 1"}));
}

TEST(EnvelopeDeclaration, MalformedDeclarationsAreRefusedNamingTheCondition) {
    struct Case {
        const char* declaration;
        const char* message;
    };
    const Case cases[] = {
        {R"({"when": "Q1_ref < 0"})", R"(d: envelope condition 0 needs a text "meaning")"},
        {R"({"when": "", "meaning": "m"})", R"(d: envelope condition 0 needs a text "when")"},
        {R"({"when": "Q1_ref < 0", "meaning": "m", "level": 2})", R"(d: envelope condition 0 has an unknown key "level")"},
        {R"({"when": "Q9 < 0", "meaning": "m"})",
         R"(d: envelope condition 0 "Q9 < 0": the block has no output or input named "Q9")"},
        {R"({"when": "Q1_ref = 0", "meaning": "m"})",
         R"(d: envelope condition 0 "Q1_ref = 0": unknown operator '=' (use ==, !=, <, <=, >, >=))"},
        {R"({"when": "Q1_ref <", "meaning": "m"})", R"(d: envelope condition 0 "Q1_ref <": a comparison is cut short)"},
        {R"({"when": "Q1_ref", "meaning": "m"})",
         R"(d: envelope condition 0 "Q1_ref": expected a comparison (<, <=, >, >=, ==, !=) after 'Q1_ref')"},
        {R"({"when": "Q1_ref < 0 P_in > 1", "meaning": "m"})",
         R"(d: envelope condition 0 "Q1_ref < 0 P_in > 1": expected 'and', 'or' or the end after '0')"},
        {R"({"when": "Q1_ref < 0 and", "meaning": "m"})",
         R"(d: envelope condition 0 "Q1_ref < 0 and": a comparison is cut short)"},
        {R"({"when": "1 < 2", "meaning": "m"})", R"(d: envelope condition 0 "1 < 2": a comparison of two numbers watches nothing)"},
        {R"({"when": "Q1_ref < 0 # x", "meaning": "m"})",
         R"(d: envelope condition 0 "Q1_ref < 0 # x": unexpected character '#')"},
        {R"("Q1_ref < 0")", R"(d: "envelope" must be a list of {"when": "<condition>", "meaning": "<text>"})"},
    };
    for (const Case& c : cases) {
        FakeSignals s;
        try {
            // The brackets make each declaration a list of one, hence index 0 in the messages. The
            // last case becomes a list holding a bare text and gets the message about the list's
            // form, without an index. The label "d" passed as the last argument opens the
            // messages; the block name does not appear in them.
            BlockEnvelope("cond", json::parse(std::string("[") + c.declaration + "]"), s.lookup(), "d");
            ADD_FAILURE() << "accepted " << c.declaration;
        } catch (const std::runtime_error& e) {
            // The whole text is compared, so changing the wording of a refusal means changing this
            // table too.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The shipped declarations against real Condenser and Compressor instances.
TEST(ShippedEnvelopes, CondenserAndCompressorConditionsBindToTheirSignals) {
    // The model text holds no envelope of its own; the conditions come with the two block types.
    // The wiring matters because some conditions compare an output with an input, such as P_out
    // with P_in.
    const std::string text = R"({"stop_time": 1, "blocks": {
        "cond": {"type": "Condenser", "parameters": [{}, "R134a", "Air", {}, {}]},
        "comp": {"type": "Compressor", "parameters": [{}, "R134a", 3e5]},
        "refrig": {"type": "Constant", "value": [0.0056, 0.0056, 430000.0, 1.0e6]},
        "air": {"type": "Constant", "value": [303.15, 0.32, 101325.0]},
        "drive": {"type": "Constant", "value": [50.0, 1.0e6, 0.0056, 400000.0, 303.15]}},
      "connections": [{"from": "refrig:0", "to": "cond:0"}, {"from": "air:0", "to": "cond:1"},
                      {"from": "drive:0", "to": "comp:0"}]})";
    const refsim::Model model = refsim::parse_model(text, std::filesystem::temp_directory_path() / "model.json");
    refsim::Diagram diagram(model, simtest::plugin_folders());
    EnvelopeWatch watch(diagram);
    // A watch without conditions would pass the healthy check below without testing anything.
    ASSERT_FALSE(watch.empty());

    // These only borrow the instances, which the diagram owns.
    host::BlockInstance* cond = nullptr;
    host::BlockInstance* comp = nullptr;
    for (auto& b : diagram.blocks()) {
        if (b.name == "cond") cond = b.block.get();
        if (b.name == "comp") comp = b.block.get();
        // The sources' outputs, as their first output step would show them.
        if (b.name == "refrig") {
            // No step is run, so the source outputs are written by hand; the wired inputs of
            // "cond" and "comp" read these values.
            b.block->output(0)[0] = b.block->output(0)[1] = 0.0056;  // m_in, m_out
            b.block->output(0)[3] = 1.0e6;                            // P_in
        }
        if (b.name == "air") {
            b.block->output(0)[0] = 303.15;  // T_sec_in
            b.block->output(0)[1] = 0.32;    // m_sec
        }
        if (b.name == "drive") b.block->output(0)[1] = 1.0e6;  // P_dis
    }
    ASSERT_TRUE(cond && comp);
    // A healthy three-zone condenser and compressor: nothing holds.
    double* E = cond->output(0);
    const std::map<int, double> healthy = {{1, 305.0}, {3, 900.0}, {16, 700.0},  {4, 310.0},  {11, 0.7}, {12, 100.0}, {13, 700.0},
                                           {14, 20.0},  {15, 120.0}, {18, 0.1}, {20, 9.8e5}};
    // The keys are positions in output 0. Q1_ref at 15 and Q1 at 12 are positive, L1_used at 18 is
    // within [0, 1], P_out at 20 is below 1e6, and T_sec_out at 4 is above 303.15.
    for (const auto& [k, v] : healthy) E[k] = v;
    cond->output(1)[3] = 0.2;  // L3
    comp->output(0)[0] = 3e5;  // P_suc below P_dis = 1e6
    comp->output(0)[2] = 800.0;
    // This false result shows that the violations found later come from the changes made after it.
    EXPECT_FALSE(watch.check(0.0));

    E[15] = -221.0;            // Q1_ref: a two-phase inlet
    E[12] = -5.0;              // Q1
    E[18] = -0.13;             // L1_used
    E[20] = 1.01e6;            // P_out above P_in = 1e6 (an input)
    E[4] = 300.0;              // T_sec_out below T_sec_in = 303.15 (an input) with Q_total > 0
    comp->output(0)[0] = 1.2e6;  // P_suc above P_dis
    comp->output(0)[2] = -3.0;
    EXPECT_TRUE(watch.check(1.0));
    std::vector<std::string> fired;
    for (const auto& v : watch.violations()) fired.push_back(v.block + ": " + v.when);
    // Each of the seven changes above sets off exactly one condition. The list is compared whole,
    // so an additional condition firing, or another order of blocks or conditions, fails the test.
    EXPECT_EQ(fired, (std::vector<std::string>{"cond: Q1_ref < 0", "cond: Q1 < 0",
                                               "cond: L1_used < 0 and L1_used != -1 or L1_used > 1",
                                               "cond: P_out > P_in", "cond: T_sec_out < T_sec_in and Q_total > 0",
                                               "comp: P_dis < P_suc", "comp: W_comp < 0"}));
    // All of them began at t = 1, so the tie goes to the first in the list.
    EXPECT_EQ(watch.first_violation()->message(),
              "cond: refrigerant inlet not superheated (Q1_ref < 0) at t = 1");
}

}  // namespace
