// Host side of the block contract: declarations checked, buffers allocated, callbacks driven.

#include "block_instance.hpp"

#include <cmath>
#include <sstream>

#include "block_limits.hpp"
#include "fluid_names.hpp"
#include "printable.hpp"

#define BLOCK_HOST_NO_ENTRY_POINTS
#include "sfunction_entry.hpp"

namespace host {

namespace {
// Unconnected input elements of every instance point at this one constant. Its static storage
// keeps those pointers valid for the whole run.
const double kUnwiredInput = 0.0;
// A block's error status is shown up to this length.
constexpr std::size_t kStatusMessageLength = 1000;

// Twelve significant digits instead of the stream's default six: 1234.5678 stays 1234.5678 rather
// than becoming 1234.57.
std::string format_time(double t) {
    std::ostringstream os;
    os.precision(12);
    os << t;
    return os.str();
}
}  // namespace

// The record S_ holds raw pointers into type_, name_ and param_ptrs_, so these members must not be
// changed or reallocated once set here. That also rules out copying an instance, since the copy's
// record would point into the original.
BlockInstance::BlockInstance(std::string type, std::string name, MexFunction entry, std::vector<MxPtr> params,
                             std::shared_ptr<void> keep_alive)
    : type_(std::move(type)), name_(std::move(name)), entry_(entry), params_(std::move(params)),
      keep_alive_(std::move(keep_alive)) {
    for (const MxPtr& p : params_) param_ptrs_.push_back(p.get());
    S_.block_type = type_.c_str();
    S_.block_name = name_.c_str();
    S_.sfcn_params_count = static_cast<int>(param_ptrs_.size());
    S_.sfcn_params = param_ptrs_.data();
    record_handle_.reset(mxCreatePointer(&S_));
    request_code_.reset(mxCreateDoubleScalar(0.0));
}

// Runs mdlTerminate while the buffers and the plug-in are still held. terminate() can throw a
// HostError, and an exception leaving a destructor would end the process.
BlockInstance::~BlockInstance() {
    try {
        terminate();
    } catch (...) {
        // A failing terminate during unwinding has nothing left to stop.
    }
}

std::string BlockInstance::label() const { return type_ + " '" + name_ + "'"; }

// Passes the plug-in two arguments, a handle to the record and the request code, and expects no
// return values. The block answers through the record alone. Clearing the status first means that
// a message found afterwards comes from this callback and not an earlier one.
void BlockInstance::call(int request, double t, const char* what) {
    S_.t = t;
    S_.error_status = nullptr;
    request_code_->real[0] = static_cast<double>(request);  // reused: callbacks run often
    const mxArray* prhs[2] = {record_handle_.get(), request_code_.get()};
    entry_(0, nullptr, 2, prhs);
    if (S_.error_status != nullptr) {
        // The plug-in's text, shown as the host shows any text from outside: on one line, with its
        // control characters (escape sequences, line breaks) replaced.
        const std::string message = printable(S_.error_status, kStatusMessageLength);
        // The text has been copied into message by now, so the record can drop its pointer before
        // the throw.
        S_.error_status = nullptr;
        throw HostError(label() + " in " + what + " at t = " + format_time(t) + ": " + message);
    }
}

// A query has a different shape from call(): a third argument names the callback, and the answer
// is written in place into an array the host allocated. That array starts at 0.0, so an entry
// point that leaves it alone counts as not having the callback.
bool BlockInstance::ask_has_callback(int request) {
    MxPtr code(mxCreateDoubleScalar(static_cast<double>(kRequestHasCallback)));
    MxPtr which(mxCreateDoubleScalar(static_cast<double>(request)));
    MxPtr answer(mxCreateDoubleScalar(0.0));
    const mxArray* prhs[3] = {record_handle_.get(), code.get(), which.get()};
    mxArray* plhs[1] = {answer.get()};
    entry_(1, plhs, 3, prhs);
    return answer->real[0] == 1.0;
}

void BlockInstance::initialize_sizes() {
    call(kRequestInitializeSizes, 0.0, "mdlInitializeSizes");
    // The counts must match exactly; an extra parameter is refused just as a missing one is.
    if (S_.num_sfcn_params != S_.sfcn_params_count) {
        std::ostringstream os;
        os << label() << ": expects " << S_.num_sfcn_params << " dialog parameter"
           << (S_.num_sfcn_params == 1 ? "" : "s") << ", the model gives " << S_.sfcn_params_count;
        throw HostError(os.str());
    }
    if (S_.num_input_ports < 0 || S_.num_output_ports < 0)
        throw HostError(label() + ": mdlInitializeSizes declared no ports");
    // Must come before the loops below, which index the record's port arrays by these counts.
    if (S_.num_input_ports > kMaxBlockPorts || S_.num_output_ports > kMaxBlockPorts)
        throw HostError(label() + ": more than " + std::to_string(kMaxBlockPorts) + " input or output ports");
    // Every declared length is checked before anything is allocated for it.
    auto check_count = [&](int n, const std::string& what) {
        // A negative length cast to std::size_t would become a huge allocation. Zero passes here,
        // which suits states and RWork; ports are held to at least 1 further down.
        if (n < 0) throw HostError(label() + ": negative " + what);
        if (n > limits::kBlockVector)
            throw HostError(label() + ": " + what + " " + std::to_string(n) + " is beyond the limit of " +
                            std::to_string(limits::kBlockVector));
    };
    check_count(S_.num_cont_states, "number of continuous states");
    check_count(S_.num_disc_states, "number of discrete states");
    check_count(S_.num_rwork, "RWork length");
    for (int p = 0; p < S_.num_input_ports; ++p) check_count(S_.input_ports[p].width, "width of input port " + std::to_string(p));
    for (int p = 0; p < S_.num_output_ports; ++p)
        check_count(S_.output_ports[p].width, "width of output port " + std::to_string(p));

    // The outer vector gets its final size before the record takes pointers to the inner ones;
    // resizing it later could leave those pointers dangling.
    input_ptrs_.assign(static_cast<std::size_t>(S_.num_input_ports), {});
    for (int p = 0; p < S_.num_input_ports; ++p) {
        if (S_.input_ports[p].width < 1)
            throw HostError(label() + ": input port " + std::to_string(p) + " has no width");
        // The block reads each element through its own pointer. connect_input() replaces entries
        // of this array in place, so the record needs no update when a wire is attached.
        input_ptrs_[p].assign(static_cast<std::size_t>(S_.input_ports[p].width), &kUnwiredInput);
        S_.input_ptrs[p] = input_ptrs_[p].data();
    }
    outputs_.assign(static_cast<std::size_t>(S_.num_output_ports), {});
    for (int p = 0; p < S_.num_output_ports; ++p) {
        if (S_.output_ports[p].width < 1)
            throw HostError(label() + ": output port " + std::to_string(p) + " has no width");
        outputs_[p].assign(static_cast<std::size_t>(S_.output_ports[p].width), 0.0);
        S_.outputs[p] = outputs_[p].data();
    }
    x_.assign(static_cast<std::size_t>(S_.num_cont_states), 0.0);
    dx_.assign(static_cast<std::size_t>(S_.num_cont_states), 0.0);
    xd_.assign(static_cast<std::size_t>(S_.num_disc_states), 0.0);
    rwork_.assign(static_cast<std::size_t>(S_.num_rwork), 0.0);
    // data() of an empty vector need not be null, so a block without such states is given an
    // explicit null pointer.
    S_.cont_states = x_.empty() ? nullptr : x_.data();
    S_.derivatives = dx_.empty() ? nullptr : dx_.data();
    S_.disc_states = xd_.empty() ? nullptr : xd_.data();
    S_.rwork = rwork_.empty() ? nullptr : rwork_.data();
    // From here on terminate() reaches the block. If a check above throws, the flag stays false
    // and mdlTerminate is never called.
    sized_ = true;

    // Asked once and remembered, so that start(), update() and the others can skip an absent
    // callback without entering the plug-in.
    has_start_ = ask_has_callback(kRequestStart);
    has_init_conditions_ = ask_has_callback(kRequestInitializeConditions);
    has_update_ = ask_has_callback(kRequestUpdate);
    has_derivatives_ = ask_has_callback(kRequestDerivatives);
}

void BlockInstance::initialize_sample_times() { call(kRequestInitializeSampleTimes, 0.0, "mdlInitializeSampleTimes"); }

void BlockInstance::start() {
    if (has_start_) call(kRequestStart, 0.0, "mdlStart");
}

void BlockInstance::initialize_conditions() {
    if (has_init_conditions_) call(kRequestInitializeConditions, 0.0, "mdlInitializeConditions");
}

void BlockInstance::outputs(double t) { call(kRequestOutputs, t, "mdlOutputs"); }

void BlockInstance::update(double t) {
    if (has_update_) call(kRequestUpdate, t, "mdlUpdate");
}

void BlockInstance::derivatives(double t) {
    if (has_derivatives_) call(kRequestDerivatives, t, "mdlDerivatives");
}

void BlockInstance::terminate() {
    if (!sized_ || terminated_) return;
    // Set before the call: if mdlTerminate reports an error and call() throws, the destructor's
    // own terminate() does not run it a second time. The time passed on is that of the last
    // callback.
    terminated_ = true;
    call(kRequestTerminate, S_.t, "mdlTerminate");
}

std::vector<UnreadField> BlockInstance::unread_fields() const {
    std::vector<UnreadField> unread;
    for (std::size_t p = 0; p < params_.size(); ++p) {
        const mxArray* s = params_[p].get();
        if (!mxIsStruct(s)) continue;
        // Candidates for the nearest name are everything the block asked for, both names absent
        // from the structure and fields it did read. A misspelt field usually matches one of the
        // absent ones.
        std::vector<std::string> asked = s->asked_absent;
        for (std::size_t f = 0; f < s->field_names.size(); ++f)
            if (f < s->field_asked.size() && s->field_asked[f]) asked.push_back(s->field_names[f]);
        for (std::size_t f = 0; f < s->field_names.size(); ++f) {
            // field_asked may be shorter than field_names; a field beyond its end counts as not
            // asked for.
            if (f < s->field_asked.size() && s->field_asked[f]) continue;
            const std::string& name = s->field_names[f];
            UnreadField u{static_cast<int>(p), name, {}};
            // A name is near when at most a third of its letters (and at least two) differ.
            if (!asked.empty()) {
                const std::string best = fluid_names_detail::nearest(name, asked, 1);
                // The division is integral: a name of 5 letters allows 2 differences, one of 12
                // allows 4.
                if (fluid_names_detail::distance(name, best) <= std::max<std::size_t>(2, name.size() / 3)) u.nearest = best;
            }
            unread.push_back(std::move(u));
        }
    }
    return unread;
}

// Keeps the pointer, not the value: source must stay valid as long as the block may run, and its
// current value is what each callback sees. The port is tested before input_width() indexes with
// it.
void BlockInstance::connect_input(int port, int element, const double* source) {
    if (port < 0 || port >= num_input_ports() || element < 0 || element >= input_width(port))
        throw HostError(label() + ": no input element " + std::to_string(port) + "[" + std::to_string(element) + "]");
    input_ptrs_[port][element] = source;
}

}  // namespace host
