// One owner for each SUNDIALS object: the context, serial vectors, the dense matrix and linear solver,
// and the CVODE and ARKODE solver memory.  Each handle frees its object once, in reverse order of
// creation when they are members of one integrator, also when that integrator's constructor throws.
#pragma once

#include <arkode/arkode_erkstep.h>
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <memory>
#include <type_traits>

namespace refsim::sundials {

struct FreeContext {
    void operator()(SUNContext c) const noexcept { SUNContext_Free(&c); }
};
struct FreeVector {
    void operator()(N_Vector v) const noexcept { N_VDestroy(v); }
};
struct FreeMatrix {
    void operator()(SUNMatrix m) const noexcept { SUNMatDestroy(m); }
};
struct FreeLinearSolver {
    void operator()(SUNLinearSolver s) const noexcept { SUNLinSolFree(s); }
};
struct FreeCvode {
    void operator()(void* mem) const noexcept { CVodeFree(&mem); }
};
struct FreeErkStep {
    void operator()(void* mem) const noexcept { ERKStepFree(&mem); }
};

// The SUNDIALS handle types are pointers to their structs.
using Context = std::unique_ptr<std::remove_pointer_t<SUNContext>, FreeContext>;
using Vector = std::unique_ptr<std::remove_pointer_t<N_Vector>, FreeVector>;
using Matrix = std::unique_ptr<std::remove_pointer_t<SUNMatrix>, FreeMatrix>;
using LinearSolver = std::unique_ptr<std::remove_pointer_t<SUNLinearSolver>, FreeLinearSolver>;
using CvodeMemory = std::unique_ptr<void, FreeCvode>;
using ErkStepMemory = std::unique_ptr<void, FreeErkStep>;

}  // namespace refsim::sundials
