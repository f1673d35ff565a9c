// Dialog parameters and a driven Compressor block for tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "block_instance.hpp"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace compressor_test {

struct CompressorParams {
    std::map<std::string, double> data = {{"a", 40.0}, {"b", 1.1}, {"c", 0.05}, {"St", 1.0e-5}, {"UA_vsc", 0.8}};
    std::string refrigerant = "R134a";
    double P0 = 300000.0;

    std::vector<host::MxPtr> build() const {
        std::vector<host::MxPtr> p;
        host::MxPtr s(mxCreateStructMatrix(1, 1, 0, nullptr));
        for (const auto& [name, value] : data) mxSetField(s.get(), 0, name.c_str(), mxCreateDoubleScalar(value));
        p.push_back(std::move(s));
        p.push_back(host::MxPtr(mxCreateString(refrigerant.c_str())));
        p.push_back(host::MxPtr(mxCreateDoubleScalar(P0)));
        return p;
    }
};

// Inputs in port order.
struct CompressorInputs {
    double N_comp = 50.0, P_dis = 1.0e6, m_ref = 0.005, h_suc = 420000.0, T_amb = 298.15;
};

// A block instance wired to an input record, taken through sizes, sample times, start and initial
// conditions.  The dialog parameters stay reachable through params() for tests that change them.
class DrivenCompressor {
public:
    explicit DrivenCompressor(std::vector<host::MxPtr> params) {
        for (const host::MxPtr& p : params) raw_.push_back(p.get());
        block_ = std::make_unique<host::BlockInstance>("Compressor", "comp", &mexFunction, std::move(params));
    }
    explicit DrivenCompressor(const CompressorParams& params) : DrivenCompressor(params.build()) {}

    // Sizes, sample times, start, initial conditions; wires the inputs.
    void initialize() {
        block_->initialize_sizes();
        block_->initialize_sample_times();
        block_->start();
        block_->initialize_conditions();
        const double* sources[5] = {&in.N_comp, &in.P_dis, &in.m_ref, &in.h_suc, &in.T_amb};
        for (int k = 0; k < 5; ++k) block_->connect_input(0, k, sources[k]);
    }

    host::BlockInstance& block() { return *block_; }
    mxArray* param(int i) { return raw_[static_cast<std::size_t>(i)]; }
    double P_suc() const { return block_->output(0)[0]; }
    double h_dis() const { return block_->output(0)[1]; }
    double W_comp() const { return block_->output(0)[2]; }

    CompressorInputs in;

private:
    std::vector<mxArray*> raw_;
    std::unique_ptr<host::BlockInstance> block_;
};

}  // namespace compressor_test
