// A stand-in for CoolProp's C interface: smooth analytic fluids for deterministic tests.
//
// Exports, with C linkage, the two entry points the project uses:
//   double PropsSI(out, "P", p, in2, v2, fluid)       -- inputs always P first, then Q, H, T or S
//   long   get_global_param_string(param, buf, n)     -- "errstring": last error text (cleared on read)
// and two test hooks: fake_coolprop_call_count() and fake_coolprop_reset().
// Outputs: "H" J/kg, "T" K, "D" kg/m3, "V" Pa s, "C" and "O" J/(kg K), "S" J/(kg K), "Q" -, "P" Pa.
// As CoolProp does, a failed query returns HUGE_VAL and leaves a message for "errstring": a fluid named
// "Nonexistent", an unknown letter, a first input other than "P", p <= 0, a non-finite input, a quality
// outside [0, 1], a quality input on a single-phase fluid.
//
// Refrigerant "FakeR" (every fluid name except "Air", "Water" and "Nonexistent"), R134a-like numbers:
//   saturation temperature  Ts(p) = 1 / (1/312.5 - ln(p / 1e6) / 2665)              [K]
//                           (about 289 K at 0.5 MPa, 312.5 K at 1 MPa, 340 K at 2 MPa)
//   saturated enthalpies    hl(p) = 256e3 + 0.04 (p - 1e6),  hv(p) = 416e3 + 0.01 (p - 1e6)   [J/kg]
//   heat capacities         cp_l = 1400, cp_v = 1000, cv_l = 1200, cv_v = cp_v - R,  R = 81.5 J/(kg K)
//   subcooled  (h < hl):    T = Ts - (hl - h) / cp_l
//   two-phase  (hl..hv):    x = (h - hl) / (hv - hl),  T = Ts
//   superheated (h > hv):   T = Ts + (h - hv) / cp_v
//   liquid density          rho_l(T) = 1150 - 3 (T - 313.15),  vapour density  rho_v = p / (R T)
//   two-phase density       1/rho = (1 - x)/rho_l(Ts) + x/rho_v(p, Ts)   (homogeneous)
//   viscosities             mu_l(T) = 1.6e-4 (1 - 0.004 (T - 313.15)),  mu_v(T) = 1.2e-5 (1 + 0.003 (T - 313.15))
//   entropy                 sl(p) = 1190 + 800 ln(Ts/312.5),  sv(p) = sl + (hv - hl)/Ts
//                           subcooled s = sl + cp_l ln(T/Ts), two-phase s = sl + x (sv - sl),
//                           superheated s = sv + cp_v ln(T/Ts)   (sv falls with p, so isentropic
//                           compression of saturated vapour ends superheated)
// In the dome "C", "O" and "V" are the quality-weighted means of the saturated phases. "Q" at (P, H),
// (P, T) or (P, S) outside the dome is -1, as CoolProp reports single-phase states. (P, T) exactly on
// Ts is read as saturated liquid. Every property is continuous in h at fixed p and monotone where the
// physics is, so (P, H), (P, T) and (P, S) invert one another.
//
// Secondary fluids, single phase, reference T0 = 273.15 K, p0 = 101325 Pa:
//   "Air":   cp = 1006, cv = 719, R = 287, rho = p/(R T), mu = 1.8e-5, h = cp (T - T0),
//            s = cp ln(T/T0) - R ln(p/p0)
//   "Water": cp = cv = 4180, rho = 998, mu = 1.0e-3, h = cp (T - T0), s = cp ln(T/T0)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string last_error;
long call_count = 0;

double fail(const std::string& message) {
    last_error = message;
    return HUGE_VAL;
}

bool is(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// ---- refrigerant FakeR ----
constexpr double kR = 81.5;
constexpr double kCpL = 1400.0, kCpV = 1000.0, kCvL = 1200.0, kCvV = kCpV - kR;

double saturation_temperature(double p) { return 1.0 / (1.0 / 312.5 - std::log(p / 1e6) / 2665.0); }
double liquid_enthalpy(double p) { return 256e3 + 0.04 * (p - 1e6); }
double vapour_enthalpy(double p) { return 416e3 + 0.01 * (p - 1e6); }
double liquid_density(double T) { return 1150.0 - 3.0 * (T - 313.15); }
double vapour_density(double p, double T) { return p / (kR * T); }
double liquid_viscosity(double T) { return 1.6e-4 * (1.0 - 0.004 * (T - 313.15)); }
double vapour_viscosity(double T) { return 1.2e-5 * (1.0 + 0.003 * (T - 313.15)); }
double liquid_entropy(double p) { return 1190.0 + 800.0 * std::log(saturation_temperature(p) / 312.5); }
double vapour_entropy(double p) {
    return liquid_entropy(p) + (vapour_enthalpy(p) - liquid_enthalpy(p)) / saturation_temperature(p);
}

// A refrigerant state: pressure, enthalpy, temperature, quality in [0, 1] clamped for the mixture rules,
// and whether it lies inside the dome (reported quality) or outside (-1).
struct State {
    double p, h, T, x;
    bool two_phase;
};

State from_ph(double p, double h) {
    const double Ts = saturation_temperature(p), hl = liquid_enthalpy(p), hv = vapour_enthalpy(p);
    if (h < hl) return {p, h, Ts - (hl - h) / kCpL, 0.0, false};
    if (h > hv) return {p, h, Ts + (h - hv) / kCpV, 1.0, false};
    return {p, h, Ts, (h - hl) / (hv - hl), true};
}

State from_pq(double p, double q) {
    const double hl = liquid_enthalpy(p), hv = vapour_enthalpy(p);
    return {p, hl + q * (hv - hl), saturation_temperature(p), q, true};
}

State from_pt(double p, double T) {
    const double Ts = saturation_temperature(p);
    if (T <= Ts) return from_ph(p, liquid_enthalpy(p) - kCpL * (Ts - T));
    return from_ph(p, vapour_enthalpy(p) + kCpV * (T - Ts));
}

State from_ps(double p, double s) {
    const double Ts = saturation_temperature(p), sl = liquid_entropy(p), sv = vapour_entropy(p);
    if (s < sl) return from_ph(p, liquid_enthalpy(p) - kCpL * (Ts - Ts * std::exp((s - sl) / kCpL)));
    if (s > sv) return from_ph(p, vapour_enthalpy(p) + kCpV * (Ts * std::exp((s - sv) / kCpV) - Ts));
    return from_pq(p, (s - sl) / (sv - sl));
}

double refrigerant_output(const char* out, const State& st) {
    const double Ts = saturation_temperature(st.p);
    const double x = st.x;
    if (is(out, "P")) return st.p;
    if (is(out, "H")) return st.h;
    if (is(out, "T")) return st.T;
    if (is(out, "Q")) return st.two_phase ? x : -1.0;
    if (is(out, "D")) {
        if (!st.two_phase) return st.x == 0.0 ? liquid_density(st.T) : vapour_density(st.p, st.T);
        return 1.0 / ((1.0 - x) / liquid_density(Ts) + x / vapour_density(st.p, Ts));
    }
    if (is(out, "V")) {
        if (!st.two_phase) return st.x == 0.0 ? liquid_viscosity(st.T) : vapour_viscosity(st.T);
        return (1.0 - x) * liquid_viscosity(Ts) + x * vapour_viscosity(Ts);
    }
    if (is(out, "C")) return (1.0 - x) * kCpL + x * kCpV;
    if (is(out, "O")) return (1.0 - x) * kCvL + x * kCvV;
    if (is(out, "S")) {
        const double sl = liquid_entropy(st.p), sv = vapour_entropy(st.p);
        if (st.two_phase) return sl + x * (sv - sl);
        if (st.x == 0.0) return sl + kCpL * std::log(st.T / Ts);
        return sv + kCpV * std::log(st.T / Ts);
    }
    return fail(std::string("Output string is invalid [") + (out ? out : "") + "]");
}

// ---- secondary fluids ----
struct SecondaryFluid {
    const char* name;
    double cp, cv, R, rho, mu;  // R = 0: incompressible, density rho
};
constexpr SecondaryFluid kAir{"Air", 1006.0, 719.0, 287.0, 0.0, 1.8e-5};
constexpr SecondaryFluid kWater{"Water", 4180.0, 4180.0, 0.0, 998.0, 1.0e-3};
constexpr double kT0 = 273.15, kP0 = 101325.0;

double secondary_entropy(const SecondaryFluid& f, double p, double T) {
    return f.cp * std::log(T / kT0) - (f.R > 0.0 ? f.R * std::log(p / kP0) : 0.0);
}

double secondary_property(const SecondaryFluid& f, const char* out, const char* in2, double v2, double p) {
    double T;
    if (is(in2, "T")) {
        T = v2;
    } else if (is(in2, "H")) {
        T = kT0 + v2 / f.cp;
    } else if (is(in2, "S")) {
        T = kT0 * std::exp((v2 + (f.R > 0.0 ? f.R * std::log(p / kP0) : 0.0)) / f.cp);
    } else {
        return fail(std::string("Quality input is not valid for the single-phase fluid ") + f.name);
    }
    if (!(T > 0.0)) return fail(std::string("Temperature out of range for ") + f.name);
    if (is(out, "P")) return p;
    if (is(out, "T")) return T;
    if (is(out, "H")) return f.cp * (T - kT0);
    if (is(out, "S")) return secondary_entropy(f, p, T);
    if (is(out, "C")) return f.cp;
    if (is(out, "O")) return f.cv;
    if (is(out, "D")) return f.R > 0.0 ? p / (f.R * T) : f.rho;
    if (is(out, "V")) return f.mu;
    if (is(out, "Q")) return -1.0;
    return fail(std::string("Output string is invalid [") + (out ? out : "") + "]");
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) double PropsSI(const char* out, const char* name1, double v1,
                                                      const char* name2, double v2, const char* fluid) {
    ++call_count;
    if (fluid == nullptr || is(fluid, "Nonexistent"))
        return fail(std::string("Unable to load fluid [") + (fluid ? fluid : "") + "]");
    if (!is(name1, "P")) return fail(std::string("First input must be P, not [") + (name1 ? name1 : "") + "]");
    if (!(is(name2, "Q") || is(name2, "H") || is(name2, "T") || is(name2, "S")))
        return fail(std::string("Second input is invalid [") + (name2 ? name2 : "") + "]");
    if (!std::isfinite(v1) || !std::isfinite(v2)) return fail("Input values must be finite");
    if (!(v1 > 0.0)) return fail("Pressure must be positive");

    if (is(fluid, kAir.name)) return secondary_property(kAir, out, name2, v2, v1);
    if (is(fluid, kWater.name)) return secondary_property(kWater, out, name2, v2, v1);

    State st;
    if (is(name2, "Q")) {
        if (v2 < 0.0 || v2 > 1.0) return fail("Quality must be between 0 and 1");
        st = from_pq(v1, v2);
    } else if (is(name2, "H")) {
        st = from_ph(v1, v2);
    } else if (is(name2, "T")) {
        if (!(v2 > 0.0)) return fail("Temperature must be positive");
        st = from_pt(v1, v2);
    } else {
        st = from_ps(v1, v2);
    }
    if (!(st.T > 0.0)) return fail("State is below absolute zero");
    return refrigerant_output(out, st);
}

// Copies the requested text into out (n bytes including the terminator) and returns 1; returns 0 and
// copies nothing when the buffer is too small or the parameter is unknown.  "errstring" is cleared on
// every read.
__attribute__((visibility("default"))) long get_global_param_string(const char* param, char* out, int n) {
    std::string text;
    if (is(param, "errstring")) {
        text = last_error;
        last_error.clear();
    } else if (is(param, "version")) {
        text = "fake";
    } else {
        last_error = std::string("Unknown parameter [") + (param ? param : "") + "]";
        return 0;
    }
    if (out == nullptr || n <= 0 || text.size() >= static_cast<std::size_t>(n)) {
        last_error = "Buffer size is too small";
        return 0;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// Test hooks: the number of PropsSI calls since the library was loaded or last reset.
__attribute__((visibility("default"))) long fake_coolprop_call_count() { return call_count; }
__attribute__((visibility("default"))) void fake_coolprop_reset() {
    call_count = 0;
    last_error.clear();
}

}  // extern "C"
