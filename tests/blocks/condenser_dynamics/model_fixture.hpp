// Common inputs of the condenser model-function tests: module-wide records, a state, refrigerant inputs
// and an extended state consistent with the scripted fluid, and a direct 3x3 solver to check against.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "condenser_model.hpp"
#include "scripted_fluid.hpp"

namespace dynamics_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using State = std::array<double, kNumStates>;
using RefInput = std::array<double, kNumRefrigerantInputs>;
using Extended = std::array<double, kExtendedStateSize>;

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::strcpy(refr, "R134a");
        std::strcpy(secflux, "Air");
        CondAire.V_tubos = 0.001570796326795;
        Param_sim = {0.01, 0.02, 0.5, 0.0};
        scripted::reset();
    }
    void TearDown() override { scripted::reset(); }

    // P = 1 MPa with a 40 kPa drop along the tube, h3 11 kJ/kg below saturated liquid.
    State x{0.37, 1.0e6, 245e3, 0.15, 0.55};
    RefInput u{0.0056, 0.0057, 430e3, 1.02e6};

    // An output step's extended state for L1 = 0.2, gamma = 0.82 in the scripted fluid.
    Extended E = [] {
        Extended e{};
        const double P_in = 1.02e6, P_out = 0.98e6, L1 = 0.2;
        const double P_12 = P_in - L1 * (P_in - P_out);
        e[ES_h_out] = 245e3;
        e[ES_h1_mean] = 0.5 * (scripted::h_v(P_12) + 430e3);
        e[ES_Q1] = 78.0;
        e[ES_Q2] = 896.0;
        e[ES_Q3] = 62.0;
        e[ES_L2] = 0.65;
        e[ES_L1_used] = L1;
        e[ES_gamma_used] = 0.82;
        e[ES_P_out] = P_out;
        return e;
    }();

    std::array<double, kNumStates> run_mode1() {
        std::array<double, kNumStates> r;
        r.fill(kNaN);
        modelo_condensador_modo1(r.data(), x.data(), u.data(), E.data(), &scripted::props, scripted::kHandle);
        return r;
    }
    std::array<double, kNumStates> run_mode2() {
        std::array<double, kNumStates> r;
        r.fill(kNaN);
        modelo_condensador_modo2(r.data(), x.data(), u.data(), E.data(), &scripted::props, scripted::kHandle);
        return r;
    }
};

// Same doubles, bit for bit (NaN equal to NaN).
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool is_positive_zero(double v) { return v == 0.0 && !std::signbit(v); }

// Gaussian elimination with partial pivoting of a 3x3 system.
inline std::array<double, 3> solve3(std::array<std::array<double, 4>, 3> m) {
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        std::swap(m[col], m[pivot]);
        for (int r = col + 1; r < 3; ++r) {
            const double k = m[r][col] / m[col][col];
            for (int c = col; c < 4; ++c) m[r][c] -= k * m[col][c];
        }
    }
    std::array<double, 3> sol{};
    for (int r = 2; r >= 0; --r) {
        double s = m[r][3];
        for (int c = r + 1; c < 3; ++c) s -= m[r][c] * sol[c];
        sol[r] = s / m[r][r];
    }
    return sol;
}

}  // namespace dynamics_test
