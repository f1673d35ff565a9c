// Dialog parameters of a Condenser block for tests: an air-cooled R134a condenser in mode 1.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "block_instance.hpp"

namespace condenser_test {

using Fields = std::map<std::string, double>;

inline Fields exchanger_fields() {
    return {{"N_pasos", 2.0}, {"N_tubos", 10.0}, {"L_tubos", 1.0}, {"D_tubos", 0.01}, {"kperd", 0.0},
            {"alfa1", 60.0},  {"alfa2", 120.0},  {"alfa3", 50.0}};
}
// The zone lengths add up to 0.2 + 0.15 = 0.35, inside the limit of 1 that initialisation
// enforces, so a test can shift one of them a little and still have a valid block.
inline Fields initial_fields() {
    return {{"Condenser_L1_inicial", 0.2}, {"Condenser_P_inicial", 1.0e6}, {"Condenser_h3_inicial", 250000.0},
            {"Condenser_L3_inicial", 0.15}, {"Condenser_gamma_inicial", 0.8}, {"Condenser_mode", 1.0}};
}
inline Fields sim_fields() { return {{"Lmin", 0.01}, {"Lmin_gamma", 0.02}, {"Kh", 0.5}, {"Kgamma", 0.0}}; }

// Relies on mxSetField adding a field the struct lacks, since the struct is created with none. The
// struct takes over the created values, so only it needs an MxPtr. Texts go in after numbers, so a
// name present in both maps ends up as text.
inline host::MxPtr make_struct(const Fields& numbers, const std::map<std::string, std::string>& texts = {}) {
    host::MxPtr s(mxCreateStructMatrix(1, 1, 0, nullptr));
    for (const auto& [name, value] : numbers) mxSetField(s.get(), 0, name.c_str(), mxCreateDoubleScalar(value));
    for (const auto& [name, value] : texts) mxSetField(s.get(), 0, name.c_str(), mxCreateString(value.c_str()));
    return s;
}

struct CondenserParams {
    Fields exchanger = exchanger_fields();
    std::string type = "CRO_UNMIX_MIX_1";
    std::string refrigerant = "R134a";
    std::string secondary = "Air";
    Fields initial = initial_fields();
    Fields sim = sim_fields();
    std::map<std::string, std::string> sim_texts;  // text fields of parameter 4 (Condenser_inlet_pressure)

    // The push order is the interface: error messages quote these positions, 0 for the exchanger,
    // 1 and 2 for the fluid names, 3 for the initial values and 4 for the simulation settings.
    // Each call makes new arrays.
    std::vector<host::MxPtr> build() const {
        std::vector<host::MxPtr> p;
        p.push_back(make_struct(exchanger, {{"tipo_intercambiador", type}}));
        p.push_back(host::MxPtr(mxCreateString(refrigerant.c_str())));
        p.push_back(host::MxPtr(mxCreateString(secondary.c_str())));
        p.push_back(make_struct(initial));
        p.push_back(make_struct(sim, sim_texts));
        return p;
    }
};

}  // namespace condenser_test
