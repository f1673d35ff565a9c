// Reading model files: JSON syntax with line and column, the model's structure, parameter arrays.

#include "model.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "limits.hpp"
#include "printable.hpp"
#include "plugin.hpp"

namespace refsim {

namespace fs = std::filesystem;

namespace {

namespace limits = host::limits;

bool is_comment_key(const std::string& key) { return !key.empty() && key[0] == '_'; }

std::string in_quotes(const std::string& s) { return quoted(s); }

// Line and column (from 1) of the byte at offset `byte` (from 1, as the JSON parser counts).
void line_and_column(const std::string& text, std::size_t byte, std::size_t* line, std::size_t* column) {
    *line = 1;
    *column = 1;
    const std::size_t end = byte == 0 ? 0 : std::min(byte - 1, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++*line;
            *column = 1;
        } else {
            ++*column;
        }
    }
}

// The parser's own explanation without its "[json.exception...] parse error at line L, column C: " head,
// on one line and of reasonable length (it quotes the text it last read, which can be long).
std::string parser_reason(const std::string& what) {
    std::string reason = what;
    const auto bracket = reason.find("] ");
    if (reason.rfind("[json.exception", 0) == 0 && bracket != std::string::npos) reason = reason.substr(bracket + 2);
    const auto column = reason.find("column ");
    if (reason.rfind("parse error", 0) == 0 && column != std::string::npos) {
        const auto colon = reason.find(": ", column);
        if (colon != std::string::npos) reason = reason.substr(colon + 2);
    }
    return printable(reason, 300);
}

const char* kind_of(const Json& j) {
    switch (j.type()) {
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "a list";
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "true/false";
        case Json::value_t::null: return "null";
        default: return "a number";
    }
}

class Reader {
public:
    explicit Reader(std::string where) : where_(std::move(where)) {}

    [[noreturn]] void fail(const std::string& what) const { throw ModelError(where_ + what); }

    void check_keys(const Json& object, const std::set<std::string>& allowed, const std::string& context) const {
        for (const auto& [key, value] : object.items()) {
            (void)value;
            if (allowed.count(key) || is_comment_key(key)) continue;
            std::string list;
            for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
            fail("unknown field " + in_quotes(key) + " in " + context + " (expected " + list + ")");
        }
    }

    double number(const Json& object, const char* key, const std::string& context) const {
        const Json& v = object.at(key);
        if (!v.is_number()) fail(context + " field " + in_quotes(key) + " must be a number, not " + kind_of(v));
        const double x = v.get<double>();
        if (!std::isfinite(x)) fail(context + " field " + in_quotes(key) + " must be finite");
        return x;
    }

    std::string text(const Json& object, const char* key, const std::string& context) const {
        const Json& v = object.at(key);
        if (!v.is_string()) fail(context + " field " + in_quotes(key) + " must be a string, not " + kind_of(v));
        return v.get<std::string>();
    }

private:
    std::string where_;
};

// Builds the model's JSON value as the parser reads it, checking on the way that no object repeats a
// key (the default parser would silently keep the last), that objects and lists do not nest beyond the
// depth limit (nothing deeper is built) and that strings keep the string limits.  Keys are appended in
// file order without the ordered object's own search for an existing key, which would make reading an
// object with many keys take time in the square of their number; repeats are found in a set instead.
class ModelBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit ModelBuilder(std::string where) : where_(std::move(where)) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) {
        check_string(value);
        return put(Json(std::move(value)));
    }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) {
        open(Json::object());
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& key) {
        check_string(key);
        if (!keys_.back().insert(key).second && duplicate_.empty()) duplicate_ = key;
        key_ = std::move(key);
        return true;
    }
    bool end_object() {
        keys_.pop_back();
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open(Json::array());
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
        error_position_ = position;
        error_ = e.what();
        return false;
    }

    Json& result() { return root_; }
    const std::string& duplicate() const { return duplicate_; }
    std::size_t error_position() const { return error_position_; }
    const std::string& error() const { return error_; }

private:
    void check_string(const std::string& s) const {
        if (s.size() > limits::kStringBytes)
            throw ModelError(where_ + " a string of " + std::to_string(s.size()) + " bytes (" + quoted(s) +
                             ") is beyond the limit of " + std::to_string(limits::kStringBytes) + " bytes");
        if (s.find('\0') != std::string::npos)
            throw ModelError(where_ + " the string " + quoted(s) + " holds a NUL character (\\u0000)");
    }

    void open(Json&& container) {
        if (open_.size() >= static_cast<std::size_t>(limits::kJsonDepth))
            throw ModelError(where_ + " objects and lists are nested deeper than the limit of " +
                             std::to_string(limits::kJsonDepth) + " levels");
        open_.push_back(place(std::move(container)));
    }

    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }

    // Adds a value to the innermost open object or list (or makes it the result) and returns where it
    // now lives.  Only the innermost container grows, so the addresses of the open ones stay valid.
    Json* place(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            auto& list = parent.get_ref<Json::array_t&>();
            list.push_back(std::move(value));
            return &list.back();
        }
        auto& entries = static_cast<std::vector<Json::object_t::value_type>&>(parent.get_ref<Json::object_t&>());
        entries.emplace_back(std::move(key_), std::move(value));
        return &entries.back().second;
    }

    std::string where_;
    Json root_;
    std::vector<Json*> open_;
    std::vector<std::set<std::string>> keys_;
    std::string key_, duplicate_;
    std::size_t error_position_ = 0;
    std::string error_;
};

Json parse_json(const std::string& text, const std::string& where) {
    ModelBuilder builder(where);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception& e) {
        throw ModelError(where + " " + parser_reason(e.what()));
    }
    if (!ok) {
        std::size_t line = 0, column = 0;
        line_and_column(text, builder.error_position(), &line, &column);
        std::ostringstream os;
        os << where << line << ":" << column << ": " << parser_reason(builder.error());
        throw ModelError(os.str());
    }
    if (!builder.duplicate().empty())
        throw ModelError(where + " the key " + in_quotes(builder.duplicate()) + " appears twice in one object");
    return std::move(builder.result());
}

mxArray* to_mx(const Json& v, const std::string& path, const Reader& r) {
    if (v.is_number()) {
        const double x = v.get<double>();
        if (!std::isfinite(x)) r.fail(path + " must be finite");
        return mxCreateDoubleScalar(x);
    }
    if (v.is_string()) return mxCreateString(v.get<std::string>().c_str());
    if (v.is_array()) {
        mxArray* a = mxCreateDoubleMatrix(1, v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_number()) {
                mxDestroyArray(a);
                r.fail(path + " is a list with " + kind_of(v[i]) + " at position " + std::to_string(i) +
                       "; a list parameter holds numbers only");
            }
            a->real[i] = v[i].get<double>();
        }
        return a;
    }
    if (v.is_object()) {
        // Built in one go: adding fields one by one costs time in the square of their number.  The keys
        // are distinct (the parser refuses repeated keys).
        std::vector<const char*> names;
        for (const auto& [key, value] : v.items())
            if (!is_comment_key(key)) names.push_back(key.c_str());
        host::MxPtr s(mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()));
        std::size_t f = 0;
        for (const auto& [key, value] : v.items()) {
            if (is_comment_key(key)) continue;
            s->field_values[f++] = to_mx(value, path + "." + key, r);
        }
        return s.release();
    }
    r.fail(path + " is " + kind_of(v) + "; parameters are numbers, strings, lists of numbers or objects");
}

// "fluids": the roles of the fluid names the property backend goes before, a non-empty list of
// "refrigerant" and "secondary".
void read_backend_fluids(const Reader& r, const Json& fluids, Model* m) {
    const char* expected = "; expected a list of \"refrigerant\" and \"secondary\"";
    if (!fluids.is_array() || fluids.empty())
        r.fail(std::string("'properties' field 'fluids' is ") + kind_of(fluids) + expected);
    m->backend_for_refrigerant = m->backend_for_secondary = false;
    for (const Json& role : fluids) {
        if (role == "refrigerant") {
            m->backend_for_refrigerant = true;
        } else if (role == "secondary") {
            m->backend_for_secondary = true;
        } else {
            r.fail("'properties' field 'fluids' lists " + (role.is_string() ? in_quotes(role.get<std::string>()) : kind_of(role)) +
                   expected);
        }
    }
}

}  // namespace

const char* solver_name(SolverType type) {
    switch (type) {
        case SolverType::bdf: return "bdf";
        case SolverType::dopri5: return "dopri5";
        case SolverType::rk4: return "rk4";
        case SolverType::euler: return "euler";
    }
    return "?";
}

bool parse_solver_name(const std::string& text, SolverType* type) {
    for (SolverType t : {SolverType::bdf, SolverType::dopri5, SolverType::rk4, SolverType::euler}) {
        if (text == solver_name(t)) {
            *type = t;
            return true;
        }
    }
    return false;
}

double fixed_step_of(const SolverSettings& s) {
    if (s.fixed_step > 0.0) return s.fixed_step;
    if (s.max_step > 0.0) return s.max_step;
    return 0.01;
}

bool is_valid_block_name(const std::string& name) {
    if (name.empty()) return false;
    const char c0 = name[0];
    if (!((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z') || c0 == '_')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

bool parse_port_ref(const std::string& text, PortRef* ref) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    PortRef r;
    r.text = text;
    r.block = text.substr(0, colon);
    if (r.block.size() > limits::kNameLength || !is_valid_block_name(r.block)) return false;
    std::size_t i = colon + 1;
    auto read_int = [&](int* out) {
        const std::size_t start = i;
        long value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            if (value > 1000000000L) return false;
            ++i;
        }
        *out = static_cast<int>(value);
        return i > start;
    };
    if (!read_int(&r.port)) return false;
    if (i < text.size()) {
        if (text[i] != '[') return false;
        ++i;
        if (!read_int(&r.element)) return false;
        if (i >= text.size() || text[i] != ']') return false;
        ++i;
    }
    if (i != text.size()) return false;
    *ref = r;
    return true;
}

std::string printable(const std::string& text, std::size_t max_length) { return host::printable(text, max_length); }

std::string quoted(const std::string& text, std::size_t max_length) { return host::quoted(text, max_length); }

const char* output_mode_name(OutputMode mode) { return mode == OutputMode::stop ? "stop" : "interpolate"; }

bool parse_output_mode(const std::string& text, OutputMode* mode) {
    if (text == "interpolate") *mode = OutputMode::interpolate;
    else if (text == "stop") *mode = OutputMode::stop;
    else return false;
    return true;
}

bool is_builtin_type(const std::string& type) {
    return type == "Constant" || type == "Step" || type == "Ramp" || type == "Table" || type == "Memory" ||
           type == "Inport" || type == "Outport";
}

std::string Model::where() const { return file.string() + ": "; }

Model parse_model(const std::string& text, const fs::path& file) {
    Model m;
    m.file = file;
    m.folder = file.parent_path();
    const std::string where = m.where();
    const Reader r(where);
    const Json j = parse_json(text, file.string() + ":");
    if (!j.is_object()) r.fail("a model is a JSON object, not " + std::string(kind_of(j)));
    r.check_keys(j, {"stop_time", "solver", "output", "blocks", "connections", "description", "strict",
                     "properties"},
                 "the model");
    if (j.contains("strict")) {
        if (!j.at("strict").is_boolean()) r.fail("'strict' must be true or false");
        m.strict = j.at("strict").get<bool>();
    }

    if (!j.contains("stop_time")) r.fail("missing 'stop_time'");
    m.stop_time = r.number(j, "stop_time", "the model");
    if (!(m.stop_time > 0.0)) r.fail("'stop_time' must be positive");

    if (j.contains("solver")) {
        const Json& s = j.at("solver");
        if (!s.is_object()) r.fail("'solver' must be an object");
        r.check_keys(s, {"type", "rel_tol", "abs_tol", "max_step", "fixed_step", "switches", "event_tol", "max_steps"},
                     "'solver'");
        if (s.contains("max_steps")) {
            m.solver.max_steps = r.number(s, "max_steps", "'solver'");
            if (!(m.solver.max_steps >= 0.0)) r.fail("'solver' field 'max_steps' must not be negative");
        }
        if (s.contains("switches")) {
            const std::string switches = r.text(s, "switches", "'solver'");
            if (switches != "locate" && switches != "step_end")
                r.fail("'solver' field 'switches' is " + in_quotes(switches) + " (expected locate or step_end)");
            m.solver.locate_switches = switches == "locate";
        }
        if (s.contains("event_tol")) {
            m.solver.event_tol = r.number(s, "event_tol", "'solver'");
            if (!(m.solver.event_tol > 0.0)) r.fail("'solver' field 'event_tol' must be positive");
        }
        if (s.contains("type")) {
            const std::string type = r.text(s, "type", "'solver'");
            if (!parse_solver_name(type, &m.solver.type))
                r.fail("unknown solver " + in_quotes(type) + " (expected bdf, dopri5, rk4 or euler)");
        }
        if (s.contains("rel_tol")) m.solver.rel_tol = r.number(s, "rel_tol", "'solver'");
        if (s.contains("abs_tol")) m.solver.abs_tol = r.number(s, "abs_tol", "'solver'");
        if (s.contains("max_step")) m.solver.max_step = r.number(s, "max_step", "'solver'");
        if (s.contains("fixed_step")) m.solver.fixed_step = r.number(s, "fixed_step", "'solver'");
        if (!(m.solver.rel_tol > 0.0)) r.fail("'solver' field 'rel_tol' must be positive");
        if (!(m.solver.abs_tol > 0.0)) r.fail("'solver' field 'abs_tol' must be positive");
        if (m.solver.max_step < 0.0) r.fail("'solver' field 'max_step' must not be negative");
        if (s.contains("fixed_step") && !(m.solver.fixed_step > 0.0))
            r.fail("'solver' field 'fixed_step' must be positive");
    }

    if (j.contains("properties")) {
        const Json& p = j.at("properties");
        if (!p.is_object()) r.fail("'properties' must be an object");
        r.check_keys(p, {"backend", "fluids"}, "'properties'");
        if (p.contains("backend")) {
            m.property_backend = r.text(p, "backend", "'properties'");
            // A CoolProp backend name: "HEOS", "BICUBIC&HEOS", "TTSE&HEOS", ...
            const bool named = !m.property_backend.empty() && m.property_backend.size() <= 64 &&
                               std::all_of(m.property_backend.begin(), m.property_backend.end(), [](char c) {
                                   return std::isalnum(static_cast<unsigned char>(c)) || c == '&' || c == '_';
                               });
            if (!named)
                r.fail("'properties' field 'backend' is " + in_quotes(m.property_backend) +
                       "; expected a property backend such as \"BICUBIC&HEOS\"");
        }
        if (p.contains("fluids")) read_backend_fluids(r, p.at("fluids"), &m);
    }

    if (j.contains("output")) {
        const Json& o = j.at("output");
        if (!o.is_object()) r.fail("'output' must be an object");
        r.check_keys(o, {"interval", "file", "mode"}, "'output'");
        if (o.contains("mode")) {
            const std::string mode = r.text(o, "mode", "'output'");
            if (!parse_output_mode(mode, &m.output_mode))
                r.fail("'output' field 'mode' is " + in_quotes(mode) + " (expected interpolate or stop)");
        }
        if (o.contains("interval")) {
            m.output_interval = r.number(o, "interval", "'output'");
            if (m.output_interval < 0.0) r.fail("'output' field 'interval' must not be negative");
        }
        if (o.contains("file")) {
            const std::string f = r.text(o, "file", "'output'");
            if (f.empty()) r.fail("'output' field 'file' is empty");
            // A model may come from someone else: the results file it names stays inside its folder, so
            // that running it cannot overwrite files elsewhere.  --output places results anywhere.
            const fs::path named(f);
            const fs::path normal = named.lexically_normal();
            bool inside = !named.is_absolute() && !named.has_root_name() && !normal.empty() && *normal.begin() != "..";
            if (inside) {
                std::error_code ec1, ec2;
                const fs::path base = m.folder.empty() ? fs::path(".") : m.folder;
                const fs::path folder = fs::weakly_canonical(base, ec1);
                const fs::path target = fs::weakly_canonical(base / normal, ec2);
                const fs::path rel = target.lexically_relative(folder);
                inside = !ec1 && !ec2 && !rel.empty() && *rel.begin() != ".." && rel != ".";
            }
            if (!inside)
                r.fail("'output' field 'file' names " + in_quotes(f) +
                       ", outside the model's folder; give such a results file with --output");
            m.output_file = m.folder / normal;
        }
    }

    if (!j.contains("blocks")) r.fail("missing 'blocks'");
    const Json& blocks = j.at("blocks");
    if (!blocks.is_object()) r.fail("'blocks' must be an object mapping block names to blocks");
    std::size_t block_count = 0, plugin_count = 0;
    for (const auto& [name, def] : blocks.items())
        if (!is_comment_key(name)) {
            ++block_count;
            if (def.is_object() && def.contains("type") && def.at("type").is_string() &&
                !is_builtin_type(def.at("type").get_ref<const std::string&>()))
                ++plugin_count;
        }
    if (block_count > limits::kBlocks)
        r.fail(std::to_string(block_count) + " blocks are beyond the limit of " + std::to_string(limits::kBlocks));
    if (plugin_count > limits::kPluginBlocks)
        r.fail(std::to_string(plugin_count) + " plug-in blocks are beyond the limit of " +
               std::to_string(limits::kPluginBlocks));
    for (const auto& [name, def] : blocks.items()) {
        if (is_comment_key(name)) continue;
        if (name.size() > limits::kNameLength)
            r.fail("the block name " + in_quotes(name) + " is longer than the limit of " +
                   std::to_string(limits::kNameLength) + " characters");
        if (!is_valid_block_name(name))
            r.fail("invalid block name " + in_quotes(name) +
                   " (a letter or underscore, then letters, digits, underscores or hyphens)");
        const std::string context = "block " + in_quotes(name);
        if (!def.is_object()) r.fail(context + " must be an object, not " + kind_of(def));
        if (!def.contains("type")) r.fail(context + " has no 'type'");
        BlockDefinition b;
        b.name = name;
        b.type = r.text(def, "type", context);
        b.builtin = is_builtin_type(b.type);
        b.definition = def;
        if (!b.builtin) {
            if (b.type.size() > limits::kNameLength)
                r.fail(context + ": the block type " + in_quotes(b.type) + " is longer than the limit of " +
                       std::to_string(limits::kNameLength) + " characters");
            if (!host::Plugin::is_valid_type_name(b.type))
                r.fail(context + ": invalid block type " + in_quotes(b.type) + " (letters, digits and underscores only)");
            r.check_keys(def, {"type", "parameters"}, context + " (" + b.type + ")");
            if (def.contains("parameters") && !def.at("parameters").is_array())
                r.fail(context + ": 'parameters' must be a list (one entry per dialog parameter)");
        }
        m.blocks.push_back(std::move(b));
    }
    if (m.blocks.empty()) r.fail("the model has no blocks");

    if (j.contains("connections")) {
        const Json& list = j.at("connections");
        if (!list.is_array()) r.fail("'connections' must be a list");
        if (list.size() > limits::kConnections)
            r.fail(std::to_string(list.size()) + " connections are beyond the limit of " +
                   std::to_string(limits::kConnections));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Json& c = list[i];
            const std::string context = "connection " + std::to_string(i + 1);
            if (!c.is_object()) r.fail(context + " must be an object {\"from\": ..., \"to\": ...}");
            r.check_keys(c, {"from", "to"}, context);
            if (!c.contains("from") || !c.contains("to")) r.fail(context + " needs both 'from' and 'to'");
            ConnectionSpec cs;
            cs.index = static_cast<int>(i);
            const std::string from = r.text(c, "from", context), to = r.text(c, "to", context);
            if (!parse_port_ref(from, &cs.from))
                r.fail(context + ": " + in_quotes(from) + " is not \"block:port\" or \"block:port[element]\"");
            if (!parse_port_ref(to, &cs.to))
                r.fail(context + ": " + in_quotes(to) + " is not \"block:port\" or \"block:port[element]\"");
            m.connections.push_back(cs);
        }
    }
    if (!m.output_file.empty()) {
        const std::string conflict = results_file_conflict(m, m.output_file);
        if (!conflict.empty())
            r.fail("'output' field 'file' names " + in_quotes(j.at("output").at("file").get<std::string>()) + ", " +
                   conflict + "; the results file must be another file");
    }
    return m;
}

namespace {

// Whether two paths name one file: the same name in the same folder (whatever links lead to the
// folder), or, through links, the same existing file.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    auto entry = [](const fs::path& p) {
        std::error_code e;
        const fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
        return fs::weakly_canonical(parent, e) / p.filename();
    };
    return entry(a) == entry(b);
}

}  // namespace

std::string results_file_conflict(const Model& model, const fs::path& results) {
    if (same_file(results, model.file)) return "the model file itself";
    for (const BlockDefinition& b : model.blocks) {
        if (b.type != "Table" || !b.definition.contains("file") || !b.definition.at("file").is_string()) continue;
        const fs::path name(b.definition.at("file").get<std::string>());
        if (same_file(results, name.is_absolute() ? name : model.folder / name))
            return "the table file of block " + in_quotes(b.name);
    }
    return "";
}

bool read_limited_file(const fs::path& file, std::size_t limit, const std::string& what, std::string* text,
                       std::string* error) {
    text->clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the " + what + ": " + std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    auto too_large = [&](const std::string& size) {
        *error = "the " + what + " is " + size + " bytes, beyond the limit of " + std::to_string(limit) + " bytes";
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *error = "the " + what + " is a folder";
            return false;
        }
        if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit)
            return too_large(std::to_string(st.st_size));
    }
    // Read to the limit and no further: a file that grows, or a pipe, is refused as it passes it.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read the " + what + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (text->size() + static_cast<std::size_t>(n) > limit) {
            text->clear();
            return too_large("more than " + std::to_string(limit));
        }
        text->append(buffer, static_cast<std::size_t>(n));
    }
}

Model load_model(const fs::path& file) {
    std::string text, error;
    if (!read_limited_file(file, limits::kModelFileBytes, "model file", &text, &error))
        throw ModelError(file.string() + ": " + error);
    return parse_model(text, file);
}

std::vector<host::MxPtr> parameter_arrays(const Model& model, const BlockDefinition& block,
                                          const std::vector<int>& fluid_parameters) {
    std::vector<host::MxPtr> params;
    const Reader r(model.where() + "block " + in_quotes(block.name) + " (" + block.type + "): ");
    if (!block.definition.contains("parameters")) return params;
    const Json& list = block.definition.at("parameters");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const bool fluid = std::find(fluid_parameters.begin(), fluid_parameters.end(), static_cast<int>(i)) !=
                           fluid_parameters.end();
        // A fluid that names its own backend ("HEOS::R134a") keeps it.
        if (fluid && !model.property_backend.empty() && list[i].is_string() &&
            list[i].get_ref<const std::string&>().find("::") == std::string::npos) {
            const Json prefixed = model.property_backend + "::" + list[i].get<std::string>();
            params.emplace_back(to_mx(prefixed, "parameter " + std::to_string(i), r));
        } else {
            params.emplace_back(to_mx(list[i], "parameter " + std::to_string(i), r));
        }
    }
    return params;
}

}  // namespace refsim
