// The Condenser's inventory-keeping option on R134a from the real CoolProp, through the block's
// callbacks: the rates move the refrigerant held by exactly the net flow in both configurations, and a
// switch of configuration hands the new one the same inventory.

#include <filesystem>
#include <memory>
#include <vector>

#include "block_capabilities.hpp"
#include "block_fixture.hpp"
#include "model_fixture.hpp"
#include "property_folder.hpp"

extern "C" const char* refsimBlockInventory(const SimStruct* S, const double* cont_states, const double* disc_states,
                                            const double* const* inputs, BlockInventory* inventory);

namespace {

using namespace dynamics_test;

class ChargeConservingCoolProp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(REFSIM_REAL_COOLPROP))
            << "CoolProp is not installed at " REFSIM_REAL_COOLPROP "; run tools/setup.sh";
        folder_ = std::make_unique<PropertyFolder>(REFSIM_REAL_COOLPROP);
        char why[400];
        ASSERT_TRUE(open_property_library(&lib_, &props_, why, sizeof why)) << why;
        // The air-cooled condenser of the examples, near its steady state with a small subcooled zone.
        setup_.exchanger = {{"N_pasos", 2.0}, {"N_tubos", 15.0}, {"L_tubos", 1.5}, {"D_tubos", 0.009},
                            {"kperd", 0.0},   {"alfa1", 80.0},   {"alfa2", 120.0}, {"alfa3", 60.0}};
        setup_.initial = {{"Condenser_L1_inicial", 0.05417325315229712}, {"Condenser_P_inicial", 975422.0},
                          {"Condenser_h3_inicial", 249845.0}, {"Condenser_L3_inicial", 0.050267},
                          {"Condenser_gamma_inicial", 0.91399}, {"Condenser_mode", 1.0},
                          {"Condenser_h1_inicial", 424378.21523089765}};
        setup_.sim["Condenser_charge_conserving"] = 1.0;
    }
    void TearDown() override { close_property_library(lib_); }

    void inputs(CondenserBlock& b, double m_out) {
        b.refrigerant[kMIn] = 0.0056;
        b.refrigerant[kMOut] = m_out;
        b.refrigerant[kHIn] = 430e3;
        b.refrigerant[kPIn] = 975422.0;
        b.secondary[kMSec] = 0.32;
    }
    // The refrigerant held as the block's inventory entry point (the audit's) gives it.
    double held(CondenserBlock& b) {
        const double* ports[2] = {b.refrigerant, b.secondary};
        BlockInventory inv;
        const char* why = refsimBlockInventory(nullptr, b.x(), &b.mode(), ports, &inv);
        EXPECT_EQ(why, nullptr) << why;
        return inv.mass;
    }
    // dM/dt along the block's rates: central difference over +-s seconds, outputs re-evaluated.
    double inventory_rate(CondenserBlock& b, double s) {
        b.block->outputs(0.0);
        b.block->derivatives(0.0);
        const int n = b.block->num_cont_states();
        std::vector<double> x0(b.x(), b.x() + n), r(b.dx(), b.dx() + n);
        auto M_at = [&](double t) {
            for (int i = 0; i < n; ++i) b.x()[i] = x0[i] + t * r[i];
            b.block->outputs(0.0);
            return held(b);
        };
        const double rate = (M_at(s) - M_at(-s)) / (2.0 * s);
        for (int i = 0; i < n; ++i) b.x()[i] = x0[i];
        b.block->outputs(0.0);
        return rate;
    }

    std::unique_ptr<PropertyFolder> folder_;
    CondenserSetup setup_;
    void* lib_ = nullptr;
    PropsSI_t props_ = nullptr;
};

TEST_F(ChargeConservingCoolProp, RatesMoveTheInventoryByTheNetFlow) {
    for (const double mode : {1.0, 2.0}) {
        setup_.initial["Condenser_mode"] = mode;
        if (mode == 2.0) setup_.initial["Condenser_L3_inicial"] = 0.01;
        for (const double m_out : {0.0086, 0.0026}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", m_out " << m_out);
            CondenserBlock b(setup_);
            inputs(b, m_out);
            EXPECT_NEAR(inventory_rate(b, 0.5), 0.0056 - m_out, 1e-3 * 0.003);
        }
    }
    // The default equations book the net flow at about twice its size in three-zone operation.
    setup_.initial["Condenser_mode"] = 1.0;
    setup_.sim.erase("Condenser_charge_conserving");
    CondenserBlock b(setup_);
    inputs(b, 0.0086);
    EXPECT_LT(inventory_rate(b, 0.5), 1.5 * -0.003);
}

TEST_F(ChargeConservingCoolProp, BalancedFlowsKeepTheDefaultSteadyState) {
    // The examples' starting state is a steady state of the default equations; keeping the inventory
    // changes nothing there.
    for (const bool conserving : {false, true}) {
        SCOPED_TRACE(conserving);
        setup_.sim["Condenser_charge_conserving"] = conserving ? 1.0 : 0.0;
        CondenserBlock b(setup_);
        inputs(b, 0.0056);
        b.block->outputs(0.0);
        b.block->derivatives(0.0);
        EXPECT_LT(std::fabs(b.dx()[kP]), 1.0);
        EXPECT_LT(std::fabs(b.dx()[kH3]), 0.1);
        EXPECT_LT(std::fabs(b.dx()[kL3]), 1e-6);
    }
}

TEST_F(ChargeConservingCoolProp, SwitchesKeepTheInventory) {
    // Three zones whose subcooled zone has run out while draining: two zones take the void fraction of
    // complete condensation as their state, every other state stays.
    setup_.initial["Condenser_L3_inicial"] = 0.009;
    CondenserBlock b(setup_);
    ASSERT_EQ(b.block->num_cont_states(), kNumConservingStates);
    inputs(b, 0.0086);
    b.block->outputs(0.0);
    b.block->derivatives(0.0);
    ASSERT_LT(b.dx()[kL3], 0.0);
    const double L1 = b.x()[kL1], gamma_full = b.extended()[ES_gamma_used];
    EXPECT_EQ(b.extended()[ES_L1_used], L1);
    const double before = held(b);
    b.block->update(0.0);
    ASSERT_EQ(b.mode(), 2.0);
    EXPECT_EQ(b.x()[kL1], L1);
    EXPECT_EQ(b.x()[kGamma], gamma_full);
    b.block->outputs(0.0);
    EXPECT_NEAR(held(b) / before, 1.0, 1e-14);

    // Two zones that have gathered liquid while filling: three zones reopen the subcooled zone at the
    // length that holds the same refrigerant, and the next derivative step keeps it.
    inputs(b, 0.0026);
    b.x()[kGamma] = gamma_full - 0.05;
    b.block->outputs(0.0);
    b.block->derivatives(0.0);
    ASSERT_LT(b.dx()[kGamma], 0.0);
    const double two_zone = held(b);
    b.block->update(0.0);
    ASSERT_EQ(b.mode(), 1.0);
    const double L3 = b.x()[kL3];
    EXPECT_GT(L3, 2.0 * 0.01);
    b.block->outputs(0.0);
    EXPECT_NEAR(held(b) / two_zone, 1.0, 1e-12);
    b.block->derivatives(0.0);
    EXPECT_EQ(b.x()[kL3], L3);
}

}  // namespace
