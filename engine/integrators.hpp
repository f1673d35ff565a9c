// Solvers for the model's continuous states: CVODE's variable-step BDF for stiff systems, ARKODE's
// explicit Dormand-Prince 5(4) with error control, and fixed-step classical Runge-Kutta (RK4) and forward
// Euler.
//
// An integrator advances one step at a time and never passes the stop time it is given, so the
// simulation can stop exactly at logging times and breakpoints and restart there.  Each step is a major
// step of the simulation; every evaluation of the right-hand side inside a step is a stage (minor step).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "refsim/model.hpp"

namespace refsim {

// The model as the solvers see it: dy/dt = f(t, y).
class OdeSystem {
public:
    virtual ~OdeSystem() = default;
    // One stage: the outputs of every block at (t, y), then the derivatives.  Returns false when an output
    // or a derivative is not finite; the system remembers which, for non_finite_report().  Block errors
    // are thrown.
    virtual bool stage(double t, const double* y, double* dydt) = 0;
    // "cond.dPdt = nan at t = 12.5" for the latest failed stage; empty when there was none.
    virtual std::string non_finite_report() const = 0;
    // For each state j, the derivatives that may depend on it (ascending); empty: every one may.
    virtual std::vector<std::vector<int>> jacobian_rows() const { return {}; }
};

class SolverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Integrator {
public:
    virtual ~Integrator() = default;
    // (Re)starts from state y at time t: at the start, after a block changed the states, at breakpoints.
    virtual void reset(double t, const double* y) = 0;
    // One step from the current time, not beyond t_stop; writes the new state to y and returns the new
    // time, which is t_stop itself when the step ends there.  dydt is the derivative at the current time
    // and state, which methods whose first stage it is use instead of evaluating it again.  Throws
    // SolverError when the solver gives up.
    virtual double step(double t_stop, const double* dydt, double* y) = 0;
    // The state at t inside the latest step (its time derivative with `derivative` 1), from the solver's
    // own interpolant; false for methods that have none (the fixed-step ones) or a t outside that step.
    virtual bool interpolate(double t, double* y, int derivative = 0) {
        (void)t;
        (void)y;
        (void)derivative;
        return false;
    }
    // Whether interpolate() works for this method.
    virtual bool has_interpolant() const { return false; }
    // "1200 steps, 3000 f evaluations, ..." (the solver's own counts).
    virtual std::string statistics() const = 0;
};

// An integrator for a system of n states (n may be 0: time then advances in steps of max_step, or of
// the fixed step, or straight to the next stop).
std::unique_ptr<Integrator> make_integrator(const SolverSettings& settings, OdeSystem& system, int n);

}  // namespace refsim
