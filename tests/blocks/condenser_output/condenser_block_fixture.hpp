// A Condenser block driven through the host layer, with its inputs wired to arrays the test owns.
#pragma once

#include <dlfcn.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_instance.hpp"
#include "condenser_records.hpp"
#include "property_library.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace output_test {

using Fields = std::map<std::string, double>;

struct BlockSetup {
    Fields exchanger = {{"N_pasos", 2.0}, {"N_tubos", 10.0}, {"L_tubos", 1.0}, {"D_tubos", 0.01},
                        {"kperd", 0.0},   {"alfa1", 100.0},  {"alfa2", 150.0}, {"alfa3", 60.0}};
    std::string type = "CRO_UNMIX_MIX_1";
    std::string refrigerant = "R134a";
    std::string secondary = "Air";
    Fields initial = {{"Condenser_L1_inicial", 0.2},  {"Condenser_P_inicial", 1.0e6},
                      {"Condenser_h3_inicial", 2.5e5}, {"Condenser_L3_inicial", 0.15},
                      {"Condenser_gamma_inicial", 0.8}, {"Condenser_mode", 1.0}};
    Fields sim = {{"Lmin", 0.01}, {"Lmin_gamma", 0.02}, {"Kh", 0.5}, {"Kgamma", 0.0}};
    // Input port 0: m_in, m_out, h_in, P_in; input port 1: T_sec_in, m_sec, P_sec.
    double refrigerant_input[kNumRefrigerantInputs] = {0.004, 0.006, 4.3e5, 1.01e6};
    double secondary_input[kNumSecondaryInputs] = {303.0, 0.5, 1.0e5};
};

inline host::MxPtr make_struct(const Fields& numbers, const std::map<std::string, std::string>& texts = {}) {
    host::MxPtr s(mxCreateStructMatrix(1, 1, 0, nullptr));
    for (const auto& [name, value] : numbers) mxSetField(s.get(), 0, name.c_str(), mxCreateDoubleScalar(value));
    for (const auto& [name, value] : texts) mxSetField(s.get(), 0, name.c_str(), mxCreateString(value.c_str()));
    return s;
}

// A block after its initial-condition step, its inputs reading setup's input arrays (which must outlive it).
inline std::unique_ptr<host::BlockInstance> initialized_block(BlockSetup& setup) {
    std::vector<host::MxPtr> params;
    params.push_back(make_struct(setup.exchanger, {{"tipo_intercambiador", setup.type}}));
    params.push_back(host::MxPtr(mxCreateString(setup.refrigerant.c_str())));
    params.push_back(host::MxPtr(mxCreateString(setup.secondary.c_str())));
    params.push_back(make_struct(setup.initial));
    params.push_back(make_struct(setup.sim));
    auto block = std::make_unique<host::BlockInstance>("Condenser", "cond", &mexFunction, std::move(params));
    block->initialize_sizes();
    block->initialize_sample_times();
    block->initialize_conditions();
    for (int i = 0; i < kNumRefrigerantInputs; ++i) block->connect_input(0, i, &setup.refrigerant_input[i]);
    for (int i = 0; i < kNumSecondaryInputs; ++i) block->connect_input(1, i, &setup.secondary_input[i]);
    return block;
}

// PropsSI of a property library opened by the test itself (the loader hands back the block's copy when
// the block has the same file open).
class OpenedProperties {
public:
    explicit OpenedProperties(const char* path) : handle_(dlopen(path, RTLD_LAZY | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw std::runtime_error(std::string("cannot open ") + path);
        props_ = reinterpret_cast<PropsSI_t>(dlsym(handle_, "PropsSI"));
        if (props_ == nullptr) throw std::runtime_error(std::string("no PropsSI in ") + path);
    }
    ~OpenedProperties() { dlclose(handle_); }
    OpenedProperties(const OpenedProperties&) = delete;
    OpenedProperties& operator=(const OpenedProperties&) = delete;
    PropsSI_t props() const { return props_; }
    void* handle() const { return handle_; }

private:
    void* handle_;
    PropsSI_t props_ = nullptr;
};

}  // namespace output_test
