// Loading plug-in blocks by block name.

#include "plugin.hpp"

#include <dlfcn.h>

#include <sstream>

#include "block_host.hpp"

namespace host {

std::string Plugin::file_name(const std::string& type) {
#if defined(__APPLE__)
    return type + ".dylib";
#else
    return type + ".so";
#endif
}

std::shared_ptr<Plugin> Plugin::load(const std::string& type, const std::vector<std::filesystem::path>& folders) {
    const std::string name = file_name(type);
    std::filesystem::path found;
    for (const auto& folder : folders) {
        std::error_code ec;
        const auto candidate = folder / name;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            found = candidate;
            break;
        }
    }
    if (found.empty()) {
        std::ostringstream os;
        os << "no plug-in for block type '" << type << "' (looked for " << name << " in";
        if (folders.empty()) os << " no folder";
        for (std::size_t i = 0; i < folders.size(); ++i) os << (i ? ", " : " ") << folders[i].string();
        os << ")";
        throw HostError(os.str());
    }

    std::shared_ptr<Plugin> plugin(new Plugin);
    plugin->type_ = type;
    plugin->file_ = found;
    plugin->handle_ = dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin->handle_ == nullptr) {
        const char* why = dlerror();
        throw HostError("cannot load plug-in " + found.string() + ": " + (why ? why : "unknown loader error"));
    }
    plugin->entry_ = reinterpret_cast<MexFunction>(dlsym(plugin->handle_, "mexFunction"));
    using ApiVersionFn = void (*)(unsigned int*, unsigned int*);
    auto api = reinterpret_cast<ApiVersionFn>(dlsym(plugin->handle_, "mexfilerequiredapiversion"));
    if (plugin->entry_ == nullptr || api == nullptr)
        throw HostError("plug-in " + found.string() + " does not export mexFunction and mexfilerequiredapiversion");
    unsigned int built_by = 0, target = 0;
    api(&built_by, &target);
    if (target != kBlockHostApiVersion) {
        std::ostringstream os;
        os << "plug-in " << found.string() << " was built for block interface version 0x" << std::hex << target
           << ", this host speaks 0x" << kBlockHostApiVersion;
        throw HostError(os.str());
    }
    return plugin;
}

Plugin::~Plugin() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::unique_ptr<BlockInstance> make_plugin_block(const std::shared_ptr<Plugin>& plugin, const std::string& name,
                                                 std::vector<MxPtr> params) {
    return std::make_unique<BlockInstance>(plugin->type(), name, plugin->entry(), std::move(params), plugin);
}

}  // namespace host
