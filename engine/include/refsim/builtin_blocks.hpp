// Blocks built into the engine: sources of boundary conditions, a one-step delay, the model's external
// ports and control blocks.
//
//   Constant  {"value": v}                          output v
//   Step      {"before": a, "after": b, "time": T}  a before T, b from T on
//   Ramp      {"start_time": T, "slope": s, "initial": y0}
//                                                   y0 before T, y0 + s (t - T) from T on (T defaults to 0,
//                                                   y0 to 0)
//   Table     {"file": "inlet.csv"}                 linear interpolation in a CSV table (a time column, then
//                                                   one column per output element; an optional header
//                                                   line; '#' starts a comment line), held at the first
//                                                   and last rows outside their times.  Two rows with the
//                                                   same time make a jump.
//   Memory    {"initial": v}                        v at the first step, afterwards its input at the
//                                                   previous major step; its input has no direct
//                                                   feedthrough, so a Memory breaks an algebraic loop.
//   Inport    {"width": n, "start": v}              a model input, set from outside between steps
//                                                   (Simulation::set_input); v until then (width
//                                                   defaults to that of start, start to 0)
//   Outport   {"width": n}                          a model output: its input, passed through (width
//                                                   defaults to 1)
//   Sum       {"signs": "+-", "width": n}           one input port per sign; output the signed sum
//   Gain      {"gain": k}                           output k times input port 0
//   Saturation {"lower": a, "upper": b}             input port 0 held inside [a, b]
//   PI        {"gain": K, "integral_time": Ti, "setpoint": r, "lower": a, "upper": b,
//              "tracking_time": Tt, "initial": x0}  a PI controller on the error r - y (y: input port 0;
//                                                   without "setpoint", r is input port 1) with output
//                                                   limits and anti-windup by back-calculation; its
//                                                   integral part is a continuous state starting at x0
//                                                   (control_laws.hpp).  Tt defaults to Ti, x0 to 0, the
//                                                   limits to none.
//
// Values are numbers or lists of numbers; the widths of a block's values must agree, except that a
// single number stands for every element ("width" sets it where no value does).  Each block has one
// output port 0 of that width; the control blocks work element by element and every input port has
// the output's width.
//
// The built-in blocks run through the same block record and callbacks as the plug-ins.  Jumps (Step
// times, repeated Table times) and kinks (Table rows, Ramp start) are breakpoints at which the solver
// stops and restarts.  Between two major steps the blocks give the value of the interval they belong to:
// at a stage at the very end of an interval that ends at a jump they give the value before the jump.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "block_instance.hpp"
#include "refsim/model.hpp"

namespace refsim {

// What the time-dependent built-in blocks need to know of the solver's progress.
struct SimClock {
    bool major_step = true;   // the current call belongs to a major step
    double major_time = 0.0;  // time of the latest major step
};

struct BuiltinBlock {
    std::unique_ptr<host::BlockInstance> instance;
    std::vector<double> breakpoints;  // times at which the output jumps or bends, ascending
    std::vector<double> start;        // an Inport's start value
};

// Creates a built-in block; throws ModelError (naming the model file and block) on bad fields or a bad
// table file.  *table_numbers counts the numbers read from the tables of the model so far; a Table block
// adds its own and is refused when the count passes the limit.
BuiltinBlock make_builtin_block(const Model& model, const BlockDefinition& block_def, const SimClock* clock,
                                std::size_t* table_numbers);

}  // namespace refsim
