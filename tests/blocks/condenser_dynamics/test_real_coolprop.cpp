// The Condenser's rates on R134a from the real CoolProp: an air-cooled condenser near its steady state
// in three-zone operation, and the two-zone rates.

#include <filesystem>
#include <memory>

#include "block_fixture.hpp"
#include "model_fixture.hpp"
#include "property_folder.hpp"

namespace {

using namespace dynamics_test;

class RealCoolProp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(REFSIM_REAL_COOLPROP))
            << "CoolProp is not installed at " REFSIM_REAL_COOLPROP "; run tools/setup.sh";
        folder_ = std::make_unique<PropertyFolder>(REFSIM_REAL_COOLPROP);
        // 30 tubes of 1.5 m and 9 mm, about 1.27 m2 of heat-transfer area.
        setup_.exchanger = {{"N_pasos", 2.0}, {"N_tubos", 15.0}, {"L_tubos", 1.5}, {"D_tubos", 0.009},
                            {"kperd", 0.0},   {"alfa1", 80.0},   {"alfa2", 120.0}, {"alfa3", 60.0}};
    }

    // One solver step's output and derivative calls at the block's current state and inputs.
    static void rates(CondenserBlock& b, double* out) {
        b.block->outputs(0.0);
        b.block->derivatives(0.0);
        for (int i = 0; i < kNumStates; ++i) out[i] = b.dx()[i];
    }

    std::unique_ptr<PropertyFolder> folder_;
    CondenserSetup setup_;
};

TEST_F(RealCoolProp, ThreeZoneSteadyStateAndItsResponseToTheAirFlow) {
    // 5.6 g/s of R134a entering at 430 kJ/kg and 1.005 MPa, mean pressure 1 MPa, air at 30 C.
    CondenserBlock b(setup_);
    b.refrigerant[kPIn] = 1.005e6;
    b.x()[kP] = 1.0e6;
    b.x()[kL3] = 0.15;

    // Newton on the air flow and the outlet enthalpy until pressure and outlet enthalpy stand still.
    double m_sec = 0.33, h3 = 250e3;
    double r[kNumStates];
    auto at = [&](double m, double h, double* out) {
        b.secondary[kMSec] = m;
        b.x()[kH3] = h;
        rates(b, out);
    };
    bool converged = false;
    for (int it = 0; it < 12 && !converged; ++it) {
        double rm[kNumStates], rh[kNumStates];
        at(m_sec, h3, r);
        converged = std::fabs(r[kP]) < 1e-3 && std::fabs(r[kH3]) < 1e-4;
        if (converged) break;
        at(m_sec + 1e-3, h3, rm);
        at(m_sec, h3 + 10.0, rh);
        const double J00 = (rm[kP] - r[kP]) / 1e-3, J01 = (rh[kP] - r[kP]) / 10.0;
        const double J10 = (rm[kH3] - r[kH3]) / 1e-3, J11 = (rh[kH3] - r[kH3]) / 10.0;
        const double det = J00 * J11 - J01 * J10;
        m_sec -= (J11 * r[kP] - J01 * r[kH3]) / det;
        h3 -= (-J10 * r[kP] + J00 * r[kH3]) / det;
    }
    ASSERT_TRUE(converged) << "dP/dt " << r[kP] << " dh3/dt " << r[kH3] << " at m_sec " << m_sec << ", h3 " << h3;
    EXPECT_GT(m_sec, 0.2);
    EXPECT_LT(m_sec, 0.6);
    const double* E = b.extended();
    EXPECT_GT(E[ES_dT_sub], 0.5);  // a few kelvin of subcooling
    EXPECT_LT(E[ES_dT_sub], 10.0);
    EXPECT_GT(E[ES_L1_used], 0.0);
    EXPECT_LT(E[ES_L1_used], 0.5);

    // Where pressure and outlet enthalpy stand still, the subcooled length does too: the three balances
    // agree on the steady state.
    for (int i = 0; i < kNumStates; ++i) EXPECT_TRUE(std::isfinite(r[i])) << i;
    EXPECT_LT(std::fabs(r[kL3]), 1e-6);
    EXPECT_EQ(r[kL1], 0.0);
    EXPECT_EQ(r[kGamma], 0.0);

    // More air condenses faster: the pressure falls and the subcooled zone grows; less air, the reverse.
    double up[kNumStates], down[kNumStates];
    at(1.1 * m_sec, h3, up);
    at(0.9 * m_sec, h3, down);
    EXPECT_LT(up[kP], -1.0);
    EXPECT_GT(down[kP], 1.0);
    EXPECT_GT(up[kL3], 1e-6);
    EXPECT_LT(down[kL3], -1e-6);
    for (int i = 0; i < kNumStates; ++i) {
        EXPECT_TRUE(std::isfinite(up[i])) << i;
        EXPECT_TRUE(std::isfinite(down[i])) << i;
    }
}

TEST_F(RealCoolProp, TwoZoneRatesAreFinite) {
    setup_.initial["Condenser_mode"] = 2.0;
    setup_.initial["Condenser_L1_inicial"] = 0.05;
    setup_.initial["Condenser_L3_inicial"] = 0.01;
    setup_.initial["Condenser_h3_inicial"] = 250e3;
    CondenserBlock b(setup_);
    b.refrigerant[kPIn] = 1.005e6;
    for (const double gamma : {0.8, 0.93}) {  // saturated-liquid and two-phase outlet
        SCOPED_TRACE(gamma);
        b.x()[kGamma] = gamma;
        double low[kNumStates], high[kNumStates];
        b.secondary[kMSec] = 0.3;
        rates(b, low);
        b.secondary[kMSec] = 0.6;
        rates(b, high);
        for (const double* r : {low, high}) {
            EXPECT_TRUE(std::isfinite(r[kL1]));
            EXPECT_TRUE(std::isfinite(r[kP]));
            EXPECT_TRUE(std::isfinite(r[kGamma]));
            EXPECT_GT(r[kH3], 0.0);  // h3 below the saturated liquid relaxes upwards
            EXPECT_EQ(r[kL3], 0.0);
        }
        EXPECT_LT(high[kP], low[kP]);  // more air, faster pressure fall
    }
}

}  // namespace
