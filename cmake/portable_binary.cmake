# refsim_portable_binary(target): a shared library that loads on any x86-64 Linux with glibc 2.28 or
# newer (the manylinux_2_28 baseline) and needs no libstdc++ of the machine:
#   - libstdc++ linked in statically, its symbols kept private (--exclude-libs); the unwinder stays the
#     system's libgcc_s.so.1 (every distribution has it; a static one would need glibc 2.35's
#     _dl_find_object);
#   - glibc functions whose default version moved past 2.28 bound to their older versions
#     (glibc_2_28.h, forced into every C and C++ source of the project by refsim_portable_sources(),
#     since a binding is made where a function is called, also in the static libraries linked in);
#   - the few glibc symbols the static libstdc++ itself takes from a newer glibc defined in the binary
#     (glibc_compat.c).
# The FMU adapter, the plug-ins it ships and the Python extension use it.  Check a result with
#   objdump -T lib.so | grep -oE 'GLIBC(XX)?_[0-9.]+' | sort -uV
set(REFSIM_PORTABLE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(refsim_portable_binary target)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    return()
  endif()
  target_sources(${target} PRIVATE ${REFSIM_PORTABLE_DIR}/glibc_compat.c)
  set_source_files_properties(${REFSIM_PORTABLE_DIR}/glibc_compat.c TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_DEFINITIONS REFSIM_GLIBC_COMPAT_SOURCE)
  target_link_options(${target} PRIVATE -static-libstdc++ -Wl,--exclude-libs,ALL)
endfunction()

# Every C and C++ source of the directory and below, from here on, binds glibc as glibc_2_28.h says.
macro(refsim_portable_sources)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    add_compile_options("SHELL:-include ${REFSIM_PORTABLE_DIR}/glibc_2_28.h")
  endif()
endmacro()
