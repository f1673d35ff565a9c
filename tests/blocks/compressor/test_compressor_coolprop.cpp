// The Compressor block end to end on the real property library: an R134a compressor with a superheated
// suction state, solved from a start value of 3 bar.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "compressor.hpp"
#include "compressor_params.hpp"
#include "property_folder.hpp"

namespace {

using compressor_test::CompressorParams;
using compressor_test::DrivenCompressor;

TEST(CompressorCoolProp, SolvesR134aSuctionPressureAndDischargeState) {
    ASSERT_TRUE(std::filesystem::exists(REFSIM_REAL_COOLPROP))
        << "CoolProp is not installed at " << REFSIM_REAL_COOLPROP << "; run tools/setup.sh";
    PropertyFolder folder(REFSIM_REAL_COOLPROP);

    CompressorParams params;  // St 1e-5 m3, c 0.05, a 40 W, b 1.1, UA_vsc 0.8 W/K, P0 3e5 Pa
    DrivenCompressor comp(params);
    comp.initialize();
    auto& in = comp.in;
    const double T_sat_suc = CPPtr("T", "P", 3.0e5, "Q", 1.0, "R134a");
    in.h_suc = CPPtr("H", "P", 3.0e5, "T", T_sat_suc + 10.0, "R134a");  // 10 K superheat at 3 bar
    in.N_comp = 50.0;
    in.P_dis = 1.0e6;
    in.m_ref = 0.0055;
    in.T_amb = 298.15;

    comp.block().outputs(0.0);

    const double P_suc = comp.P_suc();
    ASSERT_GT(P_suc, 2.5e5);
    ASSERT_LT(P_suc, 3.5e5);
    const double flow = eval_compr_dir("R134a", P_suc, in.P_dis, in.h_suc, in.N_comp, 1.0e-5, 0.05);
    EXPECT_LT(std::fabs(flow - in.m_ref) / in.m_ref, 1e-6);
    EXPECT_GT(in.h_suc, CPPtr("H", "P", P_suc, "Q", 1.0, "R134a")) << "suction stays superheated";

    const double s_suc = CPPtr("S", "P", P_suc, "H", in.h_suc, "R134a");
    const double h_is = CPPtr("H", "P", in.P_dis, "S", s_suc, "R134a");
    const double h_dew = CPPtr("H", "P", in.P_dis, "Q", 1.0, "R134a");
    EXPECT_GT(h_is - in.h_suc, 20e3);
    EXPECT_LT(h_is - in.h_suc, 50e3);
    EXPECT_NEAR(comp.W_comp(), 40.0 + 1.1 * in.m_ref * (h_is - in.h_suc), 1e-9);
    EXPECT_GT(comp.h_dis(), in.h_suc);
    EXPECT_GT(comp.h_dis(), h_dew) << "discharge superheated";
    // The heat loss takes less than the compression work.
    EXPECT_LT(comp.W_comp() - in.m_ref * (comp.h_dis() - in.h_suc), comp.W_comp());
}

}  // namespace
