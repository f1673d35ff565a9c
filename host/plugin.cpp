// Loading plug-in blocks by block name, and private copies of a plug-in for further blocks of one type.

#include "plugin.hpp"

#include <dlfcn.h>
#include <stdlib.h>

#include <sstream>
#include <system_error>

#include "block_host.hpp"

namespace host {

namespace fs = std::filesystem;

std::string Plugin::file_name(const std::string& type) {
#if defined(__APPLE__)
    return type + ".dylib";
#else
    return type + ".so";
#endif
}

bool Plugin::is_valid_type_name(const std::string& type) {
    if (type.empty() || (type[0] >= '0' && type[0] <= '9')) return false;
    for (char c : type)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::shared_ptr<Plugin> Plugin::load(const std::string& type, const std::vector<fs::path>& folders,
                                     bool private_copy) {
    if (!is_valid_type_name(type))
        throw HostError("invalid block type '" + type + "' (letters, digits and underscores only)");
    const std::string name = file_name(type);
    fs::path found;
    for (const auto& folder : folders) {
        // An absolute path, so that the loader opens this very file: a bare file name would send it
        // searching the system's library folders.
        std::error_code ec;
        if (folder.empty()) continue;
        const auto candidate = fs::absolute(folder, ec) / name;
        if (ec) continue;
        if (fs::is_regular_file(candidate, ec)) {
            found = candidate;
            break;
        }
    }
    if (found.empty()) {
        std::ostringstream os;
        os << "no plug-in for block type '" << type << "' (looked for " << name << " in";
        const char* separator = " ";
        for (const auto& folder : folders) {
            if (folder.empty()) continue;
            os << separator << folder.string();
            separator = ", ";
        }
        if (*separator == ' ') os << " no folder";
        os << ")";
        throw HostError(os.str());
    }

    std::shared_ptr<Plugin> plugin(new Plugin);
    plugin->type_ = type;
    plugin->file_ = found;
    if (!private_copy) {
        plugin->open(found);
        return plugin;
    }

    // The copy stays on disk while it is loaded: the loader tells libraries apart by file identity, and a
    // removed file's identity could be handed to the next copy.
    std::string pattern = (fs::temp_directory_path() / "refsim-plugin-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw HostError("cannot make a private copy of plug-in " + found.string() + ": no temporary folder");
    plugin->copy_folder_ = pattern;
    const fs::path copy = plugin->copy_folder_ / name;
    std::error_code ec;
    fs::copy_file(found, copy, ec);
    if (ec)
        throw HostError("cannot make a private copy of plug-in " + found.string() + ": " + ec.message());
    plugin->open(copy);
    return plugin;
}

void Plugin::open(const fs::path& library) {
    loaded_file_ = library;
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw HostError("cannot load plug-in " + file_.string() + ": " + (why ? why : "unknown loader error"));
    }
    entry_ = reinterpret_cast<MexFunction>(dlsym(handle_, "mexFunction"));
    using ApiVersionFn = void (*)(unsigned int*, unsigned int*);
    auto api = reinterpret_cast<ApiVersionFn>(dlsym(handle_, "mexfilerequiredapiversion"));
    if (entry_ == nullptr || api == nullptr)
        throw HostError("plug-in " + file_.string() + " does not export mexFunction and mexfilerequiredapiversion");
    unsigned int built_by = 0, target = 0;
    api(&built_by, &target);
    if (target != kBlockHostApiVersion) {
        std::ostringstream os;
        os << "plug-in " << file_.string() << " was built for block interface version 0x" << std::hex << target
           << ", this host speaks 0x" << kBlockHostApiVersion;
        throw HostError(os.str());
    }
}

Plugin::~Plugin() {
    if (handle_ != nullptr) dlclose(handle_);
    if (!copy_folder_.empty()) {
        std::error_code ec;
        fs::remove_all(copy_folder_, ec);
    }
}

std::shared_ptr<Plugin> PluginLoader::load_for_instance(const std::string& type) {
    auto it = first_.find(type);
    if (it == first_.end()) {
        auto plugin = Plugin::load(type, folders_);
        first_.emplace(type, plugin);
        return plugin;
    }
    auto copy = Plugin::load(type, folders_, true);
    // A copy the loader took for the library already loaded would share its data after all.
    if (copy->entry() == it->second->entry())
        throw HostError("cannot give block type '" + type + "' a second, separate copy of its plug-in " +
                        it->second->file().string());
    return copy;
}

std::unique_ptr<BlockInstance> make_plugin_block(const std::shared_ptr<Plugin>& plugin, const std::string& name,
                                                 std::vector<MxPtr> params) {
    return std::make_unique<BlockInstance>(plugin->type(), name, plugin->entry(), std::move(params), plugin);
}

}  // namespace host
