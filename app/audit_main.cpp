// refsim-audit: the charge and energy account of a run's blocks and of the whole model (`refsim audit`
// starts it from the audit/ folder beside the program).  It drives the blocks as plug-ins through the
// host, as the simulator does.
#include "audit.hpp"

int main(int argc, char** argv) { return refsim::audit::audit_main(argc, argv); }
