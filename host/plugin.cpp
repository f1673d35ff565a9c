// Loading plug-in blocks by block name, and private copies of a plug-in for further blocks of one type.

#include "plugin.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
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

// The copy is made in memory (memfd_create) and loaded through /proc/self/fd/N: it has no name in any
// folder, so a run killed at any moment, even by SIGKILL, leaves nothing behind.  The in-memory file is
// named after the plug-in's file (its /proc link reads "/memfd:Condenser.so"), so that a block loaded
// from it finds its property library beside the other loaded plug-in of that name.  The descriptor stays
// open while the copy is loaded: the loader tells libraries apart by name, and no two open descriptors
// share a number.
void Plugin::open_private_copy() {
    private_copy_ = true;
    const auto fail = [this](const std::string& why) {
        throw HostError("cannot make a private copy of plug-in " + file_.string() + ": " + why);
    };
    const int source = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) fail(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{source};
    copy_fd_ = memfd_create(file_.filename().c_str(), MFD_CLOEXEC);
    if (copy_fd_ < 0) fail(std::string("no in-memory file: ") + std::strerror(errno));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(std::strerror(errno));
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(copy_fd_, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) fail(std::strerror(errno));
            done += w;
        }
    }
    open("/proc/self/fd/" + std::to_string(copy_fd_));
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
    if (copy_fd_ >= 0) ::close(copy_fd_);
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
