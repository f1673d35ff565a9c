// The solvers behind Integrator: SUNDIALS CVODE (BDF, Newton with a dense difference-quotient Jacobian),
// SUNDIALS ARKODE ERKStep (Dormand-Prince 5(4)), and fixed-step RK4 and Euler.

#include "integrators.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>
#include <vector>

#include "jacobian_pattern.hpp"
#include "sundials_handles.hpp"

namespace refsim {

namespace {

// Within this relative distance of a stop time a step ends there instead of leaving a sliver.
double snap_tolerance(double t_stop) { return 1e-10 * std::max(1.0, std::abs(t_stop)); }

// ---- fixed-step methods and systems without states ----

class FixedStepIntegrator : public Integrator {
public:
    // Keeps a reference to `system`, so the system must outlive the integrator. The work vectors
    // are sized here once, so a step allocates nothing.
    FixedStepIntegrator(SolverType type, double h, OdeSystem& system, int n)
        : type_(type), h_(h), system_(system), n_(n), y_(n), k2_(n), k3_(n), k4_(n), tmp_(n) {}

    // A one-step method has no history to drop, so a restart only replaces time and state. The
    // step count runs on, and the statistics cover all restarts.
    void reset(double t, const double* y) override {
        t_ = t;
        std::copy(y, y + n_, y_.begin());
    }

    // `k1` must be the derivative at the time and state held here, since it is used as the first
    // stage without being evaluated again. The step starts from `y_`, and `y` is written only, so
    // states changed outside take effect only through reset.
    double step(double t_stop, const double* k1, double* y) override {
        double t_new = t_ + h_;
        // Ten steps of 0.1 add up to 0.9999999999999999, not 1. With a stop at 1 the tenth step is
        // moved onto 1 exactly, and no eleventh step of about 1e-16 follows. A step that would
        // overshoot is cut the same way: from 0.9 with h_ = 0.3 it ends at 1.
        if (t_new >= t_stop - snap_tolerance(t_stop)) t_new = t_stop;
        // Taken from the end time chosen above, since snapping can shorten the step or stretch it
        // slightly.
        const double h = t_new - t_;
        // Without states the loop is empty, so RK4 on such a model moves time along its grid
        // without calling any stage.
        if (type_ == SolverType::euler || n_ == 0) {
            for (int i = 0; i < n_; ++i) y_[i] = y_[i] + h * k1[i];
        } else {
            // The two middle stages sit at half the step, the last at its end. `y_` must stay at
            // the step's start until all stages are done, because evaluate builds every stage
            // state from it; a stage that throws therefore leaves time and state as they were.
            const double half = 0.5 * h;
            evaluate(t_ + half, k1, half, k2_.data());
            evaluate(t_ + half, k2_.data(), half, k3_.data());
            evaluate(t_new, k3_.data(), h, k4_.data());
            for (int i = 0; i < n_; ++i) y_[i] = y_[i] + (h / 6.0) * (k1[i] + 2.0 * k2_[i] + 2.0 * k3_[i] + k4_[i]);
        }
        ++steps_;
        t_ = t_new;
        std::copy(y_.begin(), y_.end(), y);
        return t_;
    }

    std::string statistics() const override {
        std::ostringstream os;
        // The nominal step; those that end at a stop time may be shorter.
        os << steps_ << " steps of " << h_ << " s";
        return os.str();
    }

private:
    // k = f(t, y + a * slope)
    void evaluate(double t, const double* slope, double a, double* k) {
        for (int i = 0; i < n_; ++i) tmp_[i] = y_[i] + a * slope[i];
        // A fixed step cannot be retried with a smaller one, so a non-finite stage ends the step
        // with an error here.
        if (!system_.stage(t, tmp_.data(), k)) throw SolverError("non-finite stage: " + system_.non_finite_report());
    }

    SolverType type_;
    double h_;
    OdeSystem& system_;
    int n_;
    double t_ = 0.0;
    std::vector<double> y_, k2_, k3_, k4_, tmp_;
    long steps_ = 0;
};

// Stands in for the adaptive solvers when there is nothing to integrate: time goes straight to the
// stop, or there in pieces of at most max_step_.
class NoStateIntegrator : public Integrator {
public:
    explicit NoStateIntegrator(double max_step) : max_step_(max_step) {}
    void reset(double t, const double*) override { t_ = t; }
    double step(double t_stop, const double*, double*) override {
        double t_new = t_stop;
        // With max_step_ = 0.4 and a stop at 1 the steps end at 0.4, 0.8 and 1. The last is
        // `t_stop` itself, because 1.2 is not below it; the tolerance also lets a step exceed the
        // limit by a rounding error instead of leaving a sliver.
        if (max_step_ > 0.0 && t_ + max_step_ < t_stop - snap_tolerance(t_stop)) t_new = t_ + max_step_;
        ++steps_;
        return t_ = t_new;
    }
    std::string statistics() const override { return std::to_string(steps_) + " steps, no states"; }

private:
    double max_step_;
    double t_ = 0.0;
    long steps_ = 0;
};

// ---- SUNDIALS ----

// What CVODE and ARKODE share: the context, the state vector, the right-hand side that carries block
// errors across the C library, and the message of the last solver error.
class SundialsBase : public Integrator {
protected:
    // The zero state is a placeholder that lets the derived constructors initialise their solvers;
    // reset supplies the real time and state.
    SundialsBase(OdeSystem& system, int n) : system_(system), n_(n) {
        SUNContext ctx = nullptr;
        if (SUNContext_Create(nullptr, &ctx) != 0 || ctx == nullptr) throw SolverError("cannot create a SUNDIALS context");
        context_.reset(ctx);
        ctx_ = ctx;
        vector_.reset(N_VNew_Serial(n, ctx_));
        if (!vector_) throw SolverError("cannot create a state vector of " + std::to_string(n) + " elements");
        y_ = vector_.get();
        N_VConst(0.0, y_);
    }

    // 0: fine; 1: a non-finite value, the solver may retry with a smaller step; -1: a block error.
    static int rhs(realtype t, N_Vector y, N_Vector ydot, void* user_data) {
        auto* self = static_cast<SundialsBase*>(user_data);
        try {
            return self->system_.stage(t, N_VGetArrayPointer(y), N_VGetArrayPointer(ydot)) ? 0 : 1;
        } catch (...) {
            // An exception must not unwind through the solver's C frames. It waits here while -1
            // makes the solver give up, and fail rethrows it once the C call has returned.
            self->pending_ = std::current_exception();
            return -1;
        }
    }

    static void error_handler(int, const char* module, const char* function, char* msg, void* data) {
        auto* self = static_cast<SundialsBase*>(data);
        (void)module;
        (void)function;
        self->last_message_ = msg ? msg : "";
    }

    // Throws for a failed step: a block error as it was raised; otherwise the non-finite value that led
    // to the failure, if there was one, then the solver's complaint.
    [[noreturn]] void fail(int flag, double t) {
        if (pending_) {
            std::exception_ptr e = pending_;
            // Cleared before rethrowing, because finish_step treats a pending exception as a
            // failure of the present step.
            pending_ = nullptr;
            std::rethrow_exception(e);
        }
        std::ostringstream os;
        const std::string report = system_.non_finite_report();
        if (!report.empty())
            os << report << "; the solver could not step around it";
        else
            os << "the solver failed at t = " << t << " (flag " << flag << ")";
        if (!last_message_.empty()) os << ": " << last_message_;
        throw SolverError(os.str());
    }

    void check(int flag, const char* what) {
        // SUNDIALS reports errors as negative flags; zero and positive values pass.
        if (flag < 0) throw SolverError(std::string(what) + " failed: " + last_message_);
    }

    // The solver's interpolant at t into y, through its own Dky function (0 on success).
    virtual int dky(double t, int k, N_Vector out) = 0;
    bool has_interpolant() const override { return true; }
    // `derivative` 0 gives the state, 1 its rate. The solver's interpolant covers the last step
    // taken, so `t` must lie within it; when the solver refuses, the result is false and `y` is
    // untouched.
    bool interpolate(double t, double* y, int derivative) override {
        // Made at the first request, so runs that never interpolate do not allocate it.
        if (!interp_) interp_.reset(N_VClone(y_));
        if (!interp_) throw SolverError("cannot create a vector for the solver's interpolant");
        if (dky(t, derivative, interp_.get()) != 0) return false;
        std::copy(N_VGetArrayPointer(interp_.get()), N_VGetArrayPointer(interp_.get()) + n_, y);
        return true;
    }

    // Common end of a step for both solvers. The state is copied out only on success, and a step
    // that ended at the stop returns the caller's own `t_stop`.
    double finish_step(int flag, double tret, double t_stop, int tstop_flag, double* y) {
        if (pending_ || flag < 0) fail(flag, tret);
        std::copy(N_VGetArrayPointer(y_), N_VGetArrayPointer(y_) + n_, y);
        return flag == tstop_flag ? t_stop : tret;
    }

    OdeSystem& system_;
    int n_;
    // Declared first, freed last: everything else is made in the context.
    sundials::Context context_;
    sundials::Vector vector_, interp_;
    SUNContext ctx_ = nullptr;  // context_ and vector_, as the SUNDIALS calls take them
    N_Vector y_ = nullptr;
    // Set by rhs, taken by fail.
    std::exception_ptr pending_;
    std::string last_message_;
};

// Variable-order BDF on the implicit system, with each call of step making one internal step of
// CVODE. Between resets CVODE keeps its step size, order and history, so states changed outside
// must come in through reset.
class CvodeBdf : public SundialsBase {
public:
    CvodeBdf(const SolverSettings& s, OdeSystem& system, int n) : SundialsBase(system, n) {
        memory_.reset(CVodeCreate(CV_BDF, ctx_));
        mem_ = memory_.get();
        if (mem_ == nullptr) throw SolverError("cannot create the BDF solver");
        check(CVodeInit(mem_, rhs, 0.0, y_), "CVodeInit");
        check(CVodeSetUserData(mem_, this), "CVodeSetUserData");
        check(CVodeSetErrHandlerFn(mem_, error_handler, this), "CVodeSetErrHandlerFn");
        check(CVodeSStolerances(mem_, s.rel_tol, s.abs_tol), "CVodeSStolerances");
        // 0 means no limit, which is CVODE's own default, so nothing is set.
        if (s.max_step > 0.0) check(CVodeSetMaxStep(mem_, s.max_step), "CVodeSetMaxStep");
        matrix_.reset(SUNDenseMatrix(n, n, ctx_));
        if (!matrix_) throw SolverError("cannot create the dense matrix");
        solver_.reset(SUNLinSol_Dense(y_, matrix_.get(), ctx_));
        if (!solver_) throw SolverError("cannot create the dense linear solver");
        check(CVodeSetLinearSolver(mem_, solver_.get(), matrix_.get()), "CVodeSetLinearSolver");
        // Must follow CVodeSetLinearSolver: a Jacobian function can only be set once a linear
        // solver is attached.
        if (s.coloured_jacobian) use_coloured_jacobian();
    }

    void reset(double t, const double* y) override {
        // Before CVodeReInit, which zeroes the counters this reads.
        add_counts();
        std::copy(y, y + n_, N_VGetArrayPointer(y_));
        check(CVodeReInit(mem_, t, y_), "CVodeReInit");
    }

    double step(double t_stop, const double*, double* y) override {
        // In one-step mode CVODE chooses its own step and could pass `t_stop`. The stop time makes
        // it end there exactly, and it is set anew for every step because the target may have
        // changed.
        check(CVodeSetStopTime(mem_, t_stop), "CVodeSetStopTime");
        realtype tret = 0.0;
        const int flag = CVode(mem_, t_stop, y_, &tret, CV_ONE_STEP);
        return finish_step(flag, tret, t_stop, CV_TSTOP_RETURN, y);
    }

    int dky(double t, int k, N_Vector out) override { return CVodeGetDky(mem_, t, k, out); }

    std::string statistics() const override {
        // The stretches closed by reset plus the one still running.
        Counts c = total_;
        c += current();
        std::ostringstream os;
        os << c.steps << " steps, " << c.rhs << " f evaluations (+" << c.jac_rhs << " for " << c.jac
           << " Jacobians), " << c.setups << " linear-solver setups, " << c.err_fails << " error-test and "
           << c.conv_fails << " convergence failures";
        return os.str();
    }

private:
    struct Counts {
        long steps = 0, rhs = 0, jac = 0, jac_rhs = 0, setups = 0, err_fails = 0, conv_fails = 0;
        Counts& operator+=(const Counts& o) {
            steps += o.steps, rhs += o.rhs, jac += o.jac, jac_rhs += o.jac_rhs, setups += o.setups;
            err_fails += o.err_fails, conv_fails += o.conv_fails;
            return *this;
        }
    };
    Counts current() const {
        Counts c;
        CVodeGetNumSteps(mem_, &c.steps);
        CVodeGetNumRhsEvals(mem_, &c.rhs);
        CVodeGetNumJacEvals(mem_, &c.jac);
        CVodeGetNumLinRhsEvals(mem_, &c.jac_rhs);
        CVodeGetNumLinSolvSetups(mem_, &c.setups);
        CVodeGetNumErrTestFails(mem_, &c.err_fails);
        CVodeGetNumNonlinSolvConvFails(mem_, &c.conv_fails);
        c.jac_rhs += coloured_rhs_;  // CVODE counts only the evaluations of its own difference quotients
        return c;
    }
    // The solver's counters restart with every re-initialisation.
    void add_counts() {
        total_ += current();
        // current() has just added these to the total; left standing, they would be counted again
        // after the restart.
        coloured_rhs_ = 0;
    }

    // Difference quotients over the diagram's column groups, where they save derivative passes.
    void use_coloured_jacobian() {
        JacobianPattern p;
        // Indexed by column: rows[j] lists the derivatives that state j reaches.
        p.rows = system_.jacobian_rows();
        // No pattern for this system: CVODE's own dense difference quotients stay in use.
        if (static_cast<int>(p.rows.size()) != n_) return;
        p.groups = colour_columns(p.rows, n_);
        // One derivative pass is needed per group, so 5 states in 3 groups cost 3 passes instead
        // of 5. With as many groups as states nothing is saved.
        if (static_cast<int>(p.groups.size()) >= n_) return;
        pattern_ = std::move(p);
        weights_.reset(N_VClone(y_));
        perturbed_.reset(N_VClone(y_));
        if (!weights_ || !perturbed_) throw SolverError("cannot create the vectors of the Jacobian");
        check(CVodeSetJacFn(mem_, coloured_jacobian), "CVodeSetJacFn");
    }

    static int coloured_jacobian(realtype t, N_Vector y, N_Vector fy, SUNMatrix J, void* user_data, N_Vector tmp1,
                                 N_Vector, N_Vector) {
        return static_cast<CvodeBdf*>(user_data)->jacobian(t, y, fy, J, tmp1);
    }

    // CVODE's dense difference quotients (cvLsDenseDQJac), column group by column group: the increment of
    // state j is max(sqrt(uround) |y_j|, min_inc / ewt_j) with min_inc = 1000 |h| uround N |f|_wrms
    // (1 when f is 0), and column j is (f(y + inc e_j) - f(y)) / inc on the rows j reaches.  Since no
    // other state of the group reaches those rows, the values are those of perturbing j alone.  h is
    // the step being attempted: CVODE keeps it, whenever it changes it, as the current step.
    int jacobian(realtype t, N_Vector y, N_Vector fy, SUNMatrix J, N_Vector ftemp) {
        if (CVodeGetErrWeights(mem_, weights_.get()) < 0) return -1;
        realtype h = 0.0;
        if (CVodeGetCurrentStep(mem_, &h) < 0) return -1;
        const realtype uround = UNIT_ROUNDOFF;
        const realtype srur = std::sqrt(uround);
        const realtype fnorm = N_VWrmsNorm(fy, weights_.get());
        const realtype min_inc =
            fnorm != 0.0 ? 1000.0 * std::fabs(h) * uround * static_cast<realtype>(n_) * fnorm : 1.0;
        const double* ewt = N_VGetArrayPointer(weights_.get());
        const double* y0 = N_VGetArrayPointer(y);
        const double* f0 = N_VGetArrayPointer(fy);
        const double* f1 = N_VGetArrayPointer(ftemp);
        double* yp = N_VGetArrayPointer(perturbed_.get());
        std::copy(y0, y0 + n_, yp);
        // Only the rows in the pattern are written below; the other entries must be zero.
        SUNMatZero(J);
        increments_.resize(static_cast<std::size_t>(n_));
        for (const std::vector<int>& group : pattern_.groups) {
            for (int j : group) {
                // The second term keeps the increment from vanishing. For a state at 0 with an
                // absolute tolerance of 1e-6 the weight is 1e6, so with f = 0 the increment is 1 /
                // 1e6 = 1e-6, where the first term alone would give 0 and a division by zero.
                increments_[j] = std::max(srur * std::fabs(y0[j]), min_inc / ewt[j]);
                yp[j] = y0[j] + increments_[j];
            }
            // Through rhs rather than the system directly, so a block error is parked like in any
            // other evaluation. Its code is passed on below: 1 lets CVODE try a smaller step, -1
            // ends the attempt.
            const int retval = rhs(t, perturbed_.get(), ftemp, this);
            ++coloured_rhs_;
            // Copied back rather than subtracted, so the next group starts from exactly `y`.
            for (int j : group) yp[j] = y0[j];
            if (retval != 0) return retval;
            // `f1` is overwritten by the next group, so its columns are filled now. If states 0
            // and 2 form a group with rows {0, 1} and {2}, this one evaluation gives J(0,0) and
            // J(1,0) with the increment of state 0 and J(2,2) with that of state 2.
            for (int j : group) {
                const realtype scale = 1.0 / increments_[j];
                realtype* column = SUNDenseMatrix_Column(J, j);
                for (int i : pattern_.rows[static_cast<std::size_t>(j)]) column[i] = scale * (f1[i] - f0[i]);
            }
        }
        return 0;
    }
    JacobianPattern pattern_;
    sundials::Vector weights_, perturbed_;
    std::vector<double> increments_;
    long coloured_rhs_ = 0;
    // The solver memory goes before the linear solver and matrix it uses.
    sundials::Matrix matrix_;
    sundials::LinearSolver solver_;
    sundials::CvodeMemory memory_;
    void* mem_ = nullptr;
    // Counts of the stretches before the last reset.
    Counts total_;
};

// The explicit counterpart of CvodeBdf with the same cycle of reset and step, but without matrix
// or linear solver. Steps are sized by the error estimate of the embedded formula.
class ErkDormandPrince : public SundialsBase {
public:
    ErkDormandPrince(const SolverSettings& s, OdeSystem& system, int n) : SundialsBase(system, n) {
        memory_.reset(ERKStepCreate(rhs, 0.0, y_, ctx_));
        mem_ = memory_.get();
        if (mem_ == nullptr) throw SolverError("cannot create the Dormand-Prince solver");
        check(ERKStepSetUserData(mem_, this), "ERKStepSetUserData");
        check(ERKStepSetErrHandlerFn(mem_, error_handler, this), "ERKStepSetErrHandlerFn");
        check(ERKStepSetTableNum(mem_, ARKODE_DORMAND_PRINCE_7_4_5), "ERKStepSetTableNum");
        check(ERKStepSStolerances(mem_, s.rel_tol, s.abs_tol), "ERKStepSStolerances");
        if (s.max_step > 0.0) check(ERKStepSetMaxStep(mem_, s.max_step), "ERKStepSetMaxStep");
    }
    int dky(double t, int k, N_Vector out) override { return ERKStepGetDky(mem_, t, k, out); }

    void reset(double t, const double* y) override {
        // As in CvodeBdf, the counters must be read before the re-initialisation clears them.
        add_counts();
        std::copy(y, y + n_, N_VGetArrayPointer(y_));
        check(ERKStepReInit(mem_, rhs, t, y_), "ERKStepReInit");
    }

    double step(double t_stop, const double*, double* y) override {
        check(ERKStepSetStopTime(mem_, t_stop), "ERKStepSetStopTime");
        realtype tret = 0.0;
        // The derivative the caller passes is not used; ARKODE evaluates its own stages through
        // rhs.
        const int flag = ERKStepEvolve(mem_, t_stop, y_, &tret, ARK_ONE_STEP);
        return finish_step(flag, tret, t_stop, ARK_TSTOP_RETURN, y);
    }

    std::string statistics() const override {
        Counts c = total_;
        c += current();
        std::ostringstream os;
        // Attempts include the rejected tries, so they exceed the steps when a step had to be
        // repeated.
        os << c.steps << " steps (" << c.attempts << " attempts), " << c.rhs << " f evaluations, " << c.err_fails
           << " error-test failures";
        return os.str();
    }

private:
    struct Counts {
        long steps = 0, attempts = 0, rhs = 0, err_fails = 0;
        Counts& operator+=(const Counts& o) {
            steps += o.steps, attempts += o.attempts, rhs += o.rhs, err_fails += o.err_fails;
            return *this;
        }
    };
    Counts current() const {
        Counts c;
        ERKStepGetNumSteps(mem_, &c.steps);
        ERKStepGetNumStepAttempts(mem_, &c.attempts);
        ERKStepGetNumRhsEvals(mem_, &c.rhs);
        ERKStepGetNumErrTestFails(mem_, &c.err_fails);
        return c;
    }
    void add_counts() { total_ += current(); }
    sundials::ErkStepMemory memory_;
    void* mem_ = nullptr;
    Counts total_;
};

}  // namespace

// The integrator refers to `system` for as long as it lives. Without states the adaptive types get
// NoStateIntegrator, so SUNDIALS never sees an empty vector, while the fixed-step types keep their
// grid of steps.
std::unique_ptr<Integrator> make_integrator(const SolverSettings& settings, OdeSystem& system, int n) {
    switch (settings.type) {
        case SolverType::rk4:
        case SolverType::euler: return std::make_unique<FixedStepIntegrator>(settings.type, fixed_step_of(settings), system, n);
        case SolverType::bdf:
            if (n == 0) return std::make_unique<NoStateIntegrator>(settings.max_step);
            return std::make_unique<CvodeBdf>(settings, system, n);
        case SolverType::dopri5:
            if (n == 0) return std::make_unique<NoStateIntegrator>(settings.max_step);
            return std::make_unique<ErkDormandPrince>(settings, system, n);
    }
    // Reached only by a value outside the cases above.
    throw SolverError("unknown solver");
}

}  // namespace refsim
