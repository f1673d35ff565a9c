# refsim_portable_binary(target): a shared library that loads on any x86-64 Linux with glibc 2.28 or
# newer (the manylinux_2_28 baseline) and needs no libstdc++ of the machine:
#   - libstdc++ linked in statically, its symbols kept private (--exclude-libs); the unwinder stays the
#     system's libgcc_s.so.1 (every distribution has it; a static one would need glibc 2.35's
#     _dl_find_object);
#   - glibc functions whose default version moved past 2.28 bound to their older versions
#     (glibc_2_28.h, forced into every C and C++ source of the project by refsim_portable_sources(),
#     since a binding is made where a function is called, also in the static libraries linked in);
#   - the few glibc symbols the static libstdc++ itself takes from a newer glibc defined in the binary
#     (glibc_compat.c);
#   - the static libstdc++'s emergency exception pool given back when the binary is unloaded
#     (static_libstdcxx_pool.cpp).
# The FMU adapter, the plug-ins it ships and the Python extension use it.  Check a result with
#   objdump -T lib.so | grep -oE 'GLIBC(XX)?_[0-9.]+' | sort -uV
set(REFSIM_PORTABLE_DIR ${CMAKE_CURRENT_LIST_DIR})
# Sanitizer builds (asan, fuzz) are for testing, not for shipping: their binaries need the compiler's
# sanitizer runtimes anyway, and those expect the system's libstdc++ and glibc's current symbols.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR CMAKE_C_FLAGS MATCHES "-fsanitize")
  set(REFSIM_PORTABLE_BUILD OFF)
else()
  set(REFSIM_PORTABLE_BUILD ON)
endif()
function(refsim_portable_binary target)
  if(NOT REFSIM_PORTABLE_BUILD OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    return()
  endif()
  target_sources(${target} PRIVATE ${REFSIM_PORTABLE_DIR}/glibc_compat.c ${REFSIM_PORTABLE_DIR}/static_libstdcxx_pool.cpp)
  set_source_files_properties(${REFSIM_PORTABLE_DIR}/glibc_compat.c TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_DEFINITIONS REFSIM_GLIBC_COMPAT_SOURCE)
  target_link_options(${target} PRIVATE -static-libstdc++ -Wl,--exclude-libs,ALL)
endfunction()

# Every C and C++ source of the directory and below, from here on, binds glibc as glibc_2_28.h says.
macro(refsim_portable_sources)
  if(REFSIM_PORTABLE_BUILD AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    add_compile_options("SHELL:-include ${REFSIM_PORTABLE_DIR}/glibc_2_28.h")
  endif()
endmacro()
