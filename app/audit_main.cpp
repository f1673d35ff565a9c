// refsim-audit: the charge and energy account of the Condensers of a run (`refsim audit` starts it from
// the audit/ folder beside the program).
// A program of its own because it links the Condenser's model code, which the simulator itself never
// carries: it drives blocks only as plug-ins.
#include "audit.hpp"

int main(int argc, char** argv) { return refsim::audit::audit_main(argc, argv); }
