// Pressure-enthalpy flash by Newton's method on temperature (see ph_flash.hpp).
#include "ph_flash.hpp"

#include <bit>
#include <cmath>

namespace fastprops {

namespace {

constexpr long kMessageLength = 512;
constexpr std::size_t kSolvedStates = 4;
constexpr int kMaxIterations = 12;
// Converged when both Newton steps are below this fraction of T and rho (Newton's error then is of the
// order of the step squared).
constexpr double kStepTolerance = 1e-13;
// A state this close to saturation (as a fraction of the latent heat) goes to CoolProp's flash.
constexpr double kDomeMargin = 1e-6;
// Near the critical point the dome's edges are steep and cp large: CoolProp's flash answers there.
constexpr double kHighestReducedPressure = 0.95;

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

}  // namespace

bool FlashInterface::complete() const {
    return factory && update && keyed_output && saturated_output && specify_phase && first_partial && T >= 0 &&
           P >= 0 && Dmolar >= 0 && Hmass >= 0 && P_critical >= 0 && P_triple >= 0 && T_min >= 0 && T_max >= 0 &&
           PQ >= 0 && DmolarT >= 0;
}

PhFlash::PhFlash(const FlashInterface& api, const char* fluid, bool warm) : api_(api), warm_start_(warm) {
    if (!api.complete()) return;
    long err = 0;
    char message[kMessageLength] = "";
    saturation_handle_ = api.factory("HEOS", fluid, &err, message, kMessageLength);
    if (err != 0) return;
    p_critical_ = api.keyed_output(saturation_handle_, api.P_critical, &err, message, kMessageLength);
    if (err == 0) p_triple_ = api.keyed_output(saturation_handle_, api.P_triple, &err, message, kMessageLength);
    if (err == 0) T_min_ = api.keyed_output(saturation_handle_, api.T_min, &err, message, kMessageLength);
    if (err == 0) T_max_ = api.keyed_output(saturation_handle_, api.T_max, &err, message, kMessageLength);
    if (err != 0 || !(p_critical_ > p_triple_) || !(T_max_ > T_min_)) return;
    start_handle_ = api.factory("HEOS", fluid, &err, message, kMessageLength);
    if (err != 0) return;
    // One state for solutions now, the others when the ones there are all hold a solution: each state
    // object copies the fluid's data (some milliseconds with CoolProp 7), and a short run needs few.
    fluid_ = fluid;
    solved_.reserve(kSolvedStates);
    const long handle = api.factory("HEOS", fluid, &err, message, kMessageLength);
    if (err != 0) return;
    solved_.push_back({handle});
    usable_ = true;
}

// The saturated liquid and vapour at p, from one P-Q update; the last few pressures are kept.
PhFlash::Saturation* PhFlash::saturation_at(double p) {
    for (Saturation& s : saturations_)
        if (s.known && s.p_bits == bits(p)) return &s;
    Saturation& s = saturations_[next_saturation_];
    next_saturation_ = (next_saturation_ + 1) % std::size(saturations_);
    s.known = s.liquid_known = s.gas_known = false;
    long err = 0;
    char message[kMessageLength] = "";
    api_.update(saturation_handle_, api_.PQ, p, 0.0, &err, message, kMessageLength);
    if (err == 0) s.hL = api_.saturated_output(saturation_handle_, "liquid", api_.Hmass, &err, message, kMessageLength);
    if (err == 0) s.hV = api_.saturated_output(saturation_handle_, "gas", api_.Hmass, &err, message, kMessageLength);
    if (err == 0) s.TL = api_.saturated_output(saturation_handle_, "liquid", api_.T, &err, message, kMessageLength);
    if (err == 0) s.TV = api_.saturated_output(saturation_handle_, "gas", api_.T, &err, message, kMessageLength);
    if (err == 0) s.rhoL = api_.saturated_output(saturation_handle_, "liquid", api_.Dmolar, &err, message, kMessageLength);
    if (err == 0) s.rhoV = api_.saturated_output(saturation_handle_, "gas", api_.Dmolar, &err, message, kMessageLength);
    if (err != 0 || !(s.hV > s.hL) || !(s.rhoL > s.rhoV) || !std::isfinite(s.TL) || !std::isfinite(s.TV)) return nullptr;
    s.p_bits = bits(p);
    s.known = true;
    return &s;
}

// The saturated state of the phase at p, evaluated as a single-phase state of that phase.
const PhFlash::Warm* PhFlash::saturated_start(Saturation& sat, Phase phase) {
    bool& known = phase == Phase::gas ? sat.gas_known : sat.liquid_known;
    Warm& w = phase == Phase::gas ? sat.gas : sat.liquid;
    if (known) return &w;
    long err = 0;
    char message[kMessageLength] = "";
    api_.specify_phase(start_handle_, phase == Phase::gas ? "phase_gas" : "phase_liquid", &err, message, kMessageLength);
    if (err != 0) return nullptr;
    const double T = phase == Phase::gas ? sat.TV : sat.TL, rho = phase == Phase::gas ? sat.rhoV : sat.rhoL;
    api_.update(start_handle_, api_.DmolarT, rho, T, &err, message, kMessageLength);
    ++updates;
    if (err != 0 || !evaluate(start_handle_, T, rho, w)) return nullptr;
    w.phase = phase;
    known = true;
    return &w;
}

const PhFlash::Warm* PhFlash::nearest(Phase phase, double h, double p) const {
    const Warm* best = nullptr;
    double best_distance = 0.0;
    for (const Warm& w : warm_) {
        if (w.phase != phase) continue;
        const double distance = std::fabs(w.h - h) / std::fabs(h) + std::fabs(w.p - p) / p;
        if (best == nullptr || distance < best_distance) {
            best = &w;
            best_distance = distance;
        }
    }
    return best;
}

void PhFlash::remember(const Warm& w) {
    // A state close to one kept already replaces it, so that a run's few distinct states stay apart.
    for (Warm& k : warm_) {
        if (k.phase == w.phase && std::fabs(k.h - w.h) <= 1e-3 * std::fabs(w.h) && std::fabs(k.p - w.p) <= 1e-3 * w.p) {
            k = w;
            return;
        }
    }
    warm_[next_warm_] = w;
    next_warm_ = (next_warm_ + 1) % std::size(warm_);
}

// p, h and their derivatives at (T, rho) of a handle that holds that state already.
bool PhFlash::evaluate(long handle, double T, double rho, Warm& at) {
    long err = 0;
    char message[kMessageLength] = "";
    at.T = T;
    at.rho = rho;
    at.p = api_.keyed_output(handle, api_.P, &err, message, kMessageLength);
    if (err == 0) at.h = api_.keyed_output(handle, api_.Hmass, &err, message, kMessageLength);
    if (err == 0) at.p_T = api_.first_partial(handle, api_.P, api_.T, api_.Dmolar, &err, message, kMessageLength);
    if (err == 0) at.p_rho = api_.first_partial(handle, api_.P, api_.Dmolar, api_.T, &err, message, kMessageLength);
    if (err == 0) at.h_T = api_.first_partial(handle, api_.Hmass, api_.T, api_.Dmolar, &err, message, kMessageLength);
    if (err == 0) at.h_rho = api_.first_partial(handle, api_.Hmass, api_.Dmolar, api_.T, &err, message, kMessageLength);
    return err == 0 && std::isfinite(at.p) && std::isfinite(at.h) && std::isfinite(at.p_T) && std::isfinite(at.p_rho) &&
           std::isfinite(at.h_T) && std::isfinite(at.h_rho);
}

// The slot for a new solution: one that holds none, a new one while there are fewer than kSolvedStates,
// else the least recently used.  (Which slot holds a solution never changes its value.)
PhFlash::Solved& PhFlash::slot_for(Phase) {
    Solved* chosen = &solved_.front();
    for (Solved& s : solved_) {
        if (!s.holds) return s;
        if (s.last_used < chosen->last_used) chosen = &s;
    }
    if (solved_.size() < kSolvedStates) {
        long err = 0;
        char message[kMessageLength] = "";
        const long handle = api_.factory("HEOS", fluid_.c_str(), &err, message, kMessageLength);
        if (err == 0) return solved_.emplace_back(Solved{handle});
    }
    return *chosen;
}

bool PhFlash::impose(Solved& slot, Phase phase) {
    if (slot.phase == phase) return true;
    long err = 0;
    char message[kMessageLength] = "";
    api_.specify_phase(slot.handle, phase == Phase::gas ? "phase_gas" : "phase_liquid", &err, message, kMessageLength);
    slot.phase = err == 0 ? phase : Phase::none;
    return err == 0;
}

// Newton's method on p(rho, T) = p, h(rho, T) = h from the state `start` (its own derivatives carry it
// to (p, h) first), every iterate inside the bracket; the slot then holds the state of the last update.
bool PhFlash::newton(Solved& slot, Phase phase, double h, double p, const Warm& start, const Bracket& bracket) {
    if (!impose(slot, phase)) return false;
    long err = 0;
    char message[kMessageLength] = "";
    Warm at = start;
    for (int i = 0; i < kMaxIterations; ++i) {
        const double r_p = p - at.p, r_h = h - at.h;
        const double det = at.p_T * at.h_rho - at.p_rho * at.h_T;
        if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
        const double dT = (r_p * at.h_rho - r_h * at.p_rho) / det;
        const double drho = (r_h * at.p_T - r_p * at.h_T) / det;
        if (i > 0 && std::fabs(dT) <= kStepTolerance * at.T && std::fabs(drho) <= kStepTolerance * at.rho) {
            at.phase = phase;
            if (warm_start_) remember(at);
            return true;
        }
        const double T = at.T + dT, rho = at.rho + drho;
        if (!(T > bracket.T_low && T < bracket.T_high && rho > bracket.rho_low && rho < bracket.rho_high)) return false;
        api_.update(slot.handle, api_.DmolarT, rho, T, &err, message, kMessageLength);
        ++updates;
        if (err != 0 || !evaluate(slot.handle, T, rho, at)) return false;
    }
    return false;
}

long PhFlash::solve(double h, double p) {
    wants_seed_ = Phase::none;
    if (!usable_ || !std::isfinite(h) || !std::isfinite(p) || !(p > p_triple_) ||
        !(p < kHighestReducedPressure * p_critical_))
        return -1;
    ++clock_;
    for (Solved& s : solved_) {
        if (s.holds && s.h_bits == bits(h) && s.p_bits == bits(p)) {
            s.last_used = clock_;
            ++answered;
            return s.handle;
        }
    }
    Saturation* sat = saturation_at(p);
    if (sat == nullptr) {
        ++declined;
        return -1;
    }
    const double margin = kDomeMargin * (sat->hV - sat->hL);
    Phase phase = Phase::none;
    Bracket bracket{};
    if (h > sat->hV + margin) {
        phase = Phase::gas;
        bracket = {sat->TV, 1.5 * T_max_, 0.0, sat->rhoV};
    } else if (h < sat->hL - margin) {
        phase = Phase::liquid;
        bracket = {T_min_ - 1e-3, sat->TL, sat->rhoL, HUGE_VAL};
    } else {
        ++declined;
        return -1;
    }
    const Warm* start = warm_start_ ? nearest(phase, h, p) : saturated_start(*sat, phase);
    if (start == nullptr) {
        wants_seed_ = phase;
        seed_h_ = h;
        seed_p_ = p;
        ++declined;
        return -1;
    }
    Solved& slot = slot_for(phase);
    slot.holds = false;
    slot.last_used = clock_;
    if (!newton(slot, phase, h, p, *start, bracket)) {
        ++declined;
        return -1;
    }
    slot.holds = true;
    slot.h_bits = bits(h);
    slot.p_bits = bits(p);
    ++answered;
    return slot.handle;
}

void PhFlash::seed(long solved_handle) {
    if (wants_seed_ == Phase::none) return;
    long err = 0;
    char message[kMessageLength] = "";
    const double T = api_.keyed_output(solved_handle, api_.T, &err, message, kMessageLength);
    const double rho = err == 0 ? api_.keyed_output(solved_handle, api_.Dmolar, &err, message, kMessageLength) : 0.0;
    Warm w;
    if (err == 0 && evaluate(solved_handle, T, rho, w)) {
        w.phase = wants_seed_;
        remember(w);
    }
    wants_seed_ = Phase::none;
}

}  // namespace fastprops
