/* What the reference LAPACK and BLAS archives linked into a binary (cmake/static_dependencies.cmake) take
 * from gfortran's runtime, defined here, hidden: GCC's libgfortran.a cannot go into a shared library (its
 * thread-local unit state uses the local-exec TLS model), and only these two are needed:
 *   _gfortran_concat_string  Fortran's A // B (dgesvd and dgelsd build ILAENV's option string so), with
 *                            gfortran's semantics: the result cut or blank-padded to the destination;
 *   xerbla_                  LAPACK's and BLAS's report of an argument out of range.  The reference one
 *                            prints and STOPs, ending the process (a Python session); here the routine
 *                            just returns, with LAPACK's INFO < 0, which the callers take for a failure
 *                            (engine/dense_matrix.cpp).  The engine never passes such arguments. */
#include <stddef.h>
#include <string.h>

#define REFSIM_HIDDEN __attribute__((visibility("hidden")))

REFSIM_HIDDEN void _gfortran_concat_string(size_t destlen, char* dest, size_t len1, const char* s1, size_t len2,
                                           const char* s2) {
    if (len1 >= destlen) {
        memcpy(dest, s1, destlen);
        return;
    }
    memcpy(dest, s1, len1);
    dest += len1;
    destlen -= len1;
    if (len2 >= destlen) {
        memcpy(dest, s2, destlen);
        return;
    }
    memcpy(dest, s2, len2);
    memset(dest + len2, ' ', destlen - len2);
}

REFSIM_HIDDEN void xerbla_(const char* name, const int* info, size_t name_length) {
    (void)name;
    (void)info;
    (void)name_length;
}
