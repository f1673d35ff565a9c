# refsim_link_static_dependencies(target): links the engine's libraries into `target` from their static
# archives, so that it loads on a machine without them (the Python wheel's module):
#   SUNDIALS (cvode, arkode, dense solver and matrix, serial vector)   Debian's libsundials-dev .a files
#   LAPACK and BLAS (engine/dense_matrix.cpp's solvers)                 Debian's liblapack.a, libblas.a
# and, for LAPACK's Fortran, the two functions it takes from gfortran's runtime (lapack_runtime.c: GCC's
# libgfortran.a cannot go into a shared library).
# All of Debian's archives are position-independent.  The archives come before the shared libraries the
# engine names for the refsim program, and --as-needed then drops those.  Their symbols stay private
# (refsim_portable_binary's --exclude-libs): a process that loads another SUNDIALS or BLAS (NumPy's,
# SciPy's, an FMU importer's) binds neither to ours nor ours to its.
# Linux only (elsewhere the shared libraries stay).
function(refsim_link_static_dependencies target)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
  endif()
  set(archives)
  foreach(lib sundials_cvode sundials_arkode sundials_sunlinsoldense sundials_sunmatrixdense sundials_nvecserial
              lapack blas)
    find_library(REFSIM_STATIC_${lib} NAMES lib${lib}.a)
    if(NOT REFSIM_STATIC_${lib})
      message(FATAL_ERROR "lib${lib}.a not found (Debian: libsundials-dev, liblapack-dev, libblas-dev ship it)")
    endif()
    list(APPEND archives ${REFSIM_STATIC_${lib}})
  endforeach()
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lapack_runtime.c)
  target_link_libraries(${target} PRIVATE ${archives})
  target_link_options(${target} PRIVATE -Wl,--as-needed)
endfunction()
