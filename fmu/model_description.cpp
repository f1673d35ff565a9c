/*
 * Turns a Description into the text of modelDescription.xml. It first refuses texts that XML
 * cannot carry, then hands the description to one of two writers, chosen by fmi_version. Both
 * writers build the document in a string stream and share the helpers for escaping, number text,
 * units, log categories and common variable attributes. They differ in how one variable points at
 * another: the 2.0 writer uses positions in the variable list, the 3.0 writer uses value
 * references. Nothing is kept between calls except constant tables.
 */
#include "model_description.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace refsim::fmu {

namespace {

// Makes a text fit for a double-quoted attribute. A newline goes out as a character reference
// because an XML parser turns a literal one in an attribute into a space.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would
        // be negative, pass the test below 0x20 and be replaced by spaces. Remaining control
        // characters, tab included, become a space.
        default: out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
        }
    }
    return out;
}

// The code point of the UTF-8 sequence at s[i] (advancing i), or -1 when the bytes are not UTF-8.
long next_code_point(const std::string& s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // The leading bits give the number of continuation bytes: 110 means one, 1110 two, 11110
    // three. A stray continuation byte or another pattern gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the string is refused before its missing bytes are read. A
    // failure here or in the loop below advances i by one byte only, so the caller's scan always
    // moves on.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) return ++i, -1;
    // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for one, two or three
    // continuation bytes. For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
    long cp = extra == 0 ? c : c & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return ++i, -1;
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    // The smallest code point that needs each length. An overlong form is not valid UTF-8: C0 80
    // decodes to 0, which is below 0x80, and gives -1.
    static const long least[] = {0, 0x80, 0x800, 0x10000};
    i += static_cast<std::size_t>(extra) + 1;
    return cp < least[extra] ? -1 : cp;
}

// Refuses a text XML 1.0 cannot carry (U+FFFE, U+FFFF, surrogates, bytes that are not UTF-8; in a name
// also control characters), with one line naming what holds it.
void check_xml_text(const std::string& s, const std::string& what, bool name) {
    for (std::size_t i = 0; i < s.size();) {
        const long cp = next_code_point(s, i);
        // Control characters do not make a description fail, since escaped() replaces them when it
        // is written. In a name that replacement would change the identifier, so there they are
        // refused, along with tab and line breaks.
        const bool control = cp >= 0 && cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r';
        const bool legal = cp >= 0 && (cp < 0x20 || (cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
                                       (cp >= 0x10000 && cp <= 0x10FFFF));
        if (!legal || (name && (control || cp == '\t' || cp == '\n' || cp == '\r'))) {
            char code[40];
            if (cp < 0) std::snprintf(code, sizeof code, "a byte that is not UTF-8");
            else std::snprintf(code, sizeof code, "U+%04lX", cp);
            throw std::runtime_error(what + " holds " + code + ", which modelDescription.xml cannot carry; rename it");
        }
    }
}

// Units are held to the strict rule for names because they act as identifiers: a variable's unit
// attribute must match the name of a declared unit exactly.
void check_xml_texts(const Description& d) {
    check_xml_text(d.model_name, "the model name", true);
    check_xml_text(d.description, "the model's description", false);
    for (const Variable& v : d.variables) {
        check_xml_text(v.name, "the variable name '" + v.name + "'", true);
        check_xml_text(v.unit, "the unit of '" + v.name + "'", true);
        check_xml_text(v.description, "the description of '" + v.name + "'", false);
    }
}

// The shortest text that reads back as the same double ("0.32", not "0.32000000000000001").
std::string number(double x) {
    // 17 significant digits are enough to restore a finite double, so the last pass needs no
    // check. 0.1 stops at 15 digits, as %g drops trailing zeros; 0.1 + 0.2 needs all 17 and gives
    // 0.30000000000000004.
    char buf[32];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, x);
        if (std::strtod(buf, nullptr) == x) break;
    }
    return buf;
}

// SI base units of the units the blocks use ("kg/s" is kg=1 s=-1); a unit not listed is declared by name.
struct BaseUnit {
    // Exponents of the SI base units. There is no factor or offset, so a unit belongs in the table
    // only if it is coherent SI.
    int kg, m, s, K;
};
const std::map<std::string, BaseUnit>& base_units() {
    // Each row is in the order kg, m, s, K. W/(m2.K), for instance, is kg m2 s-3 divided by m2 K,
    // which leaves kg 1, s -3, K -1.
    static const std::map<std::string, BaseUnit> table = {
        {"Pa", {1, -1, -2, 0}},      {"Pa/s", {1, -1, -3, 0}}, {"J/kg", {0, 2, -2, 0}},
        {"J/(kg.s)", {0, 2, -3, 0}}, {"kg/s", {1, 0, -1, 0}},  {"K", {0, 0, 0, 1}},
        {"W", {1, 2, -3, 0}},        {"1/s", {0, 0, -1, 0}},   {"m", {0, 1, 0, 0}},
        {"s", {0, 0, 1, 0}},         {"1", {0, 0, 0, 0}},      {"W/(m2.K)", {1, 0, -3, -1}}};
    return table;
}

// The set declares a unit once however many variables use it, and gives a sorted, repeatable
// order.
void write_units(std::ostream& o, const Description& d) {
    std::set<std::string> units;
    // The 3.0 writer adds the time variable itself, outside d.variables, so its unit would
    // otherwise be used without being declared.
    if (d.fmi_version >= 3) units.insert("s");  // the independent variable
    for (const Variable& v : d.variables)
        if (!v.unit.empty()) units.insert(v.unit);
    if (units.empty()) return;
    o << "  <UnitDefinitions>\n";
    for (const std::string& u : units) {
        o << "    <Unit name=\"" << escaped(u) << "\">";
        auto it = base_units().find(u);
        if (it != base_units().end()) {
            o << "<BaseUnit";
            const BaseUnit& b = it->second;
            // A zero exponent is the schema's default and is left out. The unit "1" therefore gets
            // an empty BaseUnit, which marks it as dimensionless.
            if (b.kg) o << " kg=\"" << b.kg << "\"";
            if (b.m) o << " m=\"" << b.m << "\"";
            if (b.s) o << " s=\"" << b.s << "\"";
            if (b.K) o << " K=\"" << b.K << "\"";
            o << "/>";
        }
        o << "</Unit>\n";
    }
    o << "  </UnitDefinitions>\n";
}

// Importers choose among these names when they set debug logging, so renaming a category changes
// the interface.
void write_log_categories(std::ostream& o) {
    o << "  <LogCategories>\n"
         "    <Category name=\"logEvents\" description=\"the blocks changed their states (a mode switch); the run's summary\"/>\n"
         "    <Category name=\"logStatusWarning\" description=\"the run's notes at termination: failure sentinels, "
         "operating-envelope conditions, property-library errors\"/>\n"
         "    <Category name=\"logStatusError\" description=\"errors: a failed step, a misused call (always reported)\"/>\n"
         "  </LogCategories>\n";
}

void write_default_experiment(std::ostream& o, const Description& d) {
    o << "  <DefaultExperiment startTime=\"0\" stopTime=\"" << number(d.stop_time) << "\"";
    // A tolerance or step size of zero or less counts as not given, and its attribute is left out.
    if (d.tolerance > 0.0) o << " tolerance=\"" << number(d.tolerance) << "\"";
    if (d.step_size > 0.0) o << " stepSize=\"" << number(d.step_size) << "\"";
    o << "/>\n";
}

const char* causality(Kind k) {
    switch (k) {
    case Kind::input: return "input";
    case Kind::output: return "output";
    case Kind::parameter: return "parameter";
    default: return "local";
    }
}

// Both writers use this test for the initial unknowns. Inputs and parameters are left out because
// their values are given, not calculated.
bool is_initial_unknown(const Variable& v) {
    return v.kind == Kind::output || v.kind == Kind::state || v.kind == Kind::derivative;
}

std::string start_list(const Variable& v) {
    std::string s;
    for (double x : v.start) s += (s.empty() ? "" : " ") + number(x);
    return s;
}

std::string common_attributes(const Variable& v) {
    std::ostringstream o;
    // The parameter test comes before the integer one, so a parameter is fixed whatever its type.
    o << " name=\"" << escaped(v.name) << "\" valueReference=\"" << v.vr << "\" causality=\"" << causality(v.kind)
      << "\" variability=\"" << (v.kind == Kind::parameter ? "fixed" : v.integer ? "discrete" : "continuous") << "\"";
    if (!v.description.empty()) o << " description=\"" << escaped(v.description) << "\"";
    // An input gets no initial attribute because FMI does not allow one there. FMI also forbids a
    // start value on a calculated variable, and the writers emit start whenever v.start is filled,
    // so it must stay empty for those.
    if (v.kind == Kind::parameter) o << " initial=\"exact\"";
    else if (v.kind != Kind::input) o << " initial=\"calculated\"";
    return o.str();
}

// A unit and relativeQuantity (Float64 and Real only: the integer types have neither).
std::string unit_attributes(const Variable& v) {
    std::string s;
    if (v.integer) return s;
    if (!v.unit.empty()) s += " unit=\"" + escaped(v.unit) + "\"";
    if (v.difference) s += " relativeQuantity=\"true\"";
    return s;
}

// Index (from 1) of each variable in the FMI 2.0 list and the state variable of each state index.
std::map<int, const Variable*> state_variables(const Description& d) {
    std::map<int, const Variable*> m;
    for (const Variable& v : d.variables)
        if (v.kind == Kind::state) m[v.state] = &v;
    return m;
}

std::string fmi2(const Description& d, const std::string& tool) {
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<fmiModelDescription fmiVersion=\"2.0\" modelName=\"" << escaped(d.model_name) << "\" guid=\""
      << escaped(d.token) << "\" description=\"" << escaped(d.description) << "\" generationTool=\"" << escaped(tool)
      << "\" variableNamingConvention=\"structured\" numberOfEventIndicators=\"" << d.event_indicators.size() << "\">\n";
    const std::string caps = " canGetAndSetFMUstate=\"true\" canSerializeFMUstate=\"true\""
                             " canNotUseMemoryManagementFunctions=\"true\" providesDirectionalDerivative=\"true\"";
    if (d.model_exchange)
        o << "  <ModelExchange modelIdentifier=\"" << escaped(d.model_identifier) << "\"" << caps << "/>\n";
    if (d.co_simulation)
        o << "  <CoSimulation modelIdentifier=\"" << escaped(d.model_identifier) << "\"" << caps
          << " canHandleVariableCommunicationStepSize=\"true\"/>\n";
    // The schema fixes the order of these elements, after the interface elements and before the
    // variables.
    write_units(o, d);
    write_log_categories(o);
    write_default_experiment(o, d);

    const auto states = state_variables(d);
    std::map<std::uint32_t, int> index;  // vr -> position from 1
    // FMI 2.0 refers to variables by position, not value reference: a variable with reference 7
    // that stands second in the list is written as 2.
    for (std::size_t i = 0; i < d.variables.size(); ++i) index[d.variables[i].vr] = static_cast<int>(i + 1);
    o << "  <ModelVariables>\n";
    for (const Variable& v : d.variables) {
        o << "    <ScalarVariable" << common_attributes(v) << ">\n      <" << type_name(v, 2) << unit_attributes(v);
        // A derivative carries the index of its state in v.state, which leads to the state
        // variable and then to its position.
        if (v.kind == Kind::derivative && states.count(v.state)) o << " derivative=\"" << index[states.at(v.state)->vr] << "\"";
        if (!v.start.empty()) o << " start=\"" << number(v.start[0]) << "\"";
        o << "/>\n    </ScalarVariable>\n";
    }
    o << "  </ModelVariables>\n  <ModelStructure>\n";
    // An output free of inputs lists the state variables it depends on (possibly none).
    auto dependencies = [&](const Variable& v) {
        // A missing attribute and an empty one differ: without it the importer must assume
        // dependence on all knowns, while dependencies="" states that there is none.
        if (v.kind != Kind::output || v.depends_on_inputs) return std::string();
        std::string list;
        for (int x : v.state_dependencies)
            if (states.count(x)) list += (list.empty() ? "" : " ") + std::to_string(index[states.at(x)->vr]);
        return " dependencies=\"" + list + "\"";
    };
    // The body is collected first so that a section without entries leaves out its enclosing
    // element too.
    auto list = [&](const char* tag, auto pick) {
        std::string body;
        for (const Variable& v : d.variables)
            if (pick(v)) body += "      <Unknown index=\"" + std::to_string(index[v.vr]) + "\"" + dependencies(v) + "/>\n";
        if (!body.empty()) o << "    <" << tag << ">\n" << body << "    </" << tag << ">\n";
    };
    list("Outputs", [](const Variable& v) { return v.kind == Kind::output; });
    // Importers take the order of this list as the order of the state vector, so d.variables must
    // hold the derivatives by state index. The same holds for the 3.0 writer.
    list("Derivatives", [](const Variable& v) { return v.kind == Kind::derivative; });
    list("InitialUnknowns", is_initial_unknown);
    o << "  </ModelStructure>\n</fmiModelDescription>\n";
    return o.str();
}

std::string fmi3(const Description& d, const std::string& tool) {
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<fmiModelDescription fmiVersion=\"3.0\" modelName=\"" << escaped(d.model_name) << "\" instantiationToken=\""
      << escaped(d.token) << "\" description=\"" << escaped(d.description) << "\" generationTool=\"" << escaped(tool)
      << "\" variableNamingConvention=\"structured\">\n";
    // The attribute names differ from 2.0 in case and plural (FMUState, Derivatives), and XML is
    // case-sensitive, so the two strings cannot be shared.
    const std::string caps = " canGetAndSetFMUState=\"true\" canSerializeFMUState=\"true\""
                             " providesDirectionalDerivatives=\"true\"";
    // The blocks' update runs at completed integrator steps: the importer must report them.
    if (d.model_exchange)
        o << "  <ModelExchange modelIdentifier=\"" << escaped(d.model_identifier) << "\"" << caps
          << " needsCompletedIntegratorStep=\"true\"/>\n";
    if (d.co_simulation)
        o << "  <CoSimulation modelIdentifier=\"" << escaped(d.model_identifier) << "\"" << caps
          << " canHandleVariableCommunicationStepSize=\"true\"/>\n";
    write_units(o, d);
    write_log_categories(o);
    write_default_experiment(o, d);

    const auto states = state_variables(d);
    // Reference 0 is taken by time here, so no entry of d.variables may use it in FMI 3.0.
    o << "  <ModelVariables>\n"
         "    <Float64 name=\"time\" valueReference=\"0\" causality=\"independent\" variability=\"continuous\" unit=\"s\"/>\n";
    for (const Variable& v : d.variables) {
        const char* type = type_name(v, 3);
        o << "    <" << type << common_attributes(v) << unit_attributes(v);
        if (v.kind == Kind::derivative && states.count(v.state)) o << " derivative=\"" << states.at(v.state)->vr << "\"";
        if (!v.start.empty()) o << " start=\"" << start_list(v) << "\"";
        // An array stays one variable with a Dimension child, and its start attribute lists the
        // elements separated by spaces. A scalar closes its element at once.
        if (v.count > 1) o << ">\n      <Dimension start=\"" << v.count << "\"/>\n    </" << type << ">\n";
        else o << "/>\n";
    }
    o << "  </ModelVariables>\n  <ModelStructure>\n";
    // Separate passes over the variables keep entries of one kind together, in the order the
    // schema demands.
    for (const Variable& v : d.variables)
        if (v.kind == Kind::output) {
            o << "    <Output valueReference=\"" << v.vr << "\"";
            if (!v.depends_on_inputs) {
                std::string list;
                for (int x : v.state_dependencies)
                    if (states.count(x)) list += (list.empty() ? "" : " ") + std::to_string(states.at(x)->vr);
                o << " dependencies=\"" << list << "\"";
            }
            o << "/>\n";
        }
    for (const Variable& v : d.variables)
        if (v.kind == Kind::derivative) o << "    <ContinuousStateDerivative valueReference=\"" << v.vr << "\"/>\n";
    for (const Variable& v : d.variables)
        if (is_initial_unknown(v)) o << "    <InitialUnknown valueReference=\"" << v.vr << "\"/>\n";
    // FMI 3.0 lists event indicators as variables, where the 2.0 writer gives only their number in
    // the root element.
    for (const Variable& v : d.variables)
        if (v.kind == Kind::indicator) o << "    <EventIndicator valueReference=\"" << v.vr << "\"/>\n";
    o << "  </ModelStructure>\n</fmiModelDescription>\n";
    return o.str();
}

}  // namespace

std::string model_description_xml(const Description& d, const std::string& generation_tool) {
    // The checks throw std::runtime_error before any XML is built, so the caller gets a whole
    // document or none.
    check_xml_texts(d);
    check_xml_text(generation_tool, "the generation tool's name", false);
    return d.fmi_version >= 3 ? fmi3(d, generation_tool) : fmi2(d, generation_tool);
}

}  // namespace refsim::fmu
