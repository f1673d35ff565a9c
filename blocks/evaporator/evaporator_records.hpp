// Parameters of the Evaporator block and the layouts shared by its model functions.
//
// The initial-condition step fills one EvaporatorParams from the dialog parameters; every model function
// takes it (and the property function) as arguments, so the functions hold no state of their own.
#pragma once

#include <cstddef>

#include "property_library.hpp"

namespace evaporator {

constexpr std::size_t kNameLength = 100;  // text buffers: at most 99 characters and the terminator

struct EvaporatorParams {
    // Exchanger.
    double N_pasos = 0.0;  // passes
    double N_tubos = 0.0;  // tubes per pass
    double L_tubos = 0.0;  // tube length, m
    double D_tubos = 0.0;  // tube inner diameter, m
    double alfa1 = 0.0;    // overall coefficient of the two-phase zone, W/(m2 K)
    double alfa2 = 0.0;    // overall coefficient of the superheated zone, W/(m2 K)
    char tipo_intercambiador[kNameLength] = "";
    double area = 0.0;    // heat-transfer area of the whole tube, m2
    double volume = 0.0;  // refrigerant volume of the whole tube, m3
    // Fluids.
    char refrigerant[kNameLength] = "";
    char secondary[kNameLength] = "";
    // Switching and the void-fraction relaxation.
    double Lmin = 0.0;       // two zones become one when the superheated length falls to Lmin
    double band = 0.0;       // hysteresis: reopened superheated length Lmin + band, outlet quality 1 - band
    double tau_gamma = 0.0;  // relaxation time of the mean void fraction (outlet quality in mode 2), s
};

// The property function with the fluid names it is asked about.
struct Fluids {
    PropsSI_t props = nullptr;
    const char* refrigerant = "";
    const char* secondary = "";
};

inline Fluids fluids_of(const EvaporatorParams& p, PropsSI_t props) { return {props, p.refrigerant, p.secondary}; }

// Continuous states, the same four in both modes (in mode 2, L1 is held at 1).
enum StateIndex { kL1 = 0, kP = 1, kHOut = 2, kGamma = 3, kNumStates = 4 };

// Modes.
constexpr double kTwoZones = 1.0;  // two-phase 0..L1, superheated L1..1
constexpr double kFlooded = 2.0;   // two-phase over the whole tube, two-phase outlet

// Input port 0 (refrigerant) and input port 1 (secondary fluid).
enum RefrigerantInput { kMIn = 0, kMOut = 1, kHIn = 2, kNumRefrigerantInputs = 3 };
enum SecondaryInput { kTSecIn = 0, kMSec = 1, kPSec = 2, kNumSecondaryInputs = 3 };

// Output port 0.
enum OutputIndex {
    Y_P = 0,
    Y_T_sat,
    Y_h_out,
    Y_T_out,
    Y_superheat,
    Y_x_out,
    Y_L1,
    Y_L2,
    Y_Q1,
    Y_Q2,
    Y_Q_total,
    Y_T_sec_out,
    Y_T_sec_1,
    Y_T_sec_2,
    Y_M,
    Y_U,
    Y_x_in,
    Y_gamma_target,
    Y_switch_mismatch,
    kNumOutputs
};

}  // namespace evaporator
