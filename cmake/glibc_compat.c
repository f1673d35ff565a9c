/* Definitions a statically linked libstdc++ would otherwise take from a glibc newer than 2.28: stat and
 * fstat (their own symbols since 2.33, before that through __xstat/__fxstat) and the single-thread flag
 * (2.32; without it the runtime takes the process as multi-threaded, which is always safe).  Hidden, so
 * that only this binary uses them. */
#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__)
#include <sys/stat.h>

extern int __xstat(int version, const char* path, struct stat* buf);
extern int __lxstat(int version, const char* path, struct stat* buf);
extern int __fxstat(int version, int fd, struct stat* buf);
__asm__(".symver __xstat,__xstat@GLIBC_2.2.5");
__asm__(".symver __lxstat,__lxstat@GLIBC_2.2.5");
__asm__(".symver __fxstat,__fxstat@GLIBC_2.2.5");

#define REFSIM_HIDDEN __attribute__((visibility("hidden")))
REFSIM_HIDDEN int stat(const char* path, struct stat* buf) { return __xstat(1, path, buf); }
REFSIM_HIDDEN int lstat(const char* path, struct stat* buf) { return __lxstat(1, path, buf); }
REFSIM_HIDDEN int fstat(int fd, struct stat* buf) { return __fxstat(1, fd, buf); }
REFSIM_HIDDEN char __libc_single_threaded = 0;
#endif
