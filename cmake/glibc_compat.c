/* Definitions a statically linked libstdc++ would otherwise take from a glibc newer than
 * 2.28.  Hidden, so that only this binary uses them:
 *   stat, lstat, fstat      their own symbols since 2.33; before, __xstat, __lxstat, __fxstat
 *   __libc_single_threaded  2.32; without it the runtime takes the process as multi-threaded (safe)
 *   pthread_once, __pthread_key_create   moved into libc in 2.34; the older versions remain
 *   arc4random              2.36 (std::random_device); from getrandom (2.25)
 * and, for the static archives linked in that were compiled against the system's glibc (SUNDIALS,
 * LAPACK), forwarders to the older versions of pow and log (2.29), fstat64 (2.33) and the pthread key,
 * rwlock and mutex functions (2.34).  This file is compiled without glibc_2_28.h (it defines some of the names). */
#if defined(__x86_64__) && defined(__linux__)
#include <features.h>
#endif
#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__)
#include <pthread.h>
#include <stdint.h>
#include <sys/random.h>
#include <sys/stat.h>

#define REFSIM_HIDDEN __attribute__((visibility("hidden")))
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

extern int __xstat(int version, const char* path, struct stat* buf);
extern int __lxstat(int version, const char* path, struct stat* buf);
extern int __fxstat(int version, int fd, struct stat* buf);
__asm__(".symver __xstat,__xstat@GLIBC_2.2.5");
__asm__(".symver __lxstat,__lxstat@GLIBC_2.2.5");
__asm__(".symver __fxstat,__fxstat@GLIBC_2.2.5");
REFSIM_HIDDEN int stat(const char* path, struct stat* buf) { return __xstat(1, path, buf); }
REFSIM_HIDDEN int lstat(const char* path, struct stat* buf) { return __lxstat(1, path, buf); }
REFSIM_HIDDEN int fstat(int fd, struct stat* buf) { return __fxstat(1, fd, buf); }

REFSIM_HIDDEN char __libc_single_threaded = 0;

extern int refsim_old_pthread_once(pthread_once_t* once, void (*init)(void));
extern int refsim_old_pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
__asm__(".symver refsim_old_pthread_once,pthread_once@GLIBC_2.2.5");
__asm__(".symver refsim_old_pthread_key_create,__pthread_key_create@GLIBC_2.2.5");
REFSIM_HIDDEN int pthread_once(pthread_once_t* once, void (*init)(void)) { return refsim_old_pthread_once(once, init); }
REFSIM_HIDDEN int __pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    return refsim_old_pthread_key_create(key, destructor);
}

#include <math.h>

extern double refsim_old_pow(double x, double y);
__asm__(".symver refsim_old_pow,pow@GLIBC_2.2.5");
REFSIM_HIDDEN double pow(double x, double y) { return refsim_old_pow(x, y); }
extern double refsim_old_log(double x);
__asm__(".symver refsim_old_log,log@GLIBC_2.2.5");
REFSIM_HIDDEN double log(double x) { return refsim_old_log(x); }

/* struct stat64 is struct stat on x86-64. */
extern int __fxstat64(int version, int fd, struct stat* buf);
__asm__(".symver __fxstat64,__fxstat64@GLIBC_2.2.5");
REFSIM_HIDDEN int fstat64(int fd, struct stat* buf) { return __fxstat64(1, fd, buf); }

#define REFSIM_FORWARD(ret, name, params, args)                          \
    extern ret refsim_v1_##name params;                                 \
    __asm__(".symver refsim_v1_" #name "," #name "@GLIBC_2.2.5");      \
    REFSIM_HIDDEN ret name params { return refsim_v1_##name args; }
REFSIM_FORWARD(int, pthread_key_create, (pthread_key_t * key, void (*destructor)(void*)), (key, destructor))
REFSIM_FORWARD(int, pthread_key_delete, (pthread_key_t key), (key))
REFSIM_FORWARD(void*, pthread_getspecific, (pthread_key_t key), (key))
REFSIM_FORWARD(int, pthread_setspecific, (pthread_key_t key, const void* value), (key, value))
REFSIM_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * lock), (lock))
REFSIM_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * lock), (lock))
REFSIM_FORWARD(int, pthread_rwlock_unlock, (pthread_rwlock_t * lock), (lock))
REFSIM_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * mutex), (mutex))
#undef REFSIM_FORWARD

REFSIM_HIDDEN uint32_t arc4random(void) {
    uint32_t v = 0;
    while (getrandom(&v, sizeof v, 0) != (ssize_t)sizeof v) {
    }
    return v;
}
#endif
