// Module-wide records of the Condenser block and the layouts shared by its model functions.
//
// The records are filled by the initial-condition step from the dialog parameters and read by every
// condenser model function.  The enums name the elements of the state vector, the inputs, the
// ExtendedState record, the zone-property records and the work vector.
#pragma once

#include <cstddef>

constexpr std::size_t kNameLength = 100;  // text buffers: at most 99 characters and the terminator

struct CondAire_t {
    double N_pasos;
    double N_tubos;
    double L_tubos;
    double D_tubos;
    double kperd;
    double alfa1;
    double alfa2;
    double alfa3;
    double A_tubos;  // heat-transfer area of the whole exchanger, m2
    double V_tubos;  // refrigerant-side volume of the whole exchanger, m3
    char tipo_intercambiador[kNameLength];
};

struct CI_t {
    double Condenser_L1_inicial;
    double Condenser_P_inicial;
    double Condenser_h3_inicial;
    double Condenser_L3_inicial;
    double Condenser_gamma_inicial;
    double Condenser_mode;
    double Condenser_h1_inicial;  // read only when keeping the inventory
};

struct Param_sim_t {
    double Lmin;
    double Lmin_gamma;
    double Kh;
    double Kgamma;
};

extern CondAire_t CondAire;
extern CI_t CI;
extern Param_sim_t Param_sim;
extern char refr[kNameLength];
// 1: the inventory-keeping formulation (dialog field Condenser_charge_conserving), 0: the default.
extern int charge_conserving;
// 1: the inlet pressure is the mean pressure state P (dialog field Condenser_inlet_pressure = "mean"),
// 0: the input P_in.
extern int inlet_pressure_mean;
extern char secflux[kNameLength];

// Continuous-state vector.
enum StateIndex { kL1 = 0, kP = 1, kH3 = 2, kL3 = 3, kGamma = 4, kNumStates = 5 };
// Keeping the inventory the block has a sixth state, the superheated zone's mean enthalpy.
enum ConservingStateIndex { kH1 = 5, kNumConservingStates = 6 };
constexpr int kMaxStates = kNumConservingStates;  // the longest state vector of either formulation

// Input port 0 (refrigerant) and input port 1 (secondary fluid).
enum RefrigerantInput { kMIn = 0, kMOut = 1, kHIn = 2, kPIn = 3, kNumRefrigerantInputs = 4 };
enum SecondaryInput { kTSecIn = 0, kMSec = 1, kPSec = 2, kNumSecondaryInputs = 3 };
// The refrigerant triple handed to the output evaluation and the fit: mean flow, h_in, P_in.
enum RefrigerantTriple { kMMean3 = 0, kHIn3 = 1, kPIn3 = 2 };

// ExtendedState: derived condenser quantities, output port 0.
enum ExtendedStateIndex {
    ES_h_out = 0,
    ES_T_out = 1,
    ES_dT_sub = 2,
    ES_Q_total = 3,
    ES_T_sec_out = 4,
    ES_gamma_full = 5,
    ES_T_sec_a = 6,
    ES_T_sec_b = 7,
    ES_T_sec_c = 8,
    ES_h1_mean = 9,
    ES_h3_mean = 10,
    ES_L2 = 11,
    ES_Q1 = 12,
    ES_Q2 = 13,
    ES_Q3 = 14,
    ES_Q1_ref = 15,
    ES_Q2_ref = 16,
    ES_unused17 = 17,
    ES_L1_used = 18,
    ES_gamma_used = 19,
    ES_P_out = 20,
    kExtendedStateSize = 21,
};

// Mode1Properties: zone properties of the three-zone configuration and their sensitivities.
enum Mode1PropertyIndex {
    M1_h_l = 0,
    M1_h_v = 1,
    M1_dh_v = 2,
    M1_h_2 = 3,
    M1_h_2_P = 4,
    M1_h_2_gamma = 5,
    M1_gamma_Th = 6,
    M1_dgamma_Th = 7,
    M1_rho_1 = 8,
    M1_rho_1_P = 9,
    M1_rho_1_h = 10,
    M1_rho_2 = 11,
    M1_rho_2_P = 12,
    M1_rho_2_gamma = 13,
    M1_rho_3 = 14,
    M1_rho_3_h = 15,
    kMode1PropertiesSize = 16,
};

// Mode2Properties: zone properties of the two-zone configuration.
enum Mode2PropertyIndex {
    M2_h_l = 0,
    M2_h_v = 1,
    M2_dh_v = 2,
    M2_h_2 = 3,
    M2_h_2_P = 4,
    M2_h_2_gamma = 5,
    M2_rho_1 = 6,
    M2_rho_1_P = 7,
    M2_rho_1_h = 8,
    M2_rho_2 = 9,
    M2_rho_2_P = 10,
    M2_rho_2_gamma = 11,
    kMode2PropertiesSize = 12,
};

// Real work vector layout.
enum RWorkSlot {
    RW_states = 0,           // 0-5: states of the latest output step
    RW_extended = 10,        // 10-27: ExtendedState elements 0-17 of the latest output step
    RW_extended_start = 28,  // 28-30: starting values of ExtendedState elements 18-20
    RW_derivatives = 40,     // 40-45: derivatives of the latest derivative step
    RW_prev_input = 50,      // 50-53: refrigerant input of the latest update step
    RW_reopen_flag = 60,     // 1.0: the update step reopened L3 at Lmin
    kRWorkSize = 70,
};
constexpr int kSavedExtendedStateSize = 18;  // elements 0-17 kept in the work vector
