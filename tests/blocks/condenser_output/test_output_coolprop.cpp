// The Condenser output step on the real CoolProp: an R134a condenser cooled by air or water.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "condenser_block_fixture.hpp"
#include "property_folder.hpp"

namespace {

using output_test::BlockSetup;

// One condenser run: alfa1, alfa2 and alfa3 go with the superheated, two-phase and subcooled
// zones, and mode is a double because it is stored as a block parameter and compared as 1.0 or
// 2.0.
struct OperatingPoint {
    const char* name;
    const char* type;
    const char* secondary;
    double mode;
    // The outlet pressure follows as 2 P - P_in, so 1.01e6 here gives 0.99e6 at the outlet, and
    // 1.0e6 gives a uniform pressure.
    double P_in;    // P = 1.0e6 Pa
    double m_sec;   // kg/s
    double alfa1, alfa2, alfa3;
};

void PrintTo(const OperatingPoint& c, std::ostream* os) { *os << c.name; }

class CondenserOutputCoolProp : public ::testing::TestWithParam<OperatingPoint> {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp at once and GoogleTest skips the test body, so the
        // null pointers below are never dereferenced.
        ASSERT_TRUE(std::filesystem::exists(REFSIM_REAL_COOLPROP))
            << "CoolProp is not installed at " REFSIM_REAL_COOLPROP "; run tools/setup.sh";
        folder_ = std::make_unique<PropertyFolder>(REFSIM_REAL_COOLPROP);
        coolprop_ = std::make_unique<output_test::OpenedProperties>(REFSIM_REAL_COOLPROP);
    }
    std::unique_ptr<PropertyFolder> folder_;
    std::unique_ptr<output_test::OpenedProperties> coolprop_;
};

TEST_P(CondenserOutputCoolProp, FitConvergesAndTheOutletStateIsConsistent) {
    const OperatingPoint& op = GetParam();
    BlockSetup setup;
    setup.type = op.type;
    setup.secondary = op.secondary;
    setup.initial["Condenser_mode"] = op.mode;
    // Mode 2 starts with a higher void fraction and only a short held L3, which still shortens the
    // two-phase zone: L2 = 1 - L1 - L3.
    setup.initial["Condenser_gamma_inicial"] = op.mode == 2.0 ? 0.95 : 0.8;
    setup.initial["Condenser_L3_inicial"] = op.mode == 2.0 ? 0.05 : 0.15;
    setup.exchanger["alfa1"] = op.alfa1;
    setup.exchanger["alfa2"] = op.alfa2;
    setup.exchanger["alfa3"] = op.alfa3;
    setup.refrigerant_input[0] = 0.01;
    setup.refrigerant_input[1] = 0.01;
    setup.refrigerant_input[2] = 4.3e5;
    setup.refrigerant_input[3] = op.P_in;
    setup.secondary_input[kMSec] = op.m_sec;
    auto b = output_test::initialized_block(setup);
    b->outputs(0.0);
    const double* y = b->output(0);
    // The loop includes element 17, which the output step does not write, so its starting value
    // must be finite too.
    for (int k = 0; k < kExtendedStateSize; ++k) EXPECT_TRUE(std::isfinite(y[k])) << "element " << k;

    const double P = b->cont_states()[kP];
    const double P_out = 2.0 * P - op.P_in;
    EXPECT_DOUBLE_EQ(y[ES_P_out], P_out);
    // Mode 1 reports the fitted length, and the lower bound also rejects -1, the value the fit
    // returns on failure. Mode 2 makes no fit and must hand on the state L1 exactly.
    if (op.mode == 1.0) {
        EXPECT_GT(y[ES_L1_used], 0.0);
        EXPECT_LT(y[ES_L1_used], 1.0);
    } else {
        EXPECT_EQ(y[ES_L1_used], b->cont_states()[kL1]);
    }

    // With the pressure uniform, the crossflow evaluation repeats the fit's own zone-1 balance.
    if (op.mode == 1.0 && op.P_in == P && std::string(op.type) == "CRO_UNMIX_MIX_1") {
        // Q1 comes from the NTU method and Q1_ref from the enthalpy drop to saturated vapour; they
        // agree only as closely as the fit has converged, hence the relative tolerance.
        EXPECT_NEAR(y[ES_Q1], y[ES_Q1_ref], 1e-6 * std::fabs(y[ES_Q1_ref]));
    }

    const PropsSI_t props = coolprop_->props();
    const double h_out = y[ES_h_out];
    EXPECT_DOUBLE_EQ(y[ES_T_out], props("T", "P", P_out, "H", h_out, "R134a"));
    const double h_l = props("H", "P", P_out, "Q", 0.0, "R134a");
    // The comparison is strict, as in the model: an outlet exactly at saturated liquid has zero
    // subcooling.
    if (h_out < h_l) {
        EXPECT_GT(y[ES_dT_sub], 0.0);
        EXPECT_DOUBLE_EQ(y[ES_dT_sub], props("T", "P", P_out, "Q", 0.0, "R134a") - y[ES_T_out]);
    } else {
        EXPECT_EQ(y[ES_dT_sub], 0.0);
    }
    // Heat leaves the refrigerant and warms the secondary fluid.  (In mode 2 the crossflow mixture
    // weighs the shares with L1 and L2 only, which leaves the held L3 out: no bound on element 4 there.)
    EXPECT_GT(y[ES_Q_total], 0.0);
    // Element b is the temperature after zone 2 in the plate exchanger and that of zone 2's own
    // share in crossflow, so it must exceed the inlet in both.
    EXPECT_GT(y[ES_T_sec_b], setup.secondary_input[kTSecIn]);
    if (op.mode == 1.0 || std::string(op.type) == "PLATE_1_1_CU_1") {
        EXPECT_GT(y[ES_T_sec_out], setup.secondary_input[kTSecIn]);
    }
    // Q3 is not in the list because mode 2 sets it to zero.
    for (int k : {ES_Q1, ES_Q2}) EXPECT_GT(y[k], 0.0) << "element " << k;
}

// Only the first point has P_in equal to P and so reaches the Q1 balance check.
INSTANTIATE_TEST_SUITE_P(
    R134a, CondenserOutputCoolProp,
    ::testing::Values(OperatingPoint{"air_no_pressure_drop", "CRO_UNMIX_MIX_1", "Air", 1.0, 1.0e6, 0.5, 100.0, 150.0, 60.0},
                      OperatingPoint{"air_pressure_drop", "CRO_UNMIX_MIX_1", "Air", 1.0, 1.01e6, 0.5, 100.0, 150.0, 60.0},
                      OperatingPoint{"water_pressure_drop", "PLATE_1_1_CU_1", "Water", 1.0, 1.01e6, 0.1, 300.0, 1500.0, 400.0},
                      OperatingPoint{"air_mode2", "CRO_UNMIX_MIX_1", "Air", 2.0, 1.01e6, 0.5, 100.0, 150.0, 60.0},
                      OperatingPoint{"water_mode2", "PLATE_1_1_CU_1", "Water", 2.0, 1.01e6, 0.1, 300.0, 1500.0, 400.0}),
    [](const ::testing::TestParamInfo<OperatingPoint>& info) { return std::string(info.param.name); });

}  // namespace
