// One plug-in block inside the host: its block record, the buffers the host owns for it, and the
// callbacks in the host's order.
//
// Lifecycle: initialize_sizes() (the block declares; the host checks the parameter count and allocates),
// initialize_sample_times(), start(), initialize_conditions(), then outputs() / update() /
// derivatives() during the run, and terminate() at the end (also after an error).  Every callback is
// followed by a look at the block's error status; a set status becomes a HostError naming the block.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_host.hpp"
#include "mx_array.hpp"

namespace host {

using MexFunction = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Owning handle for a dialog-parameter array.
struct MxDeleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using MxPtr = std::unique_ptr<mxArray, MxDeleter>;

// A field of a structure parameter that the block never asked for, with the nearest name it asked for
// instead (empty when none is near).
struct UnreadField {
    int param = 0;
    std::string field;
    std::string nearest;
};

class BlockInstance {
public:
    // `keep_alive` is held for the instance's lifetime (e.g. the loaded plug-in that owns `entry`).
    BlockInstance(std::string type, std::string name, MexFunction entry, std::vector<MxPtr> params,
                  std::shared_ptr<void> keep_alive = {});
    ~BlockInstance();
    BlockInstance(const BlockInstance&) = delete;
    BlockInstance& operator=(const BlockInstance&) = delete;

    const std::string& type() const { return type_; }
    const std::string& name() const { return name_; }
    // "Condenser 'cond'": how messages name this block.
    std::string label() const;

    // ---- callbacks, in the host's order ----
    void initialize_sizes();
    void initialize_sample_times();
    void start();
    void initialize_conditions();
    void outputs(double t);
    void update(double t);
    void derivatives(double t);
    // Safe to call at any stage and more than once; runs mdlTerminate once after a successful
    // initialize_sizes.
    void terminate();

    bool has_start() const { return has_start_; }
    bool has_initialize_conditions() const { return has_init_conditions_; }
    bool has_update() const { return has_update_; }
    bool has_derivatives() const { return has_derivatives_; }

    // The fields of the structure parameters the block has not asked for so far (call after its
    // initialisation: a block reads its fields by then), in parameter and field order.
    std::vector<UnreadField> unread_fields() const;

    // ---- declarations, valid after initialize_sizes ----
    int num_input_ports() const { return S_.num_input_ports < 0 ? 0 : S_.num_input_ports; }
    int num_output_ports() const { return S_.num_output_ports < 0 ? 0 : S_.num_output_ports; }
    int input_width(int port) const { return S_.input_ports[port].width; }
    int output_width(int port) const { return S_.output_ports[port].width; }
    bool direct_feedthrough(int port) const { return S_.input_ports[port].direct_feedthrough != 0; }
    int num_cont_states() const { return S_.num_cont_states; }
    int num_disc_states() const { return S_.num_disc_states; }
    int num_rwork() const { return S_.num_rwork; }
    unsigned options() const { return S_.options; }
    double sample_time(int i = 0) const { return S_.sample_time[i]; }
    double offset_time(int i = 0) const { return S_.offset_time[i]; }

    // ---- buffers ----
    // Points input element `element` of `port` at `source` (unwired elements read 0.0).
    void connect_input(int port, int element, const double* source);
    const double* input_source(int port, int element) const { return input_ptrs_[port][element]; }
    double* output(int port) { return outputs_[port].data(); }
    const double* output(int port) const { return outputs_[port].data(); }
    double* cont_states() { return x_.data(); }
    const double* cont_states() const { return x_.data(); }
    double* derivative_vector() { return dx_.data(); }
    const double* derivative_vector() const { return dx_.data(); }
    double* disc_states() { return xd_.data(); }
    const double* disc_states() const { return xd_.data(); }
    double* rwork() { return rwork_.data(); }
    const double* rwork() const { return rwork_.data(); }

    // The block record, for tests and for hosts that need more than the accessors above.
    SimStruct& record() { return S_; }

private:
    void call(int request, double t, const char* what);
    bool ask_has_callback(int request);

    std::string type_, name_;
    MexFunction entry_;
    std::vector<MxPtr> params_;
    std::vector<const mxArray*> param_ptrs_;
    std::shared_ptr<void> keep_alive_;
    SimStruct S_;
    MxPtr record_handle_;
    MxPtr request_code_;

    std::vector<std::vector<const double*>> input_ptrs_;
    std::vector<std::vector<double>> outputs_;
    std::vector<double> x_, dx_, xd_, rwork_;

    bool sized_ = false;
    bool terminated_ = false;
    bool has_start_ = false, has_init_conditions_ = false, has_update_ = false, has_derivatives_ = false;
};

}  // namespace host
