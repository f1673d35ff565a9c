// A Condenser block driven through the host layer, with the dialog parameters of an air-cooled R134a
// condenser, for the tests of its callbacks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "block_instance.hpp"
#include "condenser_records.hpp"

// Builds a Condenser block that is ready for its step callbacks and gives tests direct access to
// its memory. CondenserSetup holds the dialog values and turns them into parameter arrays;
// CondenserBlock passes these to the host, runs the initial sequence and wires the inputs to its
// own arrays. A test adjusts the setup before construction, and afterwards changes inputs, states
// or work vector in place between callbacks.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace dynamics_test {

struct CondenserSetup {
    std::map<std::string, double> exchanger{{"N_pasos", 2.0}, {"N_tubos", 10.0}, {"L_tubos", 1.0},
                                            {"D_tubos", 0.01}, {"kperd", 0.0},   {"alfa1", 60.0},
                                            {"alfa2", 120.0},  {"alfa3", 50.0}};
    std::string exchanger_type = "CRO_UNMIX_MIX_1";
    std::string refrigerant = "R134a";
    std::string secondary = "Air";
    std::map<std::string, double> initial{{"Condenser_L1_inicial", 0.2},  {"Condenser_P_inicial", 1.0e6},
                                          {"Condenser_h3_inicial", 245e3}, {"Condenser_L3_inicial", 0.15},
                                          {"Condenser_gamma_inicial", 0.8}, {"Condenser_mode", 1.0}};
    std::map<std::string, double> sim{{"Lmin", 0.01}, {"Lmin_gamma", 0.02}, {"Kh", 0.5}, {"Kgamma", 0.0}};

    // Numbers are set first, so a text under the same name replaces the number. The created values
    // pass into the struct, which is the only array owned here.
    static host::MxPtr structure(const std::map<std::string, double>& numbers,
                                 const std::map<std::string, std::string>& texts = {}) {
        host::MxPtr s(mxCreateStructMatrix(1, 1, 0, nullptr));
        for (const auto& [name, value] : numbers) mxSetField(s.get(), 0, name.c_str(), mxCreateDoubleScalar(value));
        for (const auto& [name, value] : texts) mxSetField(s.get(), 0, name.c_str(), mxCreateString(value.c_str()));
        return s;
    }

    // Position is meaning: exchanger, refrigerant, secondary fluid, initial values, simulation
    // settings.
    std::vector<host::MxPtr> params() const {
        std::vector<host::MxPtr> p;
        p.push_back(structure(exchanger, {{"tipo_intercambiador", exchanger_type}}));
        p.push_back(host::MxPtr(mxCreateString(refrigerant.c_str())));
        p.push_back(host::MxPtr(mxCreateString(secondary.c_str())));
        p.push_back(structure(initial));
        p.push_back(structure(sim));
        return p;
    }
};

// A block after the host's initial sequence, with its inputs wired to the arrays below.
struct CondenserBlock {
    // The host keeps the addresses of these elements, so a new value is seen by the next callback.
    // For the same reason a CondenserBlock must not be moved once built.
    double refrigerant[kNumRefrigerantInputs] = {0.0056, 0.0056, 430e3, 1.02e6};
    double secondary[kNumSecondaryInputs] = {303.15, 0.45, 101325.0};
    std::unique_ptr<host::BlockInstance> block;

    explicit CondenserBlock(const CondenserSetup& setup = {}) {
        block = std::make_unique<host::BlockInstance>("Condenser", "cond", &mexFunction, setup.params());
        block->initialize_sizes();
        block->initialize_sample_times();
        block->start();
        // Inputs are connected before the initial conditions run, so no callback from there on
        // meets an unconnected port.
        for (int i = 0; i < kNumRefrigerantInputs; ++i) block->connect_input(0, i, &refrigerant[i]);
        for (int i = 0; i < kNumSecondaryInputs; ++i) block->connect_input(1, i, &secondary[i]);
        block->initialize_conditions();
    }

    // This and the accessors below point into the host's own storage, so writing through them
    // changes what the next callback reads.
    double* x() { return block->cont_states(); }
    double* dx() { return block->derivative_vector(); }
    double* rwork() { return block->rwork(); }
    double& mode() { return block->disc_states()[0]; }
    double* extended() { return block->output(0); }
};

}  // namespace dynamics_test
