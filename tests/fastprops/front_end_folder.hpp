// A scratch working folder laid out the way the fast property front end is installed:
//   Frevalt_files/libCoolProp.so       a private copy of the front end (a fresh module: it looks for the
//                                      real CoolProp again)
//   Frevalt_files/libCoolProp-real.so  a link to CoolProp itself (left out on request)
// The constructor makes the folder the working folder and opens the front end by the relative path the
// blocks use; the destructor closes it, restores the working folder and removes the folder.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "property_folder.hpp"

namespace fastprops_test {

using PropsSIFn = double (*)(const char*, const char*, double, const char*, double, const char*);
using ErrorStringFn = long (*)(const char*, char*, int);

// CoolProp itself: the library installed beside the front end when the front end is switched on, else
// the one the blocks open.
inline std::string real_coolprop_path() {
    const std::filesystem::path installed(REFSIM_REAL_COOLPROP);
    const std::filesystem::path beside = installed.parent_path() / "libCoolProp-real.so";
    return std::filesystem::exists(beside) ? beside.string() : installed.string();
}

// An opened property library: PropsSI and the error string.
struct PropertyLibrary {
    void* handle = nullptr;
    PropsSIFn props = nullptr;
    ErrorStringFn errstring_fn = nullptr;

    explicit PropertyLibrary(const std::string& path) {
        handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error("cannot open " + path + ": " + dlerror());
        props = reinterpret_cast<PropsSIFn>(dlsym(handle, "PropsSI"));
        errstring_fn = reinterpret_cast<ErrorStringFn>(dlsym(handle, "get_global_param_string"));
        if (props == nullptr || errstring_fn == nullptr) throw std::runtime_error(path + " lacks PropsSI");
    }
    ~PropertyLibrary() {
        if (handle != nullptr) dlclose(handle);
    }
    PropertyLibrary(const PropertyLibrary&) = delete;
    PropertyLibrary& operator=(const PropertyLibrary&) = delete;

    // Reads (and so clears) the error string.
    std::string errstring() const {
        char buffer[8192] = "";
        return errstring_fn("errstring", buffer, sizeof buffer) == 1 ? std::string(buffer) : "<unreadable>";
    }
};

class FrontEndFolder {
public:
    struct Layout {
        bool real_beside = true;     // put libCoolProp-real.so next to the front end
        const char* backend_variable = "";  // value of REFSIM_COOLPROP_BACKEND_LIBRARY while loading ("" = unset)
        const char* reuse_variable = "";    // value of REFSIM_FAST_PROPERTIES_REUSE while loading ("" = unset)
        const char* flash_variable = "";    // value of REFSIM_FAST_FLASH while loading ("" = unset)
    };

    explicit FrontEndFolder(const Layout& layout) : folder_("") {
        namespace fs = std::filesystem;
        const fs::path files = folder_.path() / "Frevalt_files";
        fs::copy_file(REFSIM_FAST_PROPERTIES_LIBRARY, files / PropertyFolder::library_name());
        if (layout.real_beside) fs::create_symlink(fs::absolute(real_coolprop_path()), files / "libCoolProp-real.so");
        if (*layout.backend_variable == '\0')
            unsetenv("REFSIM_COOLPROP_BACKEND_LIBRARY");
        else
            setenv("REFSIM_COOLPROP_BACKEND_LIBRARY", layout.backend_variable, 1);
        if (*layout.reuse_variable == '\0')
            unsetenv("REFSIM_FAST_PROPERTIES_REUSE");
        else
            setenv("REFSIM_FAST_PROPERTIES_REUSE", layout.reuse_variable, 1);
        if (*layout.flash_variable == '\0')
            unsetenv("REFSIM_FAST_FLASH");
        else
            setenv("REFSIM_FAST_FLASH", layout.flash_variable, 1);
        library_ = std::make_unique<PropertyLibrary>(std::string("Frevalt_files/") + PropertyFolder::library_name());
        unsetenv("REFSIM_COOLPROP_BACKEND_LIBRARY");
        unsetenv("REFSIM_FAST_PROPERTIES_REUSE");
        unsetenv("REFSIM_FAST_FLASH");
    }
    FrontEndFolder() : FrontEndFolder(Layout{}) {}

    const PropertyLibrary& library() const { return *library_; }
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    PropertyFolder folder_;
    std::unique_ptr<PropertyLibrary> library_;
};

}  // namespace fastprops_test
