// A binary with libstdc++ linked in statically carries libstdc++'s emergency pool for exceptions, taken
// from the heap when the binary is loaded and otherwise kept for the life of the process.  Plug-ins and
// the property front end are unloaded with dlclose, after which that pool would be lost memory (and a
// leak checker's report): give it back as the binary is unloaded.
namespace __gnu_cxx {
void __freeres() noexcept;
}

__attribute__((destructor)) static void refsim_release_exception_pool() { __gnu_cxx::__freeres(); }
