// Fast property front end: a drop-in replacement for CoolProp's PropsSI that answers each query through
// CoolProp's low-level interface, keeping one state object per (backend, fluid) instead of building a
// new one on every call.
//
// The library exports PropsSI and get_global_param_string with C linkage, so it can stand at
// Frevalt_files/libCoolProp.so where the blocks open their property library.  It opens the real CoolProp
// at first use: the file named by REFSIM_COOLPROP_BACKEND_LIBRARY, or else libCoolProp-real.so next to
// this library (looked up first beside the path it was opened by, then beside the file that path
// resolves to).
//
// A query is answered here when its fluid is a single pure or pseudo-pure fluid on the backends HEOS,
// BICUBIC&HEOS or TTSE&HEOS (a plain name means HEOS), its output is one state property, and its inputs
// form one of CoolProp's input pairs, in either order.  The steps are CoolProp's own: the inputs are put
// into the pair's order, an output that is one of the inputs is returned as given, and otherwise the state
// is updated and the output read.  Everything else (mixtures, incompressibles, imposed phases, constants,
// derivatives, several outputs) goes to the real PropsSI unchanged, and so does every query that fails on
// the HEOS backend, so that the value and the error message are exactly PropsSI's.  Failures return
// HUGE_VAL; the message is read, and cleared, with get_global_param_string("errstring").
//
// Work is reused where the answer cannot change: each fluid keeps a few state objects, and a query whose
// input pair and values (bit for bit) are those of a kept state's last update reads that state without
// updating it again; a query identical to one of the last few answered (output, fluid, pair, values) is
// answered from a small cache.  Both give what a fresh update gives, since an update's result depends on
// its inputs alone.  REFSIM_FAST_PROPERTIES_REUSE=0 (read when the library is loaded) switches both off:
// one state per fluid, updated on every query.
//
// By default P-H queries on HEOS are solved by Newton's method on density and temperature (ph_flash.hpp)
// where the phase is certain, within rounding of CoolProp's flash; CoolProp's flash answers the others.
// REFSIM_FAST_FLASH=0 gives CoolProp's flash for every query: the values are then PropsSI's, bit for bit.
//
// The tabular backends build their tables on first use (slow, once) under ~/.CoolProp/Tables; PropsSI
// itself refuses them.  Calls are serialised by one lock: the state objects are shared.  The error string
// is kept per thread, so that runs on two threads do not read each other's failures.
#include <dlfcn.h>

#include "ph_flash.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#define FASTPROPS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#if defined(__APPLE__)
constexpr const char* kRealLibraryName = "libCoolProp-real.dylib";
#else
constexpr const char* kRealLibraryName = "libCoolProp-real.so";
#endif
constexpr const char* kBackendVariable = "REFSIM_COOLPROP_BACKEND_LIBRARY";
constexpr const char* kReuseVariable = "REFSIM_FAST_PROPERTIES_REUSE";
// P-H flashes by Newton's method (fastprops/ph_flash.hpp): on when unset (or 1), "warm" on and started from
// earlier solutions; 0 (or off, false, no) CoolProp's own flash for every P-H query, PropsSI's values bit
// for bit.
constexpr const char* kFlashVariable = "REFSIM_FAST_FLASH";
// A file to which every P-H query the Newton flash answers is compared with CoolProp's flash (a
// measurement: the largest relative differences, appended when the process ends).
constexpr const char* kFlashCheckVariable = "REFSIM_FAST_FLASH_CHECK";
// States kept per fluid.  The blocks ask a few outputs of each of a handful of states per pass (the two
// saturation states at one pressure, the zone states); four keeps those of one pass apart.
constexpr std::size_t kStatesPerFluid = 4;
// Queries remembered for exact repeats (the blocks repeat a few within one pass).
constexpr std::size_t kCachedQueries = 16;

// CoolProp's C interface.
using PropsSIFn = double (*)(const char*, const char*, double, const char*, double, const char*);
using GlobalParamStringFn = long (*)(const char*, char*, int);
using FactoryFn = fastprops::FlashInterface::FactoryFn;  // the low-level calls, as the flash declares them
using UpdateFn = fastprops::FlashInterface::UpdateFn;
using KeyedOutputFn = fastprops::FlashInterface::KeyedOutputFn;
using IndexFn = long (*)(const char*);

constexpr long kMessageLength = 4096;
constexpr int kUnresolved = -2;  // name not looked up yet
constexpr int kNotHandled = -1;  // name that this front end passes on to the real PropsSI

// The real CoolProp and the codes of the parameters and input pairs the front end works with.
struct RealCoolProp {
    void* handle = nullptr;
    PropsSIFn props = nullptr;
    GlobalParamStringFn global_param_string = nullptr;
    FactoryFn factory = nullptr;
    UpdateFn update = nullptr;
    KeyedOutputFn keyed_output = nullptr;
    IndexFn param_index = nullptr;
    IndexFn input_pair_index = nullptr;

    // One of CoolProp's input pairs: its two parameters in the order its update takes them.
    struct Pair {
        long first, second, code;
    };
    std::vector<Pair> pairs;
    // pair_of[key1 * keys + key2]: the pair of two input parameters in either order, or -1.
    long keys = 0;
    std::vector<short> pair_of;
    std::vector<bool> constant;  // by parameter index: outputs that CoolProp answers without a state update
    bool sized_buffer_message = false;  // CoolProp 7 and later say how large a too-small buffer must be

    const Pair* pair(int key1, int key2) const {
        if (key1 >= keys || key2 >= keys) return nullptr;
        const short i = pair_of[key1 * keys + key2];
        return i < 0 ? nullptr : &pairs[i];
    }
    bool is_constant(int index) const { return index < static_cast<long>(constant.size()) && constant[index]; }
};

// The inputs of a state's last successful update; values compared bit for bit, so that -0.0 and 0.0,
// or two NaNs, are never taken for each other.
struct Inputs {
    long pair = -1;  // -1: none (never updated, or the last update or read failed)
    std::uint64_t value1 = 0, value2 = 0;
    bool operator==(const Inputs&) const = default;
};

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// One state object of the real CoolProp and the inputs it holds.
struct KeptState {
    long handle = -1;
    Inputs inputs;
    std::uint64_t last_used = 0;
};

// The state objects of the real CoolProp for one (backend, fluid).
struct FluidState {
    std::string backend, fluid;
    std::vector<KeptState> kept;  // the first is made at once; the others when needed, up to kStatesPerFluid
    bool tabular = false;
    std::string failure;  // why the state could not be made (tabular backends only)
    std::unique_ptr<fastprops::PhFlash> flash;  // HEOS only, made at the first P-H query
    bool flash_tried = false;
    long check_handle = -1;  // a plain state for REFSIM_FAST_FLASH_CHECK
    bool usable() const { return !kept.empty(); }
};

// A query answered earlier: which fluid, which output, which inputs, and the value.
struct CachedQuery {
    const FluidState* state = nullptr;  // null: empty slot
    int output = -1;
    Inputs inputs;
    double value = 0.0;
};

// A fluid string as the caller wrote it, and what it stands for: a state of ours, or the real PropsSI.
struct FluidName {
    std::string name;
    FluidState* state = nullptr;  // null: passed on
};

struct NamedIndex {
    std::string name;
    int index;
};

struct FrontEnd {
    std::mutex lock;
    std::vector<std::string> candidates;  // where the real CoolProp may be, in order
    bool opened = false;
    std::string open_failure;
    RealCoolProp real;
    std::vector<std::unique_ptr<FluidState>> states;
    std::vector<FluidName> names;
    std::size_t last_name = 0;  // the name asked for last: the blocks ask for one fluid many times running
    int one_letter[256];
    std::vector<NamedIndex> longer_names;
    char message_buffer[1 << 16];
    bool reuse = true;  // kept states and the query cache (REFSIM_FAST_PROPERTIES_REUSE=0: off)
    std::uint64_t clock = 0;  // counts updates, to find the state least recently used
    CachedQuery cache[kCachedQueries];
    std::unordered_map<std::thread::id, std::string> errors;  // each thread's unread message
    std::size_t cache_next = 0;  // the slot the next answer goes to (the oldest)
    bool fast_flash = true;       // P-H by Newton's method (REFSIM_FAST_FLASH=0: off)
    bool flash_warm = false;      // ... warm-started from earlier solutions (REFSIM_FAST_FLASH=warm)
    fastprops::FlashInterface flash_api;
    long hmass_p_pair = -1;
    std::string flash_check_file;  // REFSIM_FAST_FLASH_CHECK
    struct FlashCheck {
        std::uint64_t queries = 0, answered = 0;
        double largest_T = 0.0;
        double largest[128] = {};  // by output parameter index
        std::uint64_t count[128] = {};
    } flash_check;
    FrontEnd() {
        for (int& i : one_letter) i = kUnresolved;
    }
    ~FrontEnd();
};

FrontEnd& front_end() {
    static FrontEnd instance;
    return instance;
}

// The error string, as CoolProp keeps it (last failure, cleared on read), but one per thread: a
// simulation asks after its own blocks' calls, which run on its thread, and must not see (or clear) the
// failures of a simulation on another thread.  Kept in the front end (under its lock) rather than in
// thread-local storage, whose destructors would keep the library from being unloaded; a thread's entry
// exists only while it holds an unread message.
std::string& thread_error(FrontEnd& fe) { return fe.errors[std::this_thread::get_id()]; }

// Where this library was loaded from, taken while loading (a relative path is relative to the working
// folder of that moment), and so where the real CoolProp is looked for.
void find_candidates() {
    namespace fs = std::filesystem;
    FrontEnd& fe = front_end();
    std::error_code ec;
    if (const char* chosen = std::getenv(kBackendVariable); chosen != nullptr && *chosen != '\0') {
        fs::path p = fs::absolute(chosen, ec);
        fe.candidates.push_back(ec ? std::string(chosen) : p.string());
        return;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&find_candidates), &info) == 0 || info.dli_fname == nullptr) return;
    const fs::path self = fs::absolute(info.dli_fname, ec);
    if (ec) return;
    fe.candidates.push_back((self.parent_path() / kRealLibraryName).string());
    const fs::path resolved = fs::canonical(self, ec);
    if (!ec && resolved.parent_path() != self.parent_path())
        fe.candidates.push_back((resolved.parent_path() / kRealLibraryName).string());
}

// True for the values of REFSIM_FAST_FLASH that ask for CoolProp's own flash: 0, off, false, no (any case).
bool flash_switched_off(const char* value) {
    if (value == nullptr) return false;
    std::string v(value);
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v == "0" || v == "off" || v == "false" || v == "no";
}

struct LoadTimeSetup {
    LoadTimeSetup() {
        find_candidates();
        const char* reuse = std::getenv(kReuseVariable);
        front_end().reuse = !(reuse != nullptr && std::strcmp(reuse, "0") == 0);
        const char* flash = std::getenv(kFlashVariable);
        front_end().fast_flash = !flash_switched_off(flash);
        front_end().flash_warm = flash != nullptr && std::strcmp(flash, "warm") == 0;
        if (const char* check = std::getenv(kFlashCheckVariable); check != nullptr && *check != '\0')
            front_end().flash_check_file = check;
    }
} load_time_setup;

template <typename Fn>
bool resolve(void* handle, const char* symbol, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(handle, symbol));
    return fn != nullptr;
}

// What the Newton P-H flash needs of the real library; without it every P-H query goes to CoolProp.
void set_up_flash(FrontEnd& fe, void* handle) {
    fastprops::FlashInterface& api = fe.flash_api;
    const RealCoolProp& r = fe.real;
    api.factory = r.factory;
    api.update = r.update;
    api.keyed_output = r.keyed_output;
    resolve(handle, "AbstractState_keyed_output_satState", api.saturated_output);
    resolve(handle, "AbstractState_specify_phase", api.specify_phase);
    resolve(handle, "AbstractState_first_partial_deriv", api.first_partial);
    api.T = r.param_index("T");
    api.P = r.param_index("P");
    api.Dmolar = r.param_index("Dmolar");
    api.Hmass = r.param_index("Hmass");
    api.P_critical = r.param_index("p_critical");
    api.P_triple = r.param_index("p_triple");
    api.T_min = r.param_index("T_min");
    api.T_max = r.param_index("T_max");
    api.PQ = r.input_pair_index("PQ_INPUTS");
    api.DmolarT = r.input_pair_index("DmolarT_INPUTS");
    fe.hmass_p_pair = r.input_pair_index("HmassP_INPUTS");
    r.global_param_string("errstring", fe.message_buffer, static_cast<int>(sizeof fe.message_buffer));
    if (!api.complete() || fe.hmass_p_pair < 0) fe.fast_flash = false;
}

bool open_real(FrontEnd& fe) {
    if (fe.opened) return true;
    if (!fe.open_failure.empty()) return false;
    std::string tried;
    for (const std::string& path : fe.candidates) {
        void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            tried += "\n  " + path + ": " + (why ? why : "cannot be opened");
            continue;
        }
        RealCoolProp& r = fe.real;
        r.handle = handle;
        if (!(resolve(handle, "PropsSI", r.props) && resolve(handle, "get_global_param_string", r.global_param_string) &&
              resolve(handle, "AbstractState_factory", r.factory) && resolve(handle, "AbstractState_update", r.update) &&
              resolve(handle, "AbstractState_keyed_output", r.keyed_output) &&
              resolve(handle, "get_param_index", r.param_index) &&
              resolve(handle, "get_input_pair_index", r.input_pair_index))) {
            dlclose(handle);
            r = RealCoolProp{};
            tried += "\n  " + path + ": not CoolProp (its low-level interface is missing)";
            continue;
        }
        // CoolProp's input pairs, in the order it matches them, each with its parameters in update order.
        static const char* const pair_table[][3] = {
            {"Q", "T", "QT_INPUTS"},
            {"P", "Q", "PQ_INPUTS"},
            {"P", "T", "PT_INPUTS"},
            {"Dmolar", "T", "DmolarT_INPUTS"},
            {"Dmass", "T", "DmassT_INPUTS"},
            {"Hmolar", "T", "HmolarT_INPUTS"},
            {"Hmass", "T", "HmassT_INPUTS"},
            {"Smolar", "T", "SmolarT_INPUTS"},
            {"Smass", "T", "SmassT_INPUTS"},
            {"T", "Umolar", "TUmolar_INPUTS"},
            {"T", "Umass", "TUmass_INPUTS"},
            {"Dmass", "Hmass", "DmassHmass_INPUTS"},
            {"Dmolar", "Hmolar", "DmolarHmolar_INPUTS"},
            {"Dmass", "Smass", "DmassSmass_INPUTS"},
            {"Dmolar", "Smolar", "DmolarSmolar_INPUTS"},
            {"Dmass", "Umass", "DmassUmass_INPUTS"},
            {"Dmolar", "Umolar", "DmolarUmolar_INPUTS"},
            {"Dmass", "P", "DmassP_INPUTS"},
            {"Dmolar", "P", "DmolarP_INPUTS"},
            {"Dmass", "Q", "DmassQ_INPUTS"},
            {"Dmolar", "Q", "DmolarQ_INPUTS"},
            {"Hmass", "P", "HmassP_INPUTS"},
            {"Hmolar", "P", "HmolarP_INPUTS"},
            {"P", "Smass", "PSmass_INPUTS"},
            {"P", "Smolar", "PSmolar_INPUTS"},
            {"P", "Umass", "PUmass_INPUTS"},
            {"P", "Umolar", "PUmolar_INPUTS"},
            {"Hmass", "Smass", "HmassSmass_INPUTS"},
            {"Hmolar", "Smolar", "HmolarSmolar_INPUTS"},
            {"Smass", "Umass", "SmassUmass_INPUTS"},
            {"Smolar", "Umolar", "SmolarUmolar_INPUTS"},
        };
        for (const auto& p : pair_table) {
            const long a = r.param_index(p[0]), b = r.param_index(p[1]), code = r.input_pair_index(p[2]);
            if (a >= 0 && b >= 0 && code >= 0) {
                r.pairs.push_back({a, b, code});
                r.keys = std::max(r.keys, std::max(a, b) + 1);
            }
        }
        r.pair_of.assign(r.keys * r.keys, -1);
        for (std::size_t i = 0; i < r.pairs.size(); ++i) {
            const RealCoolProp::Pair& p = r.pairs[i];
            r.pair_of[p.first * r.keys + p.second] = r.pair_of[p.second * r.keys + p.first] = static_cast<short>(i);
        }
        // Constants of a fluid: PropsSI reads them without updating the state, so they pass on to it.
        static const char* const constants[] = {
            "GWP20", "GWP100", "GWP500", "FH", "HH", "PH", "ODP", "gas_constant", "molar_mass", "acentric",
            "dipole_moment", "rhomass_reducing", "rhomolar_reducing", "rhomolar_critical", "rhomass_critical",
            "T_reducing", "T_critical", "T_triple", "T_max", "T_min", "P_min", "P_max", "p_critical", "p_reducing",
            "p_triple", "fraction_min", "fraction_max", "T_freeze"};
        for (const char* name : constants) {
            const long index = r.param_index(name);
            if (index < 0) continue;
            if (index >= static_cast<long>(r.constant.size())) r.constant.resize(index + 1, false);
            r.constant[index] = true;
        }
        set_up_flash(fe, handle);
        char version[64] = "";
        if (r.global_param_string("version", version, static_cast<int>(sizeof version)) == 1)
            r.sized_buffer_message = std::atoi(version) >= 7;
        fe.opened = true;
        return true;
    }
    if (fe.candidates.empty()) tried = "\n  (the location of the front end itself is unknown)";
    fe.open_failure = std::string("the fast property front end cannot open the real CoolProp library (set ") +
                      kBackendVariable + " to its path); tried:" + tried;
    return false;
}

// CoolProp notes a name it does not know in its error string; a lookup of ours must leave no trace there.
long lookup_parameter(FrontEnd& fe, const char* name) {
    const long index = fe.real.param_index(name);
    if (index < 0) fe.real.global_param_string("errstring", fe.message_buffer, static_cast<int>(sizeof fe.message_buffer));
    return index;
}

// Index of a parameter name, or kNotHandled; one-letter names (all the blocks use) from a table.
int parameter(FrontEnd& fe, const char* name) {
    if (name[0] != '\0' && name[1] == '\0') {
        int& slot = fe.one_letter[static_cast<unsigned char>(name[0])];
        if (slot == kUnresolved) {
            const long index = lookup_parameter(fe, name);
            slot = index < 0 ? kNotHandled : static_cast<int>(index);
        }
        return slot;
    }
    for (const NamedIndex& n : fe.longer_names)
        if (n.name == name) return n.index;
    const long index = lookup_parameter(fe, name);
    fe.longer_names.push_back({name, index < 0 ? kNotHandled : static_cast<int>(index)});
    return fe.longer_names.back().index;
}

// The backend and fluid of a fluid string when it names one fluid that this front end serves, else false.
// A plain name means HEOS, as in PropsSI.
bool served_fluid(std::string_view name, std::string& backend, std::string& fluid) {
    const std::size_t sep = name.find("::");
    std::string_view b = sep == std::string_view::npos ? std::string_view("HEOS") : name.substr(0, sep);
    std::string_view f = sep == std::string_view::npos ? name : name.substr(sep + 2);
    if (!(b == "HEOS" || b == "BICUBIC&HEOS" || b == "TTSE&HEOS")) return false;
    // Mixtures, fractions, solution concentrations, predefined mixtures and old-style prefixes pass on.
    if (f.empty() || f.find_first_of("&[]%:|") != std::string_view::npos) return false;
    if (f.size() >= 4) {
        std::string tail(f.substr(f.size() - 4));
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".mix") return false;
    }
    if (f.rfind("REFPROP-", 0) == 0) return false;
    backend = b;
    fluid = f;
    return true;
}

FluidState* make_state(FrontEnd& fe, const std::string& backend, const std::string& fluid) {
    for (auto& s : fe.states)
        if (s->backend == backend && s->fluid == fluid) return s.get();
    auto state = std::make_unique<FluidState>();
    state->backend = backend;
    state->fluid = fluid;
    state->tabular = backend != "HEOS";
    long errcode = 0;
    char message[kMessageLength] = "";
    const long handle = fe.real.factory(backend.c_str(), fluid.c_str(), &errcode, message, kMessageLength);
    if (errcode == 0) {
        state->kept.reserve(kStatesPerFluid);
        state->kept.push_back({handle, {}, 0});
    }
    else
        state->failure = message[0] != '\0' ? message : "unknown error";
    fe.states.push_back(std::move(state));
    return fe.states.back().get();
}

// The state that answers queries on this fluid string, or null when they pass on to the real PropsSI.
FluidState* state_for(FrontEnd& fe, const char* name) {
    if (fe.last_name < fe.names.size() && std::strcmp(fe.names[fe.last_name].name.c_str(), name) == 0)
        return fe.names[fe.last_name].state;
    for (std::size_t i = 0; i < fe.names.size(); ++i) {
        if (std::strcmp(fe.names[i].name.c_str(), name) == 0) {
            fe.last_name = i;
            return fe.names[i].state;
        }
    }
    std::string backend, fluid;
    FluidState* state = served_fluid(name, backend, fluid) ? make_state(fe, backend, fluid) : nullptr;
    // A fluid that HEOS does not know passes on, so that PropsSI reports it in its own words.
    if (state != nullptr && !state->usable() && !state->tabular) state = nullptr;
    fe.names.push_back({name, state});
    fe.last_name = fe.names.size() - 1;
    return state;
}

// Takes over the real library's error string, if it holds one.
void take_real_error(FrontEnd& fe) {
    char* buffer = fe.message_buffer;
    if (fe.real.global_param_string("errstring", buffer, static_cast<int>(sizeof fe.message_buffer)) != 1) {
        thread_error(fe) = "CoolProp reported an error whose message is too long to read";
        return;
    }
    if (buffer[0] != '\0') thread_error(fe) = buffer;
}

double pass_on(FrontEnd& fe, const char* output, const char* name1, double prop1, const char* name2, double prop2,
               const char* fluid) {
    const double value = fe.real.props(output, name1, prop1, name2, prop2, fluid);
    take_real_error(fe);
    return value;
}

// A failure on a tabular backend, reported the way PropsSI reports its failures.
double fail(FrontEnd& fe, std::string why, const char* output, const char* name1, double prop1, const char* name2,
            double prop2, const char* fluid) {
    if (why.rfind("Error: ", 0) == 0) why.erase(0, 7);
    char call[1024];
    std::snprintf(call, sizeof call, " : PropsSI(\"%s\",\"%s\",%0.10g,\"%s\",%0.10g,\"%s\")", output, name1, prop1, name2,
                  prop2, fluid);
    thread_error(fe) = why + call;
    return HUGE_VAL;
}

const CachedQuery* cached(const FrontEnd& fe, const FluidState* state, int output, const Inputs& inputs) {
    for (const CachedQuery& c : fe.cache)
        if (c.state == state && c.output == output && c.inputs == inputs) return &c;
    return nullptr;
}

void remember(FrontEnd& fe, const FluidState* state, int output, const Inputs& inputs, double value) {
    fe.cache[fe.cache_next] = {state, output, inputs, value};
    fe.cache_next = (fe.cache_next + 1) % kCachedQueries;
}

// The state to answer a query with these inputs: a kept state that holds them already, else one that
// holds nothing, else a new one while there is room, else the one least recently used (the caller then
// updates it).  Without reuse, always the first.
KeptState& state_holding(FrontEnd& fe, FluidState& state, const Inputs& inputs) {
    if (!fe.reuse) return state.kept.front();
    ++fe.clock;
    KeptState* chosen = nullptr;
    for (KeptState& k : state.kept) {
        if (k.inputs == inputs) {
            k.last_used = fe.clock;
            return k;
        }
        if (chosen == nullptr || (chosen->inputs.pair >= 0 && (k.inputs.pair < 0 || k.last_used < chosen->last_used)))
            chosen = &k;
    }
    if (chosen->inputs.pair >= 0 && state.kept.size() < kStatesPerFluid) {
        long errcode = 0;
        char message[kMessageLength] = "";
        const long handle =
            fe.real.factory(state.backend.c_str(), state.fluid.c_str(), &errcode, message, kMessageLength);
        if (errcode == 0) {
            state.kept.push_back({handle, {}, 0});
            chosen = &state.kept.back();
        }
    }
    chosen->last_used = fe.clock;
    return *chosen;
}

// The check of REFSIM_FAST_FLASH_CHECK: CoolProp's flash of the same query on a state of its own.
void check_flash(FrontEnd& fe, FluidState& state, int out, double h, double p, double value, long solved) {
    FrontEnd::FlashCheck& c = fe.flash_check;
    long err = 0;
    char message[kMessageLength] = "";
    if (state.check_handle < 0) {
        state.check_handle = fe.real.factory("HEOS", state.fluid.c_str(), &err, message, kMessageLength);
        if (err != 0) return;
    }
    fe.real.update(state.check_handle, fe.hmass_p_pair, h, p, &err, message, kMessageLength);
    if (err != 0) return;
    const auto relative = [](double a, double b) {
        return a == b ? 0.0 : std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
    };
    const double want = fe.real.keyed_output(state.check_handle, out, &err, message, kMessageLength);
    const double T_want = fe.real.keyed_output(state.check_handle, fe.flash_api.T, &err, message, kMessageLength);
    const double T_got = fe.real.keyed_output(solved, fe.flash_api.T, &err, message, kMessageLength);
    if (out >= 0 && out < static_cast<int>(std::size(c.largest))) {
        c.largest[out] = std::max(c.largest[out], relative(want, value));
        ++c.count[out];
    }
    c.largest_T = std::max(c.largest_T, relative(T_want, T_got));
}

// A P-H query answered by the Newton flash, when it takes it.
bool answer_by_flash(FrontEnd& fe, FluidState& state, int out, double h, double p, double& value) {
    if (!state.flash_tried) {
        state.flash_tried = true;
        auto flash = std::make_unique<fastprops::PhFlash>(fe.flash_api, state.fluid.c_str(), fe.flash_warm);
        fe.real.global_param_string("errstring", fe.message_buffer, static_cast<int>(sizeof fe.message_buffer));
        state.flash = std::move(flash);
    }
    ++fe.flash_check.queries;
    if (!state.flash) return false;
    const long solved = state.flash->solve(h, p);
    if (solved < 0) return false;
    long err = 0;
    char message[kMessageLength] = "";
    value = fe.real.keyed_output(solved, out, &err, message, kMessageLength);
    if (err != 0) {
        fe.real.global_param_string("errstring", fe.message_buffer, static_cast<int>(sizeof fe.message_buffer));
        return false;
    }
    ++fe.flash_check.answered;
    if (!fe.flash_check_file.empty()) check_flash(fe, state, out, h, p, value, solved);
    return true;
}

FrontEnd::~FrontEnd() {
    if (flash_check_file.empty() || !opened) return;
    std::FILE* f = std::fopen(flash_check_file.c_str(), "a");
    if (f == nullptr) return;
    // The P-H queries, those the Newton flash answered, the largest relative difference of the solved
    // state's T from CoolProp's, and per output asked: how often, and the largest relative difference.
    std::fprintf(f, "{\"queries\": %llu, \"answered\": %llu, \"state_T\": %.3g, \"outputs\": {",
                 static_cast<unsigned long long>(flash_check.queries), static_cast<unsigned long long>(flash_check.answered),
                 flash_check.largest_T);
    bool first = true;
    for (int letter = 0; letter < 256; ++letter) {
        const int index = one_letter[letter];
        if (index < 0 || index >= static_cast<int>(std::size(flash_check.count)) || flash_check.count[index] == 0) continue;
        std::fprintf(f, "%s\"%c\": [%llu, %.3g]", first ? "" : ", ", static_cast<char>(letter),
                     static_cast<unsigned long long>(flash_check.count[index]), flash_check.largest[index]);
        first = false;
    }
    std::uint64_t updates = 0;
    for (const auto& state : states)
        if (state->flash) updates += state->flash->updates;
    std::fprintf(f, "}, \"updates\": %llu}\n", static_cast<unsigned long long>(updates));
    std::fclose(f);
}

double answer(FrontEnd& fe, const char* output, const char* name1, double prop1, const char* name2, double prop2,
              const char* fluid) {
    if (!open_real(fe)) {
        thread_error(fe) = fe.open_failure;
        return HUGE_VAL;
    }
    FluidState* state = state_for(fe, fluid);
    if (state == nullptr) return pass_on(fe, output, name1, prop1, name2, prop2, fluid);
    const int out = parameter(fe, output), key1 = parameter(fe, name1), key2 = parameter(fe, name2);
    if (out < 0 || key1 < 0 || key2 < 0 || fe.real.is_constant(out))
        return pass_on(fe, output, name1, prop1, name2, prop2, fluid);
    const RealCoolProp::Pair* pair = fe.real.pair(key1, key2);
    if (pair == nullptr) return pass_on(fe, output, name1, prop1, name2, prop2, fluid);
    const double value1 = key1 == pair->first ? prop1 : prop2;
    const double value2 = key1 == pair->first ? prop2 : prop1;
    // An output that is one of the inputs is the input itself; the state is not updated.
    if (out == pair->first) return value1;
    if (out == pair->second) return value2;
    if (!state->usable()) return fail(fe, state->failure, output, name1, prop1, name2, prop2, fluid);

    const Inputs inputs{pair->code, bits(value1), bits(value2)};
    if (fe.reuse) {
        if (const CachedQuery* hit = cached(fe, state, out, inputs)) return hit->value;
    }
    const bool by_flash = fe.fast_flash && !state->tabular && pair->code == fe.hmass_p_pair;
    if (by_flash) {
        double value = 0.0;
        if (answer_by_flash(fe, *state, out, value1, value2, value)) {
            if (fe.reuse) remember(fe, state, out, inputs, value);
            return value;
        }
    }
    KeptState& kept = state_holding(fe, *state, inputs);
    long errcode = 0;
    char message[kMessageLength];
    message[0] = '\0';
    if (!fe.reuse || !(kept.inputs == inputs)) {
        kept.inputs = Inputs{};
        fe.real.update(kept.handle, pair->code, value1, value2, &errcode, message, kMessageLength);
    }
    double value = HUGE_VAL;
    if (errcode == 0) value = fe.real.keyed_output(kept.handle, out, &errcode, message, kMessageLength);
    if (errcode == 0) {
        kept.inputs = inputs;
        if (fe.reuse) remember(fe, state, out, inputs, value);
        if (by_flash && state->flash) state->flash->seed(kept.handle);
        return value;
    }
    kept.inputs = Inputs{};
    // HEOS failures go to PropsSI itself, which gives its own value and message for them.
    if (!state->tabular) return pass_on(fe, output, name1, prop1, name2, prop2, fluid);
    return fail(fe, message[0] != '\0' ? message : "unknown error", output, name1, prop1, name2, prop2, fluid);
}

// As PropsSI does: leave no floating-point exception flags raised behind the call.  On x86-64 the x87
// and SSE flags are cleared directly, which costs a fifth of feclearexcept's saving and reloading of
// the whole x87 environment; fetestexcept sees the same result.
inline void clear_floating_point_flags() {
#if defined(__x86_64__)
    __asm__ __volatile__("fnclex");
    _mm_setcsr(_mm_getcsr() & ~static_cast<unsigned>(FE_ALL_EXCEPT));
#else
    std::feclearexcept(FE_ALL_EXCEPT);
#endif
}

}  // namespace

FASTPROPS_EXPORT double PropsSI(const char* Output, const char* Name1, double Prop1, const char* Name2, double Prop2,
                                const char* FluidName) {
    FrontEnd& fe = front_end();
    double value;
    {
        std::lock_guard<std::mutex> guard(fe.lock);
        value = answer(fe, Output, Name1, Prop1, Name2, Prop2, FluidName);
    }
    clear_floating_point_flags();
    return value;
}

FASTPROPS_EXPORT long get_global_param_string(const char* param, char* Output, int n) {
    FrontEnd& fe = front_end();
    std::lock_guard<std::mutex> guard(fe.lock);
    if (std::strcmp(param, "errstring") == 0) {
        std::string message;
        if (auto it = fe.errors.find(std::this_thread::get_id()); it != fe.errors.end()) {
            message.swap(it->second);
            fe.errors.erase(it);
        }
        if (message.size() < static_cast<std::size_t>(n < 0 ? 0 : n)) {
            std::strcpy(Output, message.c_str());
            return 1;
        }
        // CoolProp's own complaint, in the words of the version behind the front end.  (snprintf, not
        // std::to_string: that would bring a unique symbol, which keeps the library from being unloaded.)
        if (open_real(fe) && fe.real.sized_buffer_message) {
            char complaint[96];
            std::snprintf(complaint, sizeof complaint, "Buffer is too small; must be at least %zu characters in size",
                          message.size());
            thread_error(fe) = complaint;
        } else {
            thread_error(fe) = "Buffer size is too small";
        }
        return 0;
    }
    if (!open_real(fe)) {
        thread_error(fe) = fe.open_failure;
        return 0;
    }
    const long status = fe.real.global_param_string(param, Output, n);
    if (status != 1) take_real_error(fe);
    return status;
}
