/*
 * Turns a refsim model file, or one block of an example model wrapped in Inports and Outports,
 * into an FMU archive, and returns a one-line summary of it. Both routes produce a Source, whose
 * JSON is edited to point at the shipped tables, parsed and simulated to fill the Description that
 * the XML, the documentation and the token are made from. The archive grows in memory while each
 * shipped binary is scanned for the C and C++ runtime versions it needs, so the dependency text
 * comes after the last binary. The output file is written once the archive has closed without
 * error.
 */
#include "export.hpp"

#include <elf.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "refsim/engine.hpp"
#include "refsim/event_indicators.hpp"
#include "model_description.hpp"
#include "output_file.hpp"
#include "variables.hpp"

namespace refsim::fmu {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Every file packed is read as every input is (output_file.hpp): a regular file, without blocking.
std::string read_file(const fs::path& file) { return read_input_file(file, std::size_t(1) << 30, "file"); }

// A symbol version as numbers ("2.34" -> {2, 34}).
using Version = std::vector<int>;
// Versions compare as vectors, number by number: {2, 4} is older than {2, 34}, where the texts
// "2.4" and "2.34" would sort the other way round. An empty part counts as 0.
Version version_of(const std::string& text) {
    Version v;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, '.');) v.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
    return v;
}
std::string text_of(const Version& v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ".") + std::to_string(x);
    return s;
}

// The newest GLIBC_ and GLIBCXX_ symbol versions a 64-bit ELF binary needs (its .gnu.version_r entries);
// empty when it needs none, or when the bytes are no such binary.  Every offset is checked against the size.
struct VersionNeeds {
    Version glibc, glibcxx;
};
// Walks the section headers to the version-needs section, then its list of libraries, then each
// library's list of versions. Damaged data ends the walk, and what was found up to there is
// returned.
VersionNeeds version_needs(const std::string& bytes) {
    VersionNeeds needs;
    // Written as a subtraction because offset + size could wrap around 64 bits and seem to fit.
    const auto fits = [&](std::uint64_t offset, std::uint64_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    };
    // Copies the structure out instead of casting a pointer, since an offset from the file need
    // not be aligned for it.
    const auto at = [&](auto* out, std::uint64_t offset) {
        if (!fits(offset, sizeof *out)) return false;
        std::memcpy(out, bytes.data() + offset, sizeof *out);
        return true;
    };
    Elf64_Ehdr h;
    // The entry size must equal Elf64_Shdr because the loop below finds header i at e_shoff + i *
    // sizeof sec.
    if (!at(&h, 0) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
        h.e_shentsize != sizeof(Elf64_Shdr))
        return needs;
    for (unsigned i = 0; i < h.e_shnum; ++i) {
        Elf64_Shdr sec, strings;
        if (!at(&sec, h.e_shoff + std::uint64_t(i) * sizeof sec)) return needs;
        if (sec.sh_type != SHT_GNU_verneed) continue;
        // sh_link of this section is the index of the string table that holds its version names.
        if (!at(&strings, h.e_shoff + std::uint64_t(sec.sh_link) * sizeof strings) || !fits(strings.sh_offset, strings.sh_size))
            return needs;
        // strnlen stops at the end of the table, so a name without a terminating zero does not run
        // on into the following bytes.
        const auto name = [&](std::uint32_t offset) {
            if (offset >= strings.sh_size) return std::string();
            const char* p = bytes.data() + strings.sh_offset + offset;
            return std::string(p, strnlen(p, strings.sh_size - offset));
        };
        // The links are relative: vn_aux and vn_next count from the current library entry,
        // vna_next from the current version entry.
        std::uint64_t entry = sec.sh_offset;
        for (unsigned n = 0; n < sec.sh_info; ++n) {
            Elf64_Verneed need;
            if (!at(&need, entry)) return needs;
            std::uint64_t aux_at = entry + need.vn_aux;
            for (unsigned k = 0; k < need.vn_cnt; ++k) {
                Elf64_Vernaux aux;
                if (!at(&aux, aux_at)) return needs;
                const std::string v = name(aux.vna_name);
                // The digit check leaves out names such as GLIBC_PRIVATE, which carry no number.
                // GLIBCXX_3.4.30 does not match the prefix GLIBC_, because an X stands where the
                // underscore would be.
                for (auto [prefix, newest] : {std::pair{"GLIBC_", &needs.glibc}, std::pair{"GLIBCXX_", &needs.glibcxx}})
                    if (v.rfind(prefix, 0) == 0 && v.size() > std::strlen(prefix) &&
                        std::isdigit(static_cast<unsigned char>(v[std::strlen(prefix)])))
                        *newest = std::max(*newest, version_of(v.substr(std::strlen(prefix))));
                // A zero link ends the list; following it would read the same entry again until
                // the count ran out.
                if (aux.vna_next == 0) break;
                aux_at += aux.vna_next;
            }
            if (need.vn_next == 0) break;
            entry += need.vn_next;
        }
    }
    return needs;
}

// An archive built in memory, in the order its entries are added; the texts stay alive until the archive
// is closed.  close() gives its bytes, which are written as every file refsim makes (output_file.hpp).
class Archive {
public:
    // zip_ stays null when either the buffer or the archive cannot be made, so one check below
    // covers both, with the reason in e.
    explicit Archive(const fs::path& file) : file_(file) {
        zip_error_t e;
        zip_error_init(&e);
        memory_ = zip_source_buffer_create(nullptr, 0, 0, &e);
        if (memory_ != nullptr) {
            zip_source_keep(memory_);  // kept past zip_close, to read the archive back
            zip_ = zip_open_from_source(memory_, ZIP_CREATE | ZIP_TRUNCATE, &e);
        }
        if (zip_ == nullptr) {
            const std::string why = zip_error_strerror(&e);
            zip_error_fini(&e);
            throw std::runtime_error("cannot write " + file.string() + ": " + why);
        }
        zip_error_fini(&e);
    }
    // zip_ is null after a successful close(). Otherwise the archive is discarded unwritten, and
    // then the reference taken by zip_source_keep is given back.
    ~Archive() {
        if (zip_ != nullptr) zip_discard(zip_);
        if (memory_ != nullptr) zip_source_free(memory_);
    }
    void add(const std::string& name, std::string data) {
        // The first entry under a name wins and later ones are dropped without an error, so the
        // order of the add calls matters where names can coincide.
        if (!names_.insert(name).second) return;
        buffers_.push_back(std::move(data));
        const std::string& b = buffers_.back();
        // The last argument 0 leaves the bytes in our hands: libzip does not free them, and it
        // reads them only when the archive is closed.
        zip_source_t* source = zip_source_buffer(zip_, b.data(), b.size(), 0);
        if (source == nullptr) fail(name);
        const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds, so after a failure it has
            // to be freed here.
            zip_source_free(source);
            fail(name);
        }
        // A fixed time: the same model gives the same archive.
        zip_file_set_mtime(zip_, static_cast<zip_uint64_t>(index), 315532800, 0);
        // Shared libraries get mode 755 and all other entries 644. The Unix mode sits in the upper
        // 16 bits of the external attributes, hence the shift.
        const bool executable = name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
        zip_file_set_external_attributes(zip_, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>((executable ? 0100755 : 0100644)) << 16);
    }
    void add_file(const std::string& name, const fs::path& file) { add(name, read_file(file)); }
    // Call it once, after the last add. If zip_close fails, zip_ is left set and the destructor
    // discards the archive.
    std::string close() {
        if (zip_close(zip_) != 0) {
            const std::string why = zip_strerror(zip_);
            throw std::runtime_error("cannot write " + file_.string() + ": " + why);
        }
        // zip_close has released the handle, so the destructor must not discard it. The bytes
        // remain readable through memory_, thanks to the reference kept in the constructor.
        zip_ = nullptr;
        std::string bytes;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_source_stat(memory_, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(memory_) != 0)
            throw std::runtime_error("cannot write " + file_.string() + ": " + zip_error_strerror(zip_source_error(memory_)));
        bytes.resize(static_cast<std::size_t>(st.size));
        const zip_int64_t n = zip_source_read(memory_, bytes.data(), st.size);
        zip_source_close(memory_);
        // A short read counts as a failure too; otherwise the rest of the buffer would go out as
        // zero bytes in a broken archive.
        if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
            throw std::runtime_error("cannot write " + file_.string() + ": the archive in memory could not be read back");
        return bytes;
    }

private:
    [[noreturn]] void fail(const std::string& name) {
        throw std::runtime_error("cannot add " + name + " to " + file_.string() + ": " + zip_strerror(zip_));
    }
    fs::path file_;
    zip_t* zip_ = nullptr;
    zip_source_t* memory_ = nullptr;
    // A list, because its strings do not move when more are added. In a vector, growth would move
    // short strings stored inside their objects, and the pointers libzip holds would dangle.
    std::list<std::string> buffers_;
    std::set<std::string> names_;
};

// The model as exported: its JSON, the folder its paths resolve against, a name and a description.
struct Source {
    Json json;
    fs::path folder;
    std::string name;
};

// The JSON is kept beside the checked model because the export edits it and writes it out again.
// The name is the file name without its extension: plant.json gives "plant".
Source model_source(const fs::path& file) {
    Source s;
    try {
        s.json = Json::parse(read_file(file));
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(file.string() + ": not valid JSON: " + e.what());
    }
    load_model(file);  // every check of the model loader, with its messages
    s.folder = fs::absolute(file).parent_path();
    s.name = file.stem().string();
    return s;
}

// The comparison includes the dot: for block "pump", "pump.T" becomes "T" while "pump2.T" stays
// whole.
std::string local_name(const std::string& full, const std::string& block) {
    return full.compare(0, block.size() + 1, block + ".") == 0 ? full.substr(block.size() + 1) : full;
}

// One block of an example model with an Inport per input element and an Outport per output element.
Source block_source(const ExportOptions& o) {
    // The example is read in two forms: its JSON for the folder, stop time and solver, and the
    // loaded model for the block definitions. The first block of the wanted type that is not built
    // in is taken.
    const Source example = model_source(o.example);
    const Model model = load_model(o.example);
    const BlockDefinition* block = nullptr;
    for (const BlockDefinition& b : model.blocks)
        if (!b.builtin && b.type == o.block_type) {
            block = &b;
            break;
        }
    if (block == nullptr) throw std::runtime_error(o.example.string() + " has no block of type " + o.block_type);

    // The example's inputs of that block at t = 0 become the start values.
    RunSettings settings = settings_of(model);
    // The example runs up to its initialization because a block's inputs get their values from the
    // other blocks of the diagram.
    Simulation sim(model, settings, o.plugin_folders);
    sim.initialize();
    const DiagramBlock* db = nullptr;
    for (const DiagramBlock& b : sim.diagram().blocks())
        if (b.name == block->name) db = &b;
    if (db == nullptr) throw std::runtime_error("the block " + block->name + " is not in the diagram");

    Source s;
    // The block's definition is copied unchanged, so relative paths in it must still resolve
    // against the example's folder.
    s.folder = example.folder;
    s.name = o.block_type;
    Json& j = s.json;
    j["description"] = "The " + o.block_type + " block alone, with the parameters of " + block->name + " in " +
                       o.example.filename().string() + " and its inputs there at t = 0 as start values";
    j["stop_time"] = example.json.value("stop_time", 100.0);
    if (example.json.contains("solver")) j["solver"] = example.json["solver"];
    Json output;
    output["interval"] = model.output_interval;
    j["output"] = output;
    Json blocks = Json::object();
    blocks[block->name] = block->definition;
    Json connections = Json::array();
    std::set<std::string> used = {block->name};
    // Port names become block names of the new model, so they must be valid and distinct from each
    // other and from the block itself. A name that is invalid or taken gets the prefix "port_",
    // and then underscores until it is free.
    auto port_name = [&](const std::string& full) {
        std::string n = local_name(full, block->name);
        if (!is_valid_block_name(n) || used.count(n)) n = "port_" + model_identifier_of(n);
        while (used.count(n)) n += "_";
        used.insert(n);
        return n;
    };
    // Each element gets an Inport of its own. Element 2 of input port 1 is connected as "name:0"
    // to "block:1[2]", both numbers counted from zero.
    for (std::size_t p = 0; p < db->names.inputs.size(); ++p)
        for (std::size_t e = 0; e < db->names.inputs[p].size(); ++e) {
            const std::string n = port_name(db->names.inputs[p][e]);
            blocks[n] = Json{{"type", "Inport"}, {"start", Json::array({sim.signal(db->names.inputs[p][e])})}};
            connections.push_back(
                Json{{"from", n + ":0"}, {"to", block->name + ":" + std::to_string(p) + "[" + std::to_string(e) + "]"}});
        }
    for (std::size_t p = 0; p < db->names.outputs.size(); ++p)
        for (std::size_t e = 0; e < db->names.outputs[p].size(); ++e) {
            const std::string n = port_name(db->names.outputs[p][e]);
            blocks[n] = Json{{"type", "Outport"}};
            connections.push_back(
                Json{{"from", block->name + ":" + std::to_string(p) + "[" + std::to_string(e) + "]"}, {"to", n + ":0"}});
        }
    // Comes after the loops above, which still read the start values from the simulation.
    sim.finish();
    j["blocks"] = std::move(blocks);
    j["connections"] = std::move(connections);
    return s;
}

// The property library to ship: given, or the one the blocks would open here, or one beside the plug-ins;
// in each folder its portable build (Frevalt_files/portable/, tools/build_coolprop.sh --portable) first.
fs::path property_library(const ExportOptions& o) {
    // A library given by the caller is the sole candidate, so a wrong path is an error and not a
    // reason to search elsewhere. Otherwise the working folder comes before the plug-in folders,
    // in their given order.
    std::vector<fs::path> candidates;
    if (!o.property_library.empty()) candidates.push_back(o.property_library);
    else {
        std::vector<fs::path> folders = {fs::current_path()};
        folders.insert(folders.end(), o.plugin_folders.begin(), o.plugin_folders.end());
        for (const fs::path& f : folders) {
            candidates.push_back(f / "Frevalt_files" / "portable" / "libCoolProp.so");
            candidates.push_back(f / "Frevalt_files" / "libCoolProp.so");
        }
    }
    for (const fs::path& c : candidates) {
        std::error_code ec;
        // The error code makes a missing candidate simply fail the test. canonical resolves links,
        // so a companion library is later looked for beside the real file.
        if (fs::is_regular_file(c, ec)) return fs::canonical(c);
    }
    throw std::runtime_error(o.property_library.empty()
                                 ? "cannot find the property library to ship (Frevalt_files/libCoolProp.so here or beside "
                                   "the plug-ins); run from the project root or give --property-library"
                                 : "no property library at " + o.property_library.string());
}

// Works character by character from the input, so the ampersand of an inserted entity is not
// escaped a second time. With quotes replaced as well, the result can also stand inside a
// double-quoted attribute.
std::string html(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The switch has no default, so compilers that warn about unhandled enumerators point here when a
// Kind is added. The texts are for the documentation page and are not all FMI causalities.
const char* causality_text(Kind k) {
    switch (k) {
    case Kind::input: return "input";
    case Kind::output: return "output";
    case Kind::parameter: return "parameter";
    case Kind::state: return "continuous state";
    case Kind::derivative: return "derivative";
    case Kind::indicator: return "event indicator";
    case Kind::local: return "local";
    }
    return "local";
}

// documentation/index.html: the model, how it was exported, its variables with units.
std::string documentation_page(const Description& d, const std::string& tool, const std::string& interfaces) {
    // Texts that come from the model or the caller pass through html(), since names and
    // descriptions may contain markup characters.
    std::ostringstream o;
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << html(d.model_name)
      << "</title>\n<style>body{font-family:sans-serif;max-width:60em;margin:2em auto}"
         "td,th{padding:0 .6em;text-align:left}</style></head><body>\n<h1>" << html(d.model_name) << "</h1>\n<p>"
      << html(d.description) << "</p>\n<h2>How it was exported</h2>\n<p>By " << html(tool) << " as an FMI "
      << d.fmi_version << ".0 FMU with " << html(interfaces)
      << ". The model runs on refsim's engine inside the FMU: the plug-in blocks, CoolProp and SUNDIALS are in "
         "<code>binaries/</code>, the model and its tables in <code>resources/</code>. Default experiment: "
      << d.stop_time << " s, output every " << d.step_size << " s, relative tolerance " << d.tolerance
      << ". Co-Simulation steps with the model's own solver; Model Exchange hands " << d.num_states
      << " continuous states and " << d.event_indicators.size() << " event indicators to the importer.</p>\n";
    // The list is filled for Model Exchange alone; a pure Co-Simulation FMU has no such section
    // and reports 0 indicators above.
    if (!d.event_indicators.empty()) {
        o << "<h2>Event indicators</h2>\n<ol>\n";
        for (const std::string& z : d.event_indicators) o << "<li>" << html(z) << "</li>\n";
        o << "</ol>\n";
    }
    o << "<h2>Variables</h2>\n<table>\n<tr><th>Name</th><th>Kind</th><th>Unit</th><th>Start</th></tr>\n";
    for (const Variable& v : d.variables) {
        o << "<tr><td>" << html(v.name) << "</td><td>" << causality_text(v.kind)
          << (v.integer ? std::string(", discrete ") + type_name(v, d.fmi_version) : "") << "</td><td>" << html(v.unit)
          << (v.difference ? " (difference)" : "") << "</td><td>";
        for (std::size_t i = 0; i < v.start.size(); ++i) o << (i ? " " : "") << v.start[i];
        o << "</td></tr>\n";
    }
    o << "</table>\n<h2>Licences</h2>\n<p>See <a href=\"licenses/license.txt\">licenses/license.txt</a>.</p>\n"
         "</body></html>\n";
    return o.str();
}

// documentation/licenses/license.txt, the entry point: what each file of the folder covers.
std::string licence_index(const std::vector<std::string>& files) {
    // Lists the files in the order given, so the caller sorts them first.
    std::string s =
        "This FMU carries code under the licences in this folder:\n"
        "  CoolProp.txt            CoolProp, the property library (binaries/*/Frevalt_files/)\n"
        "  CoolProp-*              the third-party code CoolProp's source release bundles and builds in\n"
        "                          (CoolProp-third-party.txt lists them)\n"
        "  SUNDIALS.txt            SUNDIALS (CVODE, ARKODE), linked into the FMU's adapter\n"
        "  FMI-headers.txt         the FMI standard's C headers the adapter is compiled against\n"
        "The adapter and the plug-in blocks are refsim's own code and carry a static copy of the GNU C++\n"
        "runtime (libstdc++: GPL version 3 with the GCC Runtime Library Exception).\n\nFiles:\n";
    for (const std::string& f : files) s += "  " + f + "\n";
    return s;
}

// The newest glibc and libstdc++ symbol versions the shipped binaries need, and one binary that needs each.
struct Requirements {
    // The baseline is also the floor: a binary needing 2.17 changes nothing, while one needing
    // 2.34 raises glibc and sets glibc_by. An empty glibc_by therefore means that no binary goes
    // beyond 2.28.
    Version glibc = {2, 28}, glibcxx;  // glibc 2.28: the baseline the portable binaries are built for
    std::string glibc_by, glibcxx_by;
    void add(const std::string& name, const std::string& bytes) {
        const VersionNeeds n = version_needs(bytes);
        // The comparison is strict, so among binaries with equal needs the one added first is
        // named.
        if (n.glibc > glibc) glibc = n.glibc, glibc_by = name;
        if (n.glibcxx > glibcxx) glibcxx = n.glibcxx, glibcxx_by = name;
    }
};

// documentation/externalDependencies.txt: what the binaries take from the importer's machine.
std::string external_dependencies(const Requirements& r) {
    // An empty glibcxx means that no scanned binary asks for a numbered GLIBCXX_ version; the text
    // then leaves libstdc++ out of the requirements and names it among the things not used.
    std::string s = "Everything the FMU's binaries need is inside binaries/ (found relative to the adapter), except the\n"
                    "system's C runtime: x86-64 Linux with glibc " + text_of(r.glibc) + " or newer (libc.so.6, libm.so.6,\n"
                    "ld-linux-x86-64.so.2) and GCC's unwinder libgcc_s.so.1";
    if (!r.glibcxx.empty()) s += ", and GCC's C++ runtime libstdc++.so.6 with\nGLIBCXX_" + text_of(r.glibcxx) + " or newer";
    s += ".\n";
    if (!r.glibc_by.empty()) s += "That glibc is what " + r.glibc_by + " needs.\n";
    if (!r.glibcxx.empty()) s += "That libstdc++ is what " + r.glibcxx_by + " needs.\n";
    return s + (r.glibcxx.empty() ? "No libstdc++, SUNDIALS" : "No SUNDIALS") + " or CoolProp of the importer's machine is used.\n";
}

}  // namespace

// Throws on failure, and up to the write near the end the output path is left alone. Warnings may
// be null; the returned text is a summary for the user.
std::string export_fmu(const ExportOptions& o, std::vector<std::string>* warnings) {
    if (o.fmi_version != 2 && o.fmi_version != 3) throw std::runtime_error("the FMI version must be 2 or 3");
    if (!o.co_simulation && !o.model_exchange) throw std::runtime_error("an FMU needs Co-Simulation or Model Exchange");
    if (o.output.extension() != ".fmu") throw std::runtime_error("the output must be a .fmu file, not " + o.output.string());
    // With a block type given, the model comes from o.example and o.model is not read.
    Source src = o.block_type.empty() ? model_source(o.model) : block_source(o);

    // Tables travel in resources/tables/, named after their blocks; results files stay behind.
    if (src.json.contains("output") && src.json["output"].is_object()) src.json["output"].erase("file");
    // Parsed before the loop below rewrites the table paths, so this model still finds its tables
    // where they are now.
    const Model model = parse_model(src.json.dump(), src.folder / "model.json");
    std::vector<std::pair<std::string, fs::path>> tables;
    // block is a reference into src.json: setting "file" changes the JSON that is shipped, while
    // tables remembers where each file really is.
    for (auto& [name, block] : src.json["blocks"].items()) {
        if (!block.is_object() || block.value("type", "") != "Table") continue;
        const fs::path file = block.value("file", "");
        const fs::path resolved = file.is_absolute() ? file : src.folder / file;
        const std::string shipped = "tables/" + model_identifier_of(name) + ".csv";
        tables.emplace_back(shipped, resolved);
        block["file"] = shipped;
    }
    // Dumped after the paths were rewritten. The same text goes into the token and into
    // resources/, so the two agree.
    const std::string model_text = src.json.dump(2) + "\n";
    // The archive may not replace a file it is made from, also through a link.
    std::vector<fs::path> sources = {o.model};
    // For a block export o.model may be empty; the loop below skips empty paths.
    for (const auto& table : tables) sources.push_back(table.second);
    for (const fs::path& input : sources)
        if (!input.empty() && same_existing_file(o.output, input))
            throw std::runtime_error("the output " + o.output.string() + " is " + input.string() +
                                     ", which the FMU is made from; choose another --output");

    RunSettings settings = settings_of(model);
    Simulation sim(model, settings, o.plugin_folders);

    Description d;
    d.fmi_version = o.fmi_version;
    d.co_simulation = o.co_simulation;
    d.model_exchange = o.model_exchange;
    d.model_name = src.name;
    // Taken from the output's file name, while model_name comes from the source. FMI requires the
    // binary to bear this identifier, so the adapter is shipped under it below.
    d.model_identifier = model_identifier_of(o.output.stem().string());
    d.description = src.json.value("description", "refsim model " + src.name);
    d.stop_time = model.stop_time;
    d.tolerance = model.solver.rel_tol * kImporterTolerance;
    d.step_size = model.output_interval;
    d.num_states = sim.num_states();
    d.time_invariant = true;
    // A single built-in Step, Ramp or Table block is enough to make the model depend on time
    // itself.
    for (const DiagramBlock& b : sim.diagram().blocks())
        if (b.builtin && (b.type == "Step" || b.type == "Ramp" || b.type == "Table")) d.time_invariant = false;
    if (o.model_exchange) {
        // Switching conditions the blocks declare, for the importer's solver to locate their crossings.
        const EventIndicators indicators(sim.diagram(), model);
        for (const EventIndicatorInfo& z : indicators.info())
            d.event_indicators.push_back(z.block + ": " + z.indicator + (z.meaning.empty() ? "" : " (" + z.meaning + ")"));
    }
    // The number of indicators is passed on, so this has to follow the block that collects them;
    // it is 0 without Model Exchange.
    d.variables = model_variables(model, sim, o.fmi_version, d.event_indicators.size());
    // The description is taken before d.token is set, so the token does not depend on itself. A
    // change in the description or the model text changes the token's input.
    Json for_token = d.to_json();
    for_token["model"] = model_text;
    d.token = token_of(for_token.dump());

    // FMI 2.0 and FMI 3.0 prescribe different folder names for the same platform.
    const std::string bin = std::string("binaries/") + (o.fmi_version == 2 ? "linux64/" : "x86_64-linux/");
    std::string archive;
    // Made after the token is set, since d must be complete here.
    const std::string xml = model_description_xml(d, o.generation_tool);
    {
        Archive a(o.output);
        a.add("modelDescription.xml", xml);
        // The binaries, and what they need of the importer's machine.
        Requirements needs;
        // The bytes are scanned before they are moved into the archive; afterwards the string no
        // longer holds them.
        auto ship = [&](const std::string& name, const fs::path& file) {
            std::string bytes = read_file(file);
            needs.add(name, bytes);
            a.add(bin + name, std::move(bytes));
        };
        ship(d.model_identifier + ".so", o.adapter);
        // Several blocks may share a plug-in file; the set ships it once and, being sorted, fixes
        // the order of the entries.
        std::set<fs::path> plugins;
        for (const DiagramBlock& b : sim.diagram().blocks())
            if (b.plugin) plugins.insert(b.plugin->file());
        for (const fs::path& p : plugins) {
            ship(p.filename().string(), p);
            // The port description beside a plug-in is optional: pump.so would have
            // pump.ports.json.
            const fs::path ports = p.parent_path() / (p.stem().string() + ".ports.json");
            std::error_code ec;
            if (fs::is_regular_file(ports, ec)) a.add_file(bin + ports.filename().string(), ports);
        }
        const fs::path coolprop = property_library(o);
        ship("Frevalt_files/libCoolProp.so", coolprop);
        // The plug-ins take this library, never one in the importer's working folder.
        a.add(bin + "Frevalt_files/self-contained",
              "The plug-ins beside this folder open its property library before any in the working folder.\n");
        // The fast front end opens CoolProp itself from beside it.
        const fs::path real = coolprop.parent_path() / "libCoolProp-real.so";
        std::error_code ec;
        // Shipped only when it exists, is not the library chosen above and differs from it in
        // content, so the same library is not packed twice. The files are compared last because
        // that reads both in full.
        if (coolprop.filename() != "libCoolProp-real.so" && fs::is_regular_file(real, ec) &&
            read_file(real) != read_file(coolprop))
            ship("Frevalt_files/libCoolProp-real.so", real);
        a.add("resources/" + d.model_file, model_text);
        a.add("resources/refsim_fmu.json", d.to_json().dump(1) + "\n");
        for (const auto& [name, file] : tables) a.add_file("resources/" + name, file);
        std::vector<std::string> licence_files;
        if (!o.licenses.empty() && fs::is_directory(o.licenses, ec))
            for (const auto& entry : fs::directory_iterator(o.licenses))
                if (entry.is_regular_file()) licence_files.push_back(entry.path().filename().string());
        // Directory iteration has no defined order; sorting keeps the archive the same from run to
        // run.
        std::sort(licence_files.begin(), licence_files.end());
        for (const std::string& f : licence_files) a.add_file("documentation/licenses/" + f, o.licenses / f);
        // If the licence folder has a license.txt of its own, that file was added first and stands
        // in place of this index.
        a.add("documentation/licenses/license.txt", licence_index(licence_files));
        const std::string interfaces = o.co_simulation && o.model_exchange ? "Co-Simulation and Model Exchange"
                                       : o.co_simulation                   ? "Co-Simulation"
                                                                           : "Model Exchange";
        a.add("documentation/index.html", documentation_page(d, o.generation_tool, interfaces));
        // Has to stay behind the last ship call, because needs is complete only then.
        a.add("documentation/externalDependencies.txt", external_dependencies(needs));
        // Warns when a binary exceeds the glibc baseline or needs libstdc++ from the machine. The
        // binary behind the glibc need is named first, the one behind libstdc++ when glibc stays
        // at the baseline.
        if (warnings != nullptr && (!needs.glibc_by.empty() || !needs.glibcxx.empty())) {
            const std::string by = !needs.glibc_by.empty() ? needs.glibc_by : needs.glibcxx_by;
            warnings->push_back(o.output.string() + " loads only on Linux with glibc " + text_of(needs.glibc) +
                                " or newer" + (needs.glibcxx.empty() ? "" : " and libstdc++ with GLIBCXX_" + text_of(needs.glibcxx)) +
                                ", as " + by + " needs; tools/build_coolprop.sh --portable builds a CoolProp for glibc 2.28");
        }
        // Nothing can be added after this; the bytes are copied out because the archive ends with
        // this scope.
        archive = a.close();
    }
    write_output_file(o.output, archive, "FMU");
    sim.finish();

    int inputs = 0, outputs = 0, parameters = 0;
    // Each comparison adds 0 or 1. States, derivatives, locals and indicators appear only in the
    // total number of variables.
    for (const Variable& v : d.variables) {
        inputs += v.kind == Kind::input;
        outputs += v.kind == Kind::output;
        parameters += v.kind == Kind::parameter;
    }
    std::ostringstream s;
    s << o.output.string() << ": FMI " << o.fmi_version << ".0 "
      << (o.co_simulation && o.model_exchange ? "Co-Simulation and Model Exchange"
                                               : (o.co_simulation ? "Co-Simulation" : "Model Exchange"))
      << ", " << inputs << " input" << (inputs == 1 ? "" : "s") << ", " << outputs << " output"
      << (outputs == 1 ? "" : "s") << ", " << parameters << " parameters, " << d.num_states << " continuous states, "
      << d.variables.size() << " variables";
    return s.str();
}

}  // namespace refsim::fmu
