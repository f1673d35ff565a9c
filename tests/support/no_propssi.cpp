// A shared library that loads fine but exports no PropsSI: the "wrong library" case of the
// property-library binding.
extern "C" __attribute__((visibility("default"))) double NotPropsSI(double x) { return x; }
