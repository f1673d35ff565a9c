// The property library binding: CoolProp's PropsSI, opened at run time.
//
// Every thermophysical property comes from PropsSI(output, "P", pressure, input2, value2, fluid).  A
// block does not link against the library: it opens Frevalt_files/libCoolProp.so (.dylib on macOS),
// relative to the working folder, with RTLD_LAZY | RTLD_LOCAL, and resolves "PropsSI" by name.  Opening
// reports a failure (missing file, missing symbol) with the loader's own message, so that a block can
// stop the run cleanly instead of calling through a null pointer.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>

typedef double (*PropsSI_t)(const char* output, const char* name1, double prop1, const char* name2,
                            double prop2, const char* fluid);

#if defined(__APPLE__)
inline constexpr const char* kPropertyLibraryPath = "Frevalt_files/libCoolProp.dylib";
#else
inline constexpr const char* kPropertyLibraryPath = "Frevalt_files/libCoolProp.so";
#endif
// Symbols bound on first use and kept out of the global namespace.  The numeric value is the
// platform's (5 on macOS, where RTLD_LOCAL is 4; 1 on Linux, where RTLD_LOCAL is 0 and 4 means
// RTLD_NOLOAD): always use the names, never a literal.
inline constexpr int kPropertyLibraryOpenMode = RTLD_LAZY | RTLD_LOCAL;
inline constexpr const char* kPropertyFunctionName = "PropsSI";

// Opens the library and resolves PropsSI into *lib_handle and *CPPtr.  On failure writes a message
// naming the path and the loader's reason into message and returns false; *CPPtr is then null.
inline bool open_property_library(void** lib_handle, PropsSI_t* CPPtr, char* message, std::size_t message_size) {
    *lib_handle = dlopen(kPropertyLibraryPath, kPropertyLibraryOpenMode);
    if (*lib_handle == nullptr) {
        *CPPtr = nullptr;
        const char* why = dlerror();
        std::snprintf(message, message_size, "cannot open the property library '%s': %s", kPropertyLibraryPath,
                      why ? why : "unknown loader error");
        return false;
    }
    dlerror();
    void* sym = dlsym(*lib_handle, kPropertyFunctionName);
    if (sym == nullptr) {
        *CPPtr = nullptr;
        const char* why = dlerror();
        std::snprintf(message, message_size, "the property library '%s' has no function '%s': %s",
                      kPropertyLibraryPath, kPropertyFunctionName, why ? why : "symbol not found");
        return false;
    }
    *CPPtr = reinterpret_cast<PropsSI_t>(sym);
    return true;
}

// Closes the library; the status is not examined and neither variable is cleared.
inline void close_property_library(void* lib_handle) {
    if (lib_handle != nullptr) dlclose(lib_handle);
}
