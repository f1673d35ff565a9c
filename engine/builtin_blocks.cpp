// The built-in sources, the Memory, the external ports and the control blocks (Sum, Gain, Saturation,
// PI), driven through the block record like any plug-in.

#include "refsim/builtin_blocks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "control_laws.hpp"
#include "refsim/limits.hpp"

#define BLOCK_HOST_NO_ENTRY_POINTS
#include "sfunction_entry.hpp"

namespace refsim {

namespace fs = std::filesystem;

namespace {

// Turns a block definition from the model into a running block whose behaviour is one switch over
// a kind. make_builtin_block reads and checks the fields through FieldReader, fills one
// BuiltinData, and wraps it with builtin_entry in a block instance. After that the engine's
// requests arrive at builtin_entry, which finds the data again through the block's single
// parameter and declares sizes, sets initial states, computes outputs, updates or gives
// derivatives. Outputs of Step and Table also depend on the shared simulation clock, which decides
// the side of a jump to take. Bad fields end in a ModelError during construction, so the run-time
// functions index the vectors without checking them again.
enum class Kind { constant, step, ramp, table, memory, inport, outport, sum, gain, saturation, pi };

// One record serves the whole set of kinds, so the meaning of first, second and time depends on
// kind. Where a kind uses first or second, construction leaves them with exactly `width` elements,
// which the output loops rely on when they index by element.
struct BuiltinData {
    Kind kind = Kind::constant;
    int width = 1;
    std::vector<double> first, second;  // value | before, after | initial, slope | - | initial | - |
                                        // gain | lower, upper | initial integral part
    double time = 0.0;                  // step time | ramp start
    std::vector<double> times;          // table rows
    // Row i starts at index i * width; the time of the row is kept apart in `times`. With width 2,
    // row 3 occupies elements 6 and 7.
    std::vector<double> rows;           // table values, row after row, `width` per row
    std::vector<double> signs;          // Sum: +1 or -1 per input port
    std::vector<control::PiElement> pi;  // PI: the law of each element
    std::vector<double> setpoint;       // PI: the setpoint, or empty when it is input port 1
    // Borrowed from the caller and not owned, so it must outlive the block. from_the_left
    // dereferences it without a null check, which makes it a requirement for Step and Table.
    const SimClock* clock = nullptr;
};

// Gives the port count that builtin_entry declares, so it must agree with the ports that outputs
// and pi_error read. A PI without a setpoint field has a second port for it; the sources and the
// Inport fall to the default of none.
int num_inputs(const BuiltinData& d) {
    switch (d.kind) {
        case Kind::memory:
        case Kind::outport:
        case Kind::gain:
        case Kind::saturation: return 1;
        case Kind::sum: return static_cast<int>(d.signs.size());
        case Kind::pi: return d.setpoint.empty() ? 2 : 1;
        default: return 0;
    }
}

// The first parameter of the block holds a raw pointer to its BuiltinData, placed there by
// make_builtin_block. Parameters must therefore be attached before the first request, since
// builtin_entry calls this ahead of its switch.
const BuiltinData& data_of(const SimStruct* S) { return *static_cast<const BuiltinData*>(S->sfcn_params[0]->pointer); }

// Between major steps a block is evaluated on the interval that follows the latest major step; a stage
// at the end of an interval that ends at a jump takes the value from the left.
bool from_the_left(const BuiltinData& d, double t) { return !d.clock->major_step && t > d.clock->major_time; }

// Interpolates linearly between two rows and holds the first or last row outside the table. Two
// rows at one time form a jump, and `left` selects its side. With times 0, 10, 10, 20 and values
// 1, 2, 5, 6, t = 10 gives 2 from the left and 5 otherwise.
void table_value(const BuiltinData& d, double t, bool left, double* y) {
    const auto& ts = d.times;
    const std::size_t n = ts.size();
    const int w = d.width;
    auto row = [&](std::size_t i) { return &d.rows[i * static_cast<std::size_t>(w)]; };
    std::size_t a, b;  // interpolate between rows a and b
    if (left) {
        // lower_bound finds the first row with time >= t, so the pair satisfies ts[a] < t <=
        // ts[b]. At a jump, b is the earlier of the two equal rows, and the value before the jump
        // results.
        const std::size_t i = static_cast<std::size_t>(std::lower_bound(ts.begin(), ts.end(), t) - ts.begin());
        // Index 0 means there is no row before t and n means there is none after it. Returning
        // here keeps a = i - 1 and b = i inside the table, and also covers a table of one row.
        if (i == 0 || i == n) {
            std::copy(row(i == 0 ? 0 : n - 1), row(i == 0 ? 0 : n - 1) + w, y);
            return;
        }
        a = i - 1;
        b = i;
    } else {
        // upper_bound finds the first row with time > t, so ts[a] <= t < ts[b]. At a jump, a is
        // the later of the two equal rows. When t equals the last time, i is n and the last row is
        // held.
        const std::size_t i = static_cast<std::size_t>(std::upper_bound(ts.begin(), ts.end(), t) - ts.begin());
        if (i == 0 || i == n) {
            std::copy(row(i == 0 ? 0 : n - 1), row(i == 0 ? 0 : n - 1) + w, y);
            return;
        }
        a = i - 1;
        b = i;
    }
    // The divisor cannot be zero: both searches place t strictly apart from one of the two times,
    // so rows a and b never share a time even when the table has a jump.
    const double f = (t - ts[a]) / (ts[b] - ts[a]);
    for (int k = 0; k < w; ++k) y[k] = row(a)[k] + (row(b)[k] - row(a)[k]) * f;
}

// The PI's error of element k: setpoint (a field, or input port 1) minus measurement (input port 0).
double pi_error(SimStruct* S, const BuiltinData& d, int k) {
    const double measured = *ssGetInputPortRealSignalPtrs(S, 0)[k];
    // An empty setpoint vector is the mark for a setpoint that comes in as a signal. num_inputs
    // tests the same condition, so port 1 exists exactly when it is read here.
    const double setpoint = d.setpoint.empty() ? *ssGetInputPortRealSignalPtrs(S, 1)[k] : d.setpoint[k];
    return setpoint - measured;
}

// Writes the single output port from the time, the states or the inputs, according to kind. It
// changes no state, so it can be evaluated repeatedly at intermediate solver stages.
void outputs(SimStruct* S) {
    const BuiltinData& d = data_of(S);
    double* y = ssGetOutputPortRealSignal(S, 0);
    const double t = ssGetT(S);
    switch (d.kind) {
        case Kind::constant: std::copy(d.first.begin(), d.first.end(), y); break;
        case Kind::step: {
            // With a step at 5, a stage at t = 5 in the interval that began at 4 still gives
            // `before`, while the major step at 5 gives `after`. Using >= in both cases would let
            // the jump leak into the interval that ends at it.
            const bool after = from_the_left(d, t) ? t > d.time : t >= d.time;
            const auto& v = after ? d.second : d.first;
            std::copy(v.begin(), v.end(), y);
            break;
        }
        case Kind::ramp:
            // The ramp is continuous at its start, so it needs no choice of side as Step does.
            // With initial 2, slope 0.5 and start 10, t = 14 gives 2 + 0.5 * 4 = 4.
            for (int k = 0; k < d.width; ++k) y[k] = t < d.time ? d.first[k] : d.first[k] + d.second[k] * (t - d.time);
            break;
        case Kind::table: table_value(d, t, from_the_left(d, t), y); break;
        // Both kinds output their discrete state. The Memory's state is refreshed by the update
        // request, whereas nothing in builtin_entry changes the Inport's state after
        // initialisation.
        case Kind::memory:
        case Kind::inport: {
            const double* xd = ssGetRealDiscStates(S);
            std::copy(xd, xd + d.width, y);
            break;
        }
        case Kind::outport: {
            InputRealPtrsType u = ssGetInputPortRealSignalPtrs(S, 0);
            for (int k = 0; k < d.width; ++k) y[k] = *u[k];
            break;
        }
        case Kind::sum:
            for (int k = 0; k < d.width; ++k) {
                // Each element is summed across the ports with that port's sign. For signs "+-"
                // and inputs 5 and 3 the result is 5 - 3 = 2.
                double total = 0.0;
                for (std::size_t p = 0; p < d.signs.size(); ++p)
                    total += d.signs[p] * *ssGetInputPortRealSignalPtrs(S, static_cast<int>(p))[k];
                y[k] = total;
            }
            break;
        case Kind::gain: {
            InputRealPtrsType u = ssGetInputPortRealSignalPtrs(S, 0);
            for (int k = 0; k < d.width; ++k) y[k] = d.first[k] * *u[k];
            break;
        }
        case Kind::saturation: {
            InputRealPtrsType u = ssGetInputPortRealSignalPtrs(S, 0);
            for (int k = 0; k < d.width; ++k) y[k] = control::saturate(*u[k], d.first[k], d.second[k]);
            break;
        }
        case Kind::pi: {
            const double* x = ssGetContStates(S);
            for (int k = 0; k < d.width; ++k) y[k] = control::pi_output(d.pi[k], pi_error(S, d, k), x[k]);
            break;
        }
    }
}

// The PI's rates: its integral parts follow the error, pulled back by the back-calculation term while
// the output is held at a limit.
void pi_derivatives(SimStruct* S) {
    const BuiltinData& d = data_of(S);
    const double* x = ssGetContStates(S);
    double* dx = ssGetdX(S);
    for (int k = 0; k < d.width; ++k) dx[k] = control::pi_state_rate(d.pi[k], pi_error(S, d, k), x[k]);
}

// Follows the MEX calling form: prhs[0] carries the SimStruct, prhs[1] the request number and, for
// the callback query, prhs[2] the request being asked about. Calls with fewer than two arguments
// are ignored.
void builtin_entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 2) return;
    auto* S = static_cast<SimStruct*>(prhs[0]->pointer);
    const int request = static_cast<int>(prhs[1]->real[0]);
    const BuiltinData& d = data_of(S);
    const bool memory = d.kind == Kind::memory;
    const bool held = memory || d.kind == Kind::inport;  // the value is a discrete state
    const bool integrates = d.kind == Kind::pi;          // continuous states, integrated by the solver
    const int inputs = num_inputs(d);
    switch (request) {
        case kRequestInitializeSizes:
            ssSetNumSFcnParams(S, 1);
            ssSetNumInputPorts(S, inputs);
            for (int p = 0; p < inputs; ++p) {
                ssSetInputPortWidth(S, p, d.width);
                // A Memory's output reads its state and not its input, so it declares no direct
                // feedthrough and can break an algebraic loop. The other kinds with inputs use
                // them in outputs and must declare it, or they could be evaluated before their
                // inputs are current.
                ssSetInputPortDirectFeedThrough(S, p, memory ? 0 : 1);
            }
            if (held) ssSetNumDiscStates(S, d.width);
            if (integrates) ssSetNumContStates(S, d.width);
            ssSetNumOutputPorts(S, 1);
            ssSetOutputPortWidth(S, 0, d.width);
            break;
        case kRequestInitializeSampleTimes:
            // The continuous sample time applies to every kind, the Memory included, although its
            // state changes on update requests rather than at solver stages.
            ssSetSampleTime(S, 0, CONTINUOUS_SAMPLE_TIME);
            ssSetOffsetTime(S, 0, 0.0);
            break;
        case kRequestInitializeConditions:
            // `first` doubles as the initial state: the Memory's initial value, the Inport's start
            // value, or the PI's initial integral part. Its length equals the number of states
            // declared in the sizes request.
            if (held) std::copy(d.first.begin(), d.first.end(), ssGetRealDiscStates(S));
            if (integrates) std::copy(d.first.begin(), d.first.end(), ssGetContStates(S));
            break;
        case kRequestOutputs: outputs(S); break;
        case kRequestUpdate:
            // The input is copied into the state here, after which outputs shows it. This delay is
            // what separates a Memory from an Outport, which passes its input straight through.
            if (memory) {
                InputRealPtrsType u = ssGetInputPortRealSignalPtrs(S, 0);
                double* xd = ssGetRealDiscStates(S);
                for (int k = 0; k < d.width; ++k) xd[k] = *u[k];
            }
            break;
        case kRequestDerivatives:
            if (integrates) pi_derivatives(S);
            break;
        case kRequestHasCallback:
            if (nrhs >= 3 && nlhs >= 1) {
                const int which = static_cast<int>(prhs[2]->real[0]);
                // This list must follow the switch above: a request handled there but missing here
                // would be reported as absent. Conditions, update and derivatives are reported
                // just for the kinds that act on them; terminate is reported as present and does
                // nothing.
                const bool has = which == kRequestInitializeSizes || which == kRequestInitializeSampleTimes ||
                                 which == kRequestOutputs || which == kRequestTerminate ||
                                 ((held || integrates) && which == kRequestInitializeConditions) ||
                                 (memory && which == kRequestUpdate) || (integrates && which == kRequestDerivatives);
                plhs[0]->real[0] = has ? 1.0 : 0.0;
            }
            break;
        default: break;
    }
}

// ---- reading the fields ----

class FieldReader {
public:
    // Keeps a reference to the block definition, so a reader must not outlive it. The location
    // text is built once here and put in front of each message sent through fail.
    FieldReader(const Model& model, const BlockDefinition& block_def)
        : block_(block_def), where_(model.where() + "block '" + block_def.name + "' (" + block_def.type + "): ") {}

    [[noreturn]] void fail(const std::string& what) const { throw ModelError(where_ + what); }

    // Rejects misspelt fields instead of silently ignoring them, and lists the accepted names.
    // "type" passes for every block, and keys that start with an underscore, such as "_note", are
    // skipped, which leaves room for remarks in the model.
    void check_keys(const std::set<std::string>& allowed) const {
        for (const auto& [key, value] : block_.definition.items()) {
            (void)value;
            if (key == "type" || allowed.count(key) || (!key.empty() && key[0] == '_')) continue;
            std::string list;
            for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
            fail("unknown field " + quoted(key) + " (expected " + list + ")");
        }
    }

    bool has(const char* key) const { return block_.definition.contains(key); }

    // Accepts a number or a non-empty list and returns a vector with at least one finite element,
    // within the vector limit. Callers depend on this: an empty vector elsewhere can mean only
    // that the field was absent.
    std::vector<double> values(const char* key) const {
        if (!has(key)) fail("missing field '" + std::string(key) + "'");
        const Json& v = block_.definition.at(key);
        std::vector<double> out;
        if (v.is_number()) {
            out.push_back(v.get<double>());
        } else if (v.is_array() && !v.empty()) {
            for (const Json& e : v) {
                if (!e.is_number()) fail("field '" + std::string(key) + "' must hold numbers only");
                out.push_back(e.get<double>());
            }
        } else {
            fail("field '" + std::string(key) + "' must be a number or a non-empty list of numbers");
        }
        if (out.size() > static_cast<std::size_t>(limits::kBlockVector))
            fail("field '" + std::string(key) + "' has " + std::to_string(out.size()) +
                 " elements, beyond the limit of " + std::to_string(limits::kBlockVector));
        for (double x : out)
            if (!std::isfinite(x)) fail("field '" + std::string(key) + "' must be finite");
        return out;
    }

    double scalar(const char* key) const {
        const std::vector<double> v = values(key);
        if (v.size() != 1) fail("field '" + std::string(key) + "' must be a single number");
        return v[0];
    }

    // A whole number of elements from 1 to the limit of a block's vectors.
    int width(const char* key) const {
        const double w = scalar(key);
        // The range is tested before the conversion to int, so an oversized number cannot overflow
        // it. 3 passes; 0 and 2.5 fail.
        if (!(w >= 1.0 && w <= static_cast<double>(limits::kBlockVector) && w == std::floor(w)))
            fail("field '" + std::string(key) + "' must be a whole number from 1 to " + std::to_string(limits::kBlockVector));
        return static_cast<int>(w);
    }

    std::string text(const char* key) const {
        if (!has(key)) fail("missing field '" + std::string(key) + "'");
        const Json& v = block_.definition.at(key);
        if (!v.is_string() || v.get<std::string>().empty()) fail("field '" + std::string(key) + "' must be a file name");
        return v.get<std::string>();
    }

    // Widens single numbers to `width`; the others must already have it.
    void widen(std::vector<double>& v, int width, const char* key) const {
        // For width 3, [0.5] becomes [0.5, 0.5, 0.5], while a list of two elements is an error
        // rather than being padded or repeated.
        if (static_cast<int>(v.size()) == width) return;
        if (v.size() == 1) {
            v.assign(static_cast<std::size_t>(width), v[0]);
            return;
        }
        fail("field '" + std::string(key) + "' has " + std::to_string(v.size()) + " elements, the block's width is " +
             std::to_string(width));
    }

private:
    const BlockDefinition& block_;
    std::string where_;
};

std::string_view trim(std::string_view s) {
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos) return {};
    const auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// A field without the quotes a spreadsheet may put around it ("0.0111" -> 0.0111).
std::string_view unquoted(std::string_view field) {
    const std::string_view t = trim(field);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return trim(t.substr(1, t.size() - 2));
    return t;
}

// Succeeds only if the whole field is one finite number. "0.0056x" leaves text unread, "1e999"
// sets ERANGE and "nan" is not finite, so each is refused. On an empty field *x is left unset, so
// callers must test the result first.
bool parse_number(std::string_view field, double* x) {
    const std::string t(unquoted(field));
    if (t.empty()) return false;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE from
    // an earlier call would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    *x = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && errno != ERANGE && std::isfinite(*x);
}

// A column name of a header row: it starts with a letter, an underscore, a quote or a non-ASCII byte (a
// letter in UTF-8), holds no control character and does not read as a number ("nan" and "inf" do).
bool is_column_name(std::string_view field) {
    const std::string_view t = trim(field);
    if (t.empty()) return false;
    const auto first = static_cast<unsigned char>(t[0]);
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first == '"' ||
          first >= 0x80))
        return false;
    for (char c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    const std::string s(t);
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    // Only a field that strtod consumes completely counts as a number. "inf" is therefore no name,
    // while "inflow" is one, because reading stops after its first three letters.
    return end != s.c_str() + s.size();
}

// Reads the whole table file.  Only a regular file is opened (without blocking, so that a FIFO at the
// name cannot hang the program in open()), then read through the descriptor already open.
void read_table_file(const fs::path& file, const std::string& what, const FieldReader& r, std::string* text) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) r.fail("cannot open the " + what + ": " + std::strerror(errno));
    // r.fail throws, so the descriptor is closed by a destructor; this covers the error paths
    // below as well as the normal return.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) r.fail("cannot open the " + what + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) r.fail("the " + what + " is a folder");
    if (!S_ISREG(st.st_mode)) r.fail("the " + what + " is not a regular file");
    std::string error;
    // Naming the open descriptor through Linux's /proc makes the reader use the same file that
    // fstat has just checked, even if the path is replaced meanwhile. The descriptor must stay
    // open until this call returns.
    if (!read_limited_file("/proc/self/fd/" + std::to_string(fd), limits::kTableFileBytes, what, text, &error))
        r.fail(error);
}

// Reads a table; `table_numbers` counts the numbers of all tables of the model read so far.
void read_table(const fs::path& file, const std::string& shown, const FieldReader& r, std::size_t* table_numbers,
                BuiltinData* d) {
    std::string text;
    read_table_file(file, "table file " + shown, r, &text);
    // A UTF-8 byte-order mark (spreadsheet programs write one) comes before the first row, not in it.
    const std::size_t bom = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    std::size_t line_no = 0;
    std::size_t columns = 0;  // 0: not yet known
    bool seen_data_or_header = false;
    std::vector<std::string_view> fields;
    std::vector<double> numbers;
    for (std::size_t start = bom; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view t = trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        // Blank lines and comment lines are counted too, so the number in a message matches the
        // one an editor shows.
        ++line_no;
        if (t.empty() || t[0] == '#') continue;
        fields.clear();
        // A trailing comma yields an empty last field, which is neither a number nor a column
        // name. The row "0,1," is thus an error and not a row of two fields.
        for (std::size_t a = 0;;) {
            const std::size_t comma = t.find(',', a);
            fields.push_back(t.substr(a, comma == std::string_view::npos ? std::string_view::npos : comma - a));
            if (comma == std::string_view::npos) break;
            a = comma + 1;
        }
        const std::string at = shown + " line " + std::to_string(line_no);
        if (fields.size() - 1 > static_cast<std::size_t>(limits::kBlockVector))
            r.fail(at + ": " + std::to_string(fields.size() - 1) + " value columns, beyond the limit of " +
                   std::to_string(limits::kBlockVector));
        numbers.clear();
        // The value fields.size() stands for no bad field, so the test after the loop separates
        // rows of numbers from the rest.
        std::size_t bad_field = fields.size();  // the first field that is no finite number
        for (std::size_t k = 0; k < fields.size(); ++k) {
            double x;
            if (!parse_number(fields[k], &x)) {
                bad_field = k;
                break;
            }
            numbers.push_back(x);
        }
        if (bad_field < fields.size()) {
            // Only the first row may be a header, and a header holds names only: a first row that merely
            // fails to parse ("0,nan", "0,0.0056x") is an error, not a header to drop.
            const bool header = !seen_data_or_header && std::all_of(fields.begin(), fields.end(), is_column_name);
            if (!header)
                r.fail(at + ": not a row of finite numbers (field " + std::to_string(bad_field + 1) + " is " +
                       quoted(std::string(trim(fields[bad_field])), 40) + ")" +
                       (seen_data_or_header ? "" : ", nor a header of column names"));
            seen_data_or_header = true;
            // The header fixes the column count, and data rows with a different count fail below.
            // Without a header the first data row sets it.
            columns = fields.size();
            continue;
        }
        seen_data_or_header = true;
        if (columns == 0) columns = numbers.size();
        if (numbers.size() != columns)
            r.fail(at + ": " + std::to_string(numbers.size()) + " values, expected " + std::to_string(columns));
        if (columns < 2) r.fail(at + ": a row needs a time and at least one value");
        const double time = numbers[0];
        const std::size_t n = d->times.size();
        if (n > 0 && time < d->times[n - 1]) r.fail(at + ": times must not decrease");
        // Two rows at one time describe a jump. A third would never be used, since table_value
        // reaches just the first and the last row of equal times.
        if (n > 1 && time == d->times[n - 1] && time == d->times[n - 2])
            r.fail(at + ": more than two rows at time " + std::string(trim(fields[0])));
        if (n + 1 > limits::kTableRows)
            r.fail(at + ": more than " + std::to_string(limits::kTableRows) + " rows, beyond the limit of a table");
        *table_numbers += columns;
        // The count includes the time column and carries over from table to table, so it bounds
        // the total of the model and not one file.
        if (*table_numbers > limits::kTableNumbers)
            r.fail(at + ": the tables of the model hold more than " + std::to_string(limits::kTableNumbers) +
                   " numbers, beyond the limit");
        d->times.push_back(time);
        d->rows.insert(d->rows.end(), numbers.begin() + 1, numbers.end());
    }
    // Must come before the width is computed: once a row has been stored, columns is at least 2,
    // so columns - 1 is a valid width of at least 1.
    if (d->times.empty()) r.fail("the table file " + shown + " holds no rows");
    d->width = static_cast<int>(columns - 1);
}

// ---- the control blocks' fields ----

// The width of a control block: its "width" field, else the longest of its value fields present.
int control_width(const FieldReader& r, const std::vector<const char*>& keys) {
    if (r.has("width")) return r.width("width");
    // With a gain of one element and limits of three, the width becomes 3 and the gain is repeated
    // later by widen. Lists of two and three elements also give 3, and widen then refuses the
    // shorter one.
    std::size_t width = 1;
    for (const char* key : keys)
        if (r.has(key)) width = std::max(width, r.values(key).size());
    return static_cast<int>(width);
}

// Field `key` widened to `width`, or `fallback` (widened) when the field is absent.
std::vector<double> widened(const FieldReader& r, const char* key, int width, std::vector<double> fallback = {}) {
    // A fallback does not pass through FieldReader::values and so may be infinite, as the PI's
    // default limits are. Leaving the fallback empty makes the field mandatory.
    std::vector<double> v = r.has(key) ? r.values(key) : std::move(fallback);
    if (v.empty()) r.fail("missing field '" + std::string(key) + "'");
    r.widen(v, width, key);
    return v;
}

void require_positive(const FieldReader& r, const std::vector<double>& v, const char* key) {
    for (double x : v)
        if (!(x > 0.0)) r.fail("field '" + std::string(key) + "' must be positive");
}

void require_ordered(const FieldReader& r, const std::vector<double>& lower, const std::vector<double>& upper) {
    // Equal limits are allowed. Both vectors are indexed by the length of `lower`, so callers
    // widen them to the same width first.
    for (std::size_t k = 0; k < lower.size(); ++k)
        if (!(lower[k] <= upper[k])) r.fail("field 'lower' must not be above 'upper' (element " + std::to_string(k) + ")");
}

// Sum: "signs", one '+' or '-' per input port.
void read_sum(const FieldReader& r, const Json& definition, BuiltinData* d) {
    r.check_keys({"signs", "width"});
    d->kind = Kind::sum;
    if (!r.has("signs")) r.fail("missing field 'signs'");
    const Json& signs = definition.at("signs");
    // A value that is not text becomes an empty string here, so the check below reports it with
    // the same message as a wrong sign.
    const std::string text = signs.is_string() ? signs.get<std::string>() : std::string();
    if (text.empty() || text.size() > static_cast<std::size_t>(kMaxBlockPorts) ||
        text.find_first_not_of("+-") != std::string::npos)
        r.fail("field 'signs' must be text of 1 to " + std::to_string(kMaxBlockPorts) +
               " signs '+' or '-', one per input port");
    for (char c : text) d->signs.push_back(c == '+' ? 1.0 : -1.0);
    d->width = r.has("width") ? r.width("width") : 1;
}

void read_gain(const FieldReader& r, BuiltinData* d) {
    r.check_keys({"gain", "width"});
    d->kind = Kind::gain;
    d->width = control_width(r, {"gain"});
    d->first = widened(r, "gain", d->width);
}

void read_saturation(const FieldReader& r, BuiltinData* d) {
    r.check_keys({"lower", "upper", "width"});
    d->kind = Kind::saturation;
    d->width = control_width(r, {"lower", "upper"});
    d->first = widened(r, "lower", d->width);
    d->second = widened(r, "upper", d->width);
    require_ordered(r, d->first, d->second);
}

// PI: gain and integral time; setpoint (else input port 1), output limits, tracking time (default: the
// integral time) and the initial integral part (default 0) optional.
void read_pi(const FieldReader& r, BuiltinData* d) {
    r.check_keys({"gain", "integral_time", "setpoint", "lower", "upper", "tracking_time", "initial", "width"});
    d->kind = Kind::pi;
    d->width = control_width(r, {"gain", "integral_time", "setpoint", "lower", "upper", "tracking_time", "initial"});
    const std::vector<double> gain = widened(r, "gain", d->width);
    const std::vector<double> integral_time = widened(r, "integral_time", d->width);
    // The already widened integral times serve as the fallback, so each element without a tracking
    // time of its own takes its own integral time.
    const std::vector<double> tracking_time = widened(r, "tracking_time", d->width, integral_time);
    const std::vector<double> lower = widened(r, "lower", d->width, {-HUGE_VAL});
    const std::vector<double> upper = widened(r, "upper", d->width, {HUGE_VAL});
    require_positive(r, integral_time, "integral_time");
    require_positive(r, tracking_time, "tracking_time");
    require_ordered(r, lower, upper);
    // Left empty when the field is absent, which makes num_inputs declare a second port and
    // pi_error read the setpoint from it.
    if (r.has("setpoint")) d->setpoint = widened(r, "setpoint", d->width);
    d->first = widened(r, "initial", d->width, {0.0});
    for (int k = 0; k < d->width; ++k)
        d->pi.push_back({gain[k], integral_time[k], tracking_time[k], lower[k], upper[k]});
}

}  // namespace

// Checks the definition completely and throws ModelError on the first problem. The returned block
// carries its instance, the sorted times at which its output or slope may jump, and, for an
// Inport, the start values. table_numbers is advanced by Table blocks and should be shared by the
// blocks of one model.
BuiltinBlock make_builtin_block(const Model& model, const BlockDefinition& block_def, const SimClock* clock,
                                std::size_t* table_numbers) {
    auto d = std::make_shared<BuiltinData>();
    d->clock = clock;
    const FieldReader r(model, block_def);
    std::vector<double> breakpoints;
    const std::string& type = block_def.type;
    if (type == "Constant") {
        r.check_keys({"value"});
        d->kind = Kind::constant;
        d->first = r.values("value");
        d->width = static_cast<int>(d->first.size());
    } else if (type == "Step") {
        r.check_keys({"before", "after", "time"});
        d->kind = Kind::step;
        d->first = r.values("before");
        d->second = r.values("after");
        d->time = r.scalar("time");
        // The longer field sets the width and a single number is repeated to match: before 0 with
        // after [1, 2] gives width 2 and before [0, 0].
        d->width = static_cast<int>(std::max(d->first.size(), d->second.size()));
        r.widen(d->first, d->width, "before");
        r.widen(d->second, d->width, "after");
        breakpoints.push_back(d->time);
    } else if (type == "Ramp") {
        r.check_keys({"start_time", "slope", "initial"});
        d->kind = Kind::ramp;
        d->second = r.values("slope");
        d->first = r.has("initial") ? r.values("initial") : std::vector<double>{0.0};
        d->time = r.has("start_time") ? r.scalar("start_time") : 0.0;
        d->width = static_cast<int>(std::max(d->first.size(), d->second.size()));
        r.widen(d->first, d->width, "initial");
        r.widen(d->second, d->width, "slope");
        breakpoints.push_back(d->time);
    } else if (type == "Table") {
        r.check_keys({"file"});
        d->kind = Kind::table;
        const std::string name = r.text("file");
        // A relative name is resolved against the model's folder and not the working directory, so
        // a model finds its tables wherever the program is started.
        const fs::path file = fs::path(name).is_absolute() ? fs::path(name) : model.folder / name;
        read_table(file, quoted(file.string(), 300), r, table_numbers, d.get());
        breakpoints = d->times;
    } else if (type == "Memory") {
        r.check_keys({"initial"});
        d->kind = Kind::memory;
        d->first = r.values("initial");
        d->width = static_cast<int>(d->first.size());
    } else if (type == "Inport") {
        r.check_keys({"width", "start"});
        d->kind = Kind::inport;
        d->width = r.has("width") ? r.width("width") : 1;
        d->first = r.has("start") ? r.values("start") : std::vector<double>{0.0};
        // Without a width field the start list determines it. With one, a single start value, or
        // the default 0, is repeated to that width, and a list of another length is an error.
        if (!r.has("width")) d->width = static_cast<int>(d->first.size());
        r.widen(d->first, d->width, "start");
    } else if (type == "Outport") {
        r.check_keys({"width"});
        d->kind = Kind::outport;
        d->width = r.has("width") ? r.width("width") : 1;
    } else if (type == "Sum") {
        read_sum(r, block_def.definition, d.get());
    } else if (type == "Gain") {
        read_gain(r, d.get());
    } else if (type == "Saturation") {
        read_saturation(r, d.get());
    } else if (type == "PI") {
        read_pi(r, d.get());
    } else {
        r.fail("not a built-in block type");
    }

    std::vector<host::MxPtr> params;
    // The parameter holds just the raw address that data_of reads back, so the record must live as
    // long as the instance; the shared pointer is passed to the instance along with it.
    params.emplace_back(mxCreatePointer(d.get()));
    BuiltinBlock b;
    b.instance = std::make_unique<host::BlockInstance>(type, block_def.name, &builtin_entry, std::move(params), d);
    std::sort(breakpoints.begin(), breakpoints.end());
    // unique removes neighbouring duplicates only, hence the sort before it. A table jump with two
    // rows at time 10 yields a single breakpoint there.
    breakpoints.erase(std::unique(breakpoints.begin(), breakpoints.end()), breakpoints.end());
    b.breakpoints = std::move(breakpoints);
    if (d->kind == Kind::inport) b.start = d->first;
    return b;
}

}  // namespace refsim
