/* Forced into every source of a portable binary (cmake/portable_binary.cmake): the glibc functions whose
 * default symbol version moved past 2.28 are bound to their older versions, which every glibc from 2.2.5
 * (x86-64) on still provides.  dlopen and friends moved into libc in 2.34; pow, exp, log and their float
 * forms got versions without the old error-handling wrapper in 2.29 (the same computation). */
#if defined(__x86_64__) && defined(__linux__)
#include <features.h> /* defines __GLIBC__ */
#endif
#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__) && !defined(REFSIM_GLIBC_COMPAT_SOURCE)
__asm__(".symver dlopen,dlopen@GLIBC_2.2.5");
__asm__(".symver dlsym,dlsym@GLIBC_2.2.5");
__asm__(".symver dlclose,dlclose@GLIBC_2.2.5");
__asm__(".symver dlerror,dlerror@GLIBC_2.2.5");
__asm__(".symver dladdr,dladdr@GLIBC_2.2.5");
__asm__(".symver pow,pow@GLIBC_2.2.5");
__asm__(".symver exp,exp@GLIBC_2.2.5");
__asm__(".symver log,log@GLIBC_2.2.5");
__asm__(".symver exp2,exp2@GLIBC_2.2.5");
__asm__(".symver log2,log2@GLIBC_2.2.5");
__asm__(".symver powf,powf@GLIBC_2.2.5");
__asm__(".symver expf,expf@GLIBC_2.2.5");
__asm__(".symver logf,logf@GLIBC_2.2.5");
#endif
