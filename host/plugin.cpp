// Loading plug-in blocks by block name, and private copies of a plug-in for further blocks of one type.

#include "plugin.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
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

    plugin->open_private_copy();
    return plugin;
}

// The copy is written to a fresh temporary folder and removed as soon as it is loaded: a mapped file
// needs no name, and a run killed later leaves nothing behind.  The copy keeps the plug-in's file name
// (a block finds its property library beside another loaded plug-in of that name).  Folder names carry
// the process and a count of the copies made, so that the loader, which tells libraries apart by name,
// never sees a name twice; the file identity cannot repeat either while the copy is mapped.
void Plugin::open_private_copy() {
    static std::atomic<unsigned long> copies{0};
    private_copy_ = true;
    std::string pattern =
        (fs::temp_directory_path() /
         ("refsim-plugin-" + std::to_string(getpid()) + "-" + std::to_string(copies++) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw HostError("cannot make a private copy of plug-in " + file_.string() + ": no temporary folder");
    const fs::path folder = pattern;
    struct Remover {
        fs::path folder;
        ~Remover() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } remover{folder};
    const fs::path copy = folder / file_.filename();
    std::error_code ec;
    fs::copy_file(file_, copy, ec);
    if (ec) throw HostError("cannot make a private copy of plug-in " + file_.string() + ": " + ec.message());
    open(copy);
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
}

namespace {

// The plug-ins in use in the process, by block type.
struct PluginsInUse {
    std::mutex mutex;
    std::map<std::string, std::vector<std::weak_ptr<Plugin>>> by_type;
};

PluginsInUse& plugins_in_use() {
    static PluginsInUse* in_use = new PluginsInUse;  // never destroyed: plug-ins may outlive static destruction
    return *in_use;
}

}  // namespace

std::shared_ptr<Plugin> PluginLoader::load_for_instance(const std::string& type) {
    PluginsInUse& in_use = plugins_in_use();
    std::lock_guard<std::mutex> guard(in_use.mutex);
    auto& live = in_use.by_type[type];
    live.erase(std::remove_if(live.begin(), live.end(), [](const auto& p) { return p.expired(); }), live.end());
    auto plugin = Plugin::load(type, folders_, !live.empty());
    // A copy the loader took for a library already in use would share its data after all.
    for (const auto& other : live)
        if (auto o = other.lock(); o && o->entry() == plugin->entry())
            throw HostError("cannot give block type '" + type + "' a separate copy of its plug-in " +
                            o->file().string());
    live.push_back(plugin);
    return plugin;
}

std::unique_ptr<BlockInstance> make_plugin_block(const std::shared_ptr<Plugin>& plugin, const std::string& name,
                                                 std::vector<MxPtr> params) {
    return std::make_unique<BlockInstance>(plugin->type(), name, plugin->entry(), std::move(params), plugin);
}

}  // namespace host
