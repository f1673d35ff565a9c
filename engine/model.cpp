// Reading model files: JSON syntax with line and column, the model's structure, parameter arrays.

#include "refsim/model.hpp"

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

#include "json_reader.hpp"
#include "refsim/limits.hpp"
#include "printable.hpp"
#include "plugin.hpp"

namespace refsim {

namespace fs = std::filesystem;

namespace {

namespace limits = refsim::limits;

// Turns the JSON text of a model file into a checked Model, and a block's JSON parameters into the
// arrays its plug-in receives. load_model reads the text and parse_model takes it apart section by
// section; a section that is absent leaves the defaults of Model in place. Reader::fail does not
// return, so the first error ends the reading and no half-read model gets out. The folder is set
// before the output section, which resolves its file against it, and the blocks are read before
// the results file is compared with the files the model reads. parameter_arrays works later, from
// the definitions kept in the blocks.
mxArray* to_mx(const Json& v, const std::string& path, const Reader& r) {
    if (v.is_number()) {
        const double x = v.get<double>();
        if (!std::isfinite(x)) r.fail(path + " must be finite");
        return mxCreateDoubleScalar(x);
    }
    if (v.is_string()) return mxCreateString(v.get<std::string>().c_str());
    if (v.is_array()) {
        // A list becomes a row vector, 1 by n; an empty list gives 1 by 0.
        mxArray* a = mxCreateDoubleMatrix(1, v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_number()) {
                // The array is still a bare pointer here and fail does not return, so it has to be
                // freed first.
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
        // MxPtr owns the struct while its fields are filled: when a nested value is refused, the
        // fields built so far go with it.
        host::MxPtr s(mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()));
        std::size_t f = 0;
        for (const auto& [key, value] : v.items()) {
            // This loop must skip exactly the keys the loop above skipped. f counts the fields in
            // the order of names, and one key more or less would put the later values under the
            // wrong names.
            if (is_comment_key(key)) continue;
            s->field_values[f++] = to_mx(value, path + "." + key, r);
        }
        return s.release();
    }
    r.fail(path + " is " + kind_of(v) + "; parameters are numbers, strings, lists of numbers or objects");
}

}  // namespace

// parse_solver_name compares with these names, so they are also the spelling that model files use.
const char* solver_name(SolverType type) {
    switch (type) {
        case SolverType::bdf: return "bdf";
        case SolverType::dopri5: return "dopri5";
        case SolverType::rk4: return "rk4";
        case SolverType::euler: return "euler";
    }
    return "?";
}

// A new solver needs an entry in this list as well as a case in solver_name, or its name is
// refused. On failure *type keeps its value.
bool parse_solver_name(const std::string& text, SolverType* type) {
    for (SolverType t : {SolverType::bdf, SolverType::dopri5, SolverType::rk4, SolverType::euler}) {
        if (text == solver_name(t)) {
            *type = t;
            return true;
        }
    }
    return false;
}

// A step that is not positive counts as not given: with fixed_step 0 and max_step 0.5 the result
// is 0.5, and with both 0 it is 0.01.
double fixed_step_of(const SolverSettings& s) {
    if (s.fixed_step > 0.0) return s.fixed_step;
    if (s.max_step > 0.0) return s.max_step;
    return 0.01;
}

// Plain character ranges keep the rule independent of the locale. Neither ':' nor '[' is allowed,
// so the first colon of a port reference always ends the block name. "evap-1" passes, "1evap" and
// "-evap" do not.
bool is_valid_block_name(const std::string& name) {
    if (name.empty()) return false;
    const char c0 = name[0];
    if (!((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z') || c0 == '_')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// "evap:2[0]" gives block evap, port 2, element 0; "evap:2" leaves the element at the default of
// PortRef. "evap:", "evap:2[" and "evap:2x" are refused. *ref is written on success only, so a
// caller never sees a partly filled reference.
bool parse_port_ref(const std::string& text, PortRef* ref) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    PortRef r;
    r.text = text;
    r.block = text.substr(0, colon);
    if (r.block.size() > limits::kNameLength || !is_valid_block_name(r.block)) return false;
    std::size_t i = colon + 1;
    // Reads digits from i on and moves i past them, so successive calls take successive parts of
    // the text. No digit at all is a failure, and so is a value above 1000000000, which keeps the
    // result within an int.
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
    // Anything left over, such as the x in "evap:2[0]x", makes the whole reference invalid.
    if (i != text.size()) return false;
    *ref = r;
    return true;
}

std::string printable(const std::string& text, std::size_t max_length) { return host::printable(text, max_length); }

std::string quoted(const std::string& text, std::size_t max_length) { return host::quoted(text, max_length); }

const char* output_mode_name(OutputMode mode) { return mode == OutputMode::stop ? "stop" : "interpolate"; }

// An unknown word leaves *mode as it was; the caller words the error.
bool parse_output_mode(const std::string& text, OutputMode* mode) {
    if (text == "interpolate") *mode = OutputMode::interpolate;
    else if (text == "stop") *mode = OutputMode::stop;
    else return false;
    return true;
}

// Any other type is taken for a plug-in's name, so a misspelt "gain" is not reported here but
// treated as a plug-in block. A name added to this list also escapes the plug-in limit and the key
// check in read_blocks.
bool is_builtin_type(const std::string& type) {
    return type == "Constant" || type == "Step" || type == "Ramp" || type == "Table" || type == "Memory" ||
           type == "Inport" || type == "Outport" || type == "Sum" || type == "Gain" || type == "Saturation" ||
           type == "PI";
}

// The prefix of error messages, so that each names the model file it is about.
std::string Model::where() const { return file.string() + ": "; }

namespace {

// "solver": {"type", "rel_tol", "abs_tol", "max_step", "fixed_step", "switches", "event_tol", "max_steps",
//            "algebraic_loops", "jacobian"}
void read_solver(const Json& j, const Reader& r, Model& m) {
    // A field that is absent keeps the value it has in Model.
    const Json& s = j.at("solver");
    if (!s.is_object()) r.fail("'solver' must be an object");
    r.check_keys(s, {"type", "rel_tol", "abs_tol", "max_step", "fixed_step", "switches", "event_tol", "max_steps",
                     "algebraic_loops", "jacobian"},
                 "'solver'");
    if (s.contains("max_steps")) {
        m.solver.max_steps = r.number(s, "max_steps", "'solver'");
        // Written as a negation so that a NaN is refused too; a plain max_steps < 0 would let it
        // through.
        if (!(m.solver.max_steps >= 0.0)) r.fail("'solver' field 'max_steps' must not be negative");
    }
    if (s.contains("jacobian")) {
        const std::string jacobian = r.text(s, "jacobian", "'solver'");
        if (jacobian != "coloured" && jacobian != "dense")
            r.fail("'solver' field 'jacobian' is " + in_quotes(jacobian) + " (expected coloured or dense)");
        // Just two words get this far, so one comparison decides the flag.
        m.solver.coloured_jacobian = jacobian == "coloured";
    }
    if (s.contains("switches")) {
        const std::string switches = r.text(s, "switches", "'solver'");
        if (switches != "locate" && switches != "step_end")
            r.fail("'solver' field 'switches' is " + in_quotes(switches) + " (expected locate or step_end)");
        m.solver.locate_switches = switches == "locate";
    }
    if (s.contains("algebraic_loops")) {
        const std::string loops = r.text(s, "algebraic_loops", "'solver'");
        if (loops != "refuse" && loops != "solve")
            r.fail("'solver' field 'algebraic_loops' is " + in_quotes(loops) + " (expected refuse or solve)");
        m.solver.solve_algebraic_loops = loops == "solve";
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
    // The tolerances are checked whether or not the file gives them.
    if (!(m.solver.rel_tol > 0.0)) r.fail("'solver' field 'rel_tol' must be positive");
    if (!(m.solver.abs_tol > 0.0)) r.fail("'solver' field 'abs_tol' must be positive");
    if (m.solver.max_step < 0.0) r.fail("'solver' field 'max_step' must not be negative");
    // Checked only when the field is given, because fixed_step_of reads 0 as no step given. A 0
    // written in the file is refused rather than silently replaced by max_step or 0.01.
    if (s.contains("fixed_step") && !(m.solver.fixed_step > 0.0))
        r.fail("'solver' field 'fixed_step' must be positive");
}

// "fluids": the roles of the fluid names the property backend goes before, a non-empty list of
// "refrigerant" and "secondary".
void read_backend_fluids(const Json& fluids, const Reader& r, Model& m) {
    const char* expected = "; expected a list of \"refrigerant\" and \"secondary\"";
    // An empty list is refused because clearing both flags below would leave the backend with no
    // fluid to go before.
    if (!fluids.is_array() || fluids.empty())
        r.fail(std::string("'properties' field 'fluids' is ") + kind_of(fluids) + expected);
    // The list replaces the defaults instead of adding to them: ["secondary"] alone turns the
    // refrigerant off.
    m.backend_for_refrigerant = m.backend_for_secondary = false;
    for (const Json& role : fluids) {
        // An entry that is not a string equals neither word and ends in the error branch, where
        // its kind is named instead of its text.
        if (role == "refrigerant") {
            m.backend_for_refrigerant = true;
        } else if (role == "secondary") {
            m.backend_for_secondary = true;
        } else {
            r.fail("'properties' field 'fluids' lists " +
                   (role.is_string() ? in_quotes(role.get<std::string>()) : std::string(kind_of(role))) + expected);
        }
    }
}

// "properties": {"backend", "fluids"}
void read_properties(const Json& j, const Reader& r, Model& m) {
    const Json& p = j.at("properties");
    if (!p.is_object()) r.fail("'properties' must be an object");
    r.check_keys(p, {"backend", "fluids"}, "'properties'");
    if (p.contains("backend")) {
        m.property_backend = r.text(p, "backend", "'properties'");
        // A CoolProp backend name: "HEOS", "BICUBIC&HEOS", "TTSE&HEOS", ...
        const bool named = !m.property_backend.empty() && m.property_backend.size() <= 64 &&
                           std::all_of(m.property_backend.begin(), m.property_backend.end(), [](char c) {
                               // The cast is needed because isalnum is undefined for negative char
                               // values. A colon is not allowed: parameter_arrays puts "::"
                               // between backend and fluid, and a colon in the backend would blur
                               // that border.
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '&' || c == '_';
                           });
        if (!named)
            r.fail("'properties' field 'backend' is " + in_quotes(m.property_backend) +
                   "; expected a property backend such as \"BICUBIC&HEOS\"");
    }
    if (p.contains("fluids")) read_backend_fluids(p.at("fluids"), r, m);
}

// "output": {"interval", "file", "mode"}
void read_output(const Json& j, const Reader& r, Model& m) {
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
        // Works on the text alone: "runs/../out.csv" becomes "out.csv", while "../out.csv" keeps
        // its leading ".." and is refused by the next test.
        const fs::path normal = named.lexically_normal();
        bool inside = !named.is_absolute() && !named.has_root_name() && !normal.empty() && *normal.begin() != "..";
        if (inside) {
            std::error_code ec1, ec2;
            // A model file given without a folder has an empty parent path, which stands for the
            // current folder.
            const fs::path base = m.folder.empty() ? fs::path(".") : m.folder;
            const fs::path folder = fs::weakly_canonical(base, ec1);
            // The second test follows links, which the text cannot show. If runs inside the
            // model's folder links to /data, "runs/out.csv" resolves to /data/out.csv, and its
            // path relative to the folder starts with "..". weakly_canonical accepts a file that
            // does not exist yet, the usual case for results.
            const fs::path target = fs::weakly_canonical(base / normal, ec2);
            const fs::path rel = target.lexically_relative(folder);
            // A relative path of "." is the folder itself, which cannot be a results file.
            inside = !ec1 && !ec2 && !rel.empty() && *rel.begin() != ".." && rel != ".";
        }
        if (!inside)
            r.fail("'output' field 'file' names " + in_quotes(f) +
                   ", outside the model's folder; give such a results file with --output");
        // The normalised path is stored, not the resolved one, so messages keep the folder as the
        // user gave it.
        m.output_file = m.folder / normal;
    }
}

// "blocks": {name: {"type", ...}}, in file order.
void read_blocks(const Json& j, const Reader& r, Model& m) {
    if (!j.contains("blocks")) r.fail("missing 'blocks'");
    const Json& blocks = j.at("blocks");
    if (!blocks.is_object()) r.fail("'blocks' must be an object mapping block names to blocks");
    // Both limits are tested before any definition is copied, so an oversized file is refused
    // early. A malformed definition counts as a block but not as a plug-in; the loop below reports
    // it by name.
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
        // The whole JSON definition stays with the block: results_file_conflict takes a Table's
        // file from it, and parameter_arrays the parameters.
        b.definition = def;
        // Only plug-in blocks have a fixed set of keys here, "type" and "parameters". Built-in
        // blocks carry fields of their own, which pass through unchecked at this stage.
        if (!b.builtin) {
            if (b.type.size() > limits::kNameLength)
                r.fail(context + ": the block type " + in_quotes(b.type) + " is longer than the limit of " +
                       std::to_string(limits::kNameLength) + " characters");
            if (!host::Plugin::is_valid_type_name(b.type))
                r.fail(context + ": invalid block type " + in_quotes(b.type) + " (letters, digits and underscores only)");
            r.check_keys(def, {"type", "parameters"}, context + " (" + b.type + ")");
            // parameter_arrays relies on this check and goes through the entries without testing
            // the type again.
            if (def.contains("parameters") && !def.at("parameters").is_array())
                r.fail(context + ": 'parameters' must be a list (one entry per dialog parameter)");
        }
        m.blocks.push_back(std::move(b));
    }
    // Tested on the result, so a 'blocks' object that holds nothing but comment keys is refused as
    // well.
    if (m.blocks.empty()) r.fail("the model has no blocks");
}

// "connections": [{"from": "block:port[element]", "to": ...}]
void read_connections(const Json& j, const Reader& r, Model& m) {
    // Just the form of the references is checked, not whether the blocks and ports exist.
    const Json& list = j.at("connections");
    if (!list.is_array()) r.fail("'connections' must be a list");
    if (list.size() > limits::kConnections)
        r.fail(std::to_string(list.size()) + " connections are beyond the limit of " +
               std::to_string(limits::kConnections));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& c = list[i];
        // Messages count from 1 and index from 0: the first entry is "connection 1" with index 0.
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

}  // namespace

// The file does not have to exist for the parsing itself: its path serves for messages, for the
// folder that relative names start from and for the comparison with the results file.
Model parse_model(const std::string& text, const fs::path& file) {
    Model m;
    m.file = file;
    m.folder = file.parent_path();
    const std::string where = m.where();
    const Reader r(where);
    // Syntax errors get the bare "file:" prefix so that line and column can follow it; errors of
    // structure use where().
    const Json j = parse_json(text, file.string() + ":");
    if (!j.is_object()) r.fail("a model is a JSON object, not " + std::string(kind_of(j)));
    // Unknown keys are refused at the top level too, so a misspelt section is an error and not a
    // silent default.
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

    if (j.contains("solver")) read_solver(j, r, m);
    if (j.contains("properties")) read_properties(j, r, m);
    if (j.contains("output")) read_output(j, r, m);

    read_blocks(j, r, m);

    if (j.contains("connections")) read_connections(j, r, m);
    // This has to wait until read_blocks is done, because the files of Table blocks count as
    // conflicts. output_file is set by read_output alone, so the lookups of "output" and "file"
    // below find their entries.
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
    // equivalent sees through links but needs existing files. An error, as for results not written
    // yet, falls through to the comparison of names.
    if (fs::equivalent(a, b, ec) && !ec) return true;
    auto entry = [](const fs::path& p) {
        std::error_code e;
        const fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
        // The folder is resolved and the last name kept as it is: "runs/../m.json" and "m.json"
        // compare equal when runs is a real folder beside the file.
        return fs::weakly_canonical(parent, e) / p.filename();
    };
    return entry(a) == entry(b);
}

}  // namespace

// Returns what the results would overwrite, worded to fit into an error message, or an empty
// string when there is no conflict.
std::string results_file_conflict(const Model& model, const fs::path& results) {
    if (same_file(results, model.file)) return "the model file itself";
    for (const BlockDefinition& b : model.blocks) {
        // A Table without a file, or with one that is not a string, is passed over: this function
        // looks for conflicts and does not judge definitions.
        if (b.type != "Table" || !b.definition.contains("file") || !b.definition.at("file").is_string()) continue;
        const fs::path name(b.definition.at("file").get<std::string>());
        if (same_file(results, name.is_absolute() ? name : model.folder / name))
            return "the table file of block " + in_quotes(b.name);
    }
    return "";
}

// The size limit applies while reading, before any parsing. A file that cannot be read becomes a
// ModelError with the path in front.
Model load_model(const fs::path& file) {
    std::string text, error;
    if (!read_limited_file(file, limits::kModelFileBytes, "model file", &text, &error))
        throw ModelError(file.string() + ": " + error);
    return parse_model(text, file);
}

// Entry i of the result belongs to dialog parameter i, counted from 0 as in fluid_parameters. A
// block without 'parameters' gets an empty list. Each MxPtr owns its array, so a refused parameter
// releases the earlier ones.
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
            // With the backend "BICUBIC&HEOS" the fluid "R134a" is passed as
            // "BICUBIC&HEOS::R134a". The definition in the model keeps the short name.
            const Json prefixed = model.property_backend + "::" + list[i].get<std::string>();
            params.emplace_back(to_mx(prefixed, "parameter " + std::to_string(i), r));
        } else {
            params.emplace_back(to_mx(list[i], "parameter " + std::to_string(i), r));
        }
    }
    return params;
}

}  // namespace refsim
