// Pressure-enthalpy flash of one pure fluid on HEOS by Newton's method on temperature and density, for
// the front end's P-H queries.
//
// CoolProp's own P-H flash finds the phase from the saturation states at P, then brackets T between a
// saturation temperature and a limit of the equation of state and closes the bracket with TOMS748 (44
// bits), about ten P-T updates; its last state satisfies p(rho, T) = P and h(rho, T) = h to rounding.
// Here the phase is settled the same way, with a margin: the saturated liquid and vapour at P from one
// P-Q update (kept for the last few pressures), and a state counts as liquid or gas only when its
// enthalpy lies outside [hL, hV] by more than a millionth of the latent heat.  Temperature and density
// then follow from Newton's method on the same two equations, p(rho, T) = P and h(rho, T) = h, with
// density-temperature updates in the imposed phase (the equation of state evaluated directly, no
// iteration inside), started from the saturated liquid or vapour at P (or, warm-started, from the
// nearest state solved before), moved to (P, h) along its own derivatives.  From the saturated state
// every answer is a function of its inputs alone, as CoolProp's own: runs, restored snapshots and
// FMU states repeat bit for bit.  (Newton on T alone through P-T updates would inherit the P-T flash's inner density
// tolerance: a few 1e-10 of T.)  It stops when both steps are below 1e-13 of T and rho; the state left
// is the one at the last update, so every output read from it belongs to that (rho, T).
//
// Whenever the answer is not certain the solver declines and the caller uses CoolProp's flash: inside
// or near the dome, above 0.95 of the critical pressure or below the triple point, when an iterate
// leaves the phase's temperature bracket, after too many iterations, or on any error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fastprops {

// The parts of CoolProp's C interface the flash uses, and the codes it needs.
struct FlashInterface {
    using FactoryFn = long (*)(const char*, const char*, long*, char*, long);
    using UpdateFn = void (*)(long, long, double, double, long*, char*, long);
    using KeyedOutputFn = double (*)(long, long, long*, char*, long);
    using SatOutputFn = double (*)(long, const char*, long, long*, char*, long);
    using SpecifyPhaseFn = void (*)(long, const char*, long*, char*, long);
    using PartialFn = double (*)(long, long, long, long, long*, char*, long);
    FactoryFn factory = nullptr;
    UpdateFn update = nullptr;
    KeyedOutputFn keyed_output = nullptr;
    SatOutputFn saturated_output = nullptr;
    SpecifyPhaseFn specify_phase = nullptr;
    PartialFn first_partial = nullptr;
    long T = -1, P = -1, Dmolar = -1, Hmass = -1, P_critical = -1, P_triple = -1, T_min = -1, T_max = -1;
    long PQ = -1, DmolarT = -1;
    bool complete() const;
};

// The flash of one fluid: a few state objects of its own, each holding one solved state.
class PhFlash {
public:
    // warm: start each solve from the nearest state solved before (fewer iterations, but the last bits
    // of a result then depend on what was solved before it); otherwise from the saturated state of the
    // phase at P, so that every result is a function of (h, p) alone, whatever came before.
    PhFlash(const FlashInterface& api, const char* fluid, bool warm = false);
    // The handle of a state object that holds (h, p) solved, or -1 when CoolProp's flash should answer.
    long solve(double h, double p);
    // After a declined solve that only lacked a state to start from: CoolProp's solution of the same
    // (h, p), read from the handle that holds it, becomes one.
    void seed(long solved_handle);
    // Counts, for the record: answered here, declined, P-T updates made.
    std::uint64_t answered = 0, declined = 0, updates = 0;

private:
    enum class Phase { none, liquid, gas };
    struct Solved {
        long handle = -1;
        Phase phase = Phase::none;  // the phase imposed on the handle
        bool holds = false;          // the handle holds (h, p) below, solved
        std::uint64_t h_bits = 0, p_bits = 0;
        std::uint64_t last_used = 0;
    };
    // A solved state and the derivatives of p and h with respect to T and rho there.
    struct Warm {
        Phase phase = Phase::none;
        double h = 0.0, p = 0.0, T = 0.0, rho = 0.0;
        double p_T = 0.0, p_rho = 0.0, h_T = 0.0, h_rho = 0.0;
    };
    struct Saturation {
        std::uint64_t p_bits = 0;
        bool known = false;
        double hL = 0.0, hV = 0.0, TL = 0.0, TV = 0.0, rhoL = 0.0, rhoV = 0.0;
        // The saturated liquid and vapour as single-phase states of their phase, with their derivatives:
        // where the Newton iteration starts unless it is warm-started.
        bool liquid_known = false, gas_known = false;
        Warm liquid, gas;
    };
    struct Bracket {
        double T_low, T_high, rho_low, rho_high;
    };
    Saturation* saturation_at(double p);
    Solved& slot_for(Phase phase);
    const Warm* nearest(Phase phase, double h, double p) const;
    const Warm* saturated_start(Saturation& sat, Phase phase);
    void remember(const Warm& w);
    bool evaluate(long handle, double T, double rho, Warm& at);
    bool newton(Solved& slot, Phase phase, double h, double p, const Warm& start, const Bracket& bracket);
    bool impose(Solved& slot, Phase phase);

    const FlashInterface& api_;
    bool usable_ = false;
    bool warm_start_ = false;
    long start_handle_ = -1;  // evaluates the saturated states as single-phase ones
    long saturation_handle_ = -1;
    double p_critical_ = 0.0, p_triple_ = 0.0, T_min_ = 0.0, T_max_ = 0.0;
    std::string fluid_;
    std::vector<Solved> solved_;  // up to kSolvedStates, made as they are needed
    Warm warm_[8];
    std::size_t next_warm_ = 0;
    Phase wants_seed_ = Phase::none;
    double seed_h_ = 0.0, seed_p_ = 0.0;
    Saturation saturations_[4];
    std::size_t next_saturation_ = 0;
    std::uint64_t clock_ = 0;
};

}  // namespace fastprops
