// A model's parameters by name: every numeric field of a plug-in block's structure parameters and every
// number of a built-in block's fields, readable and settable before a simulation is made from the model.
//
//   plug-in fields    "cond.alfa2"            field alfa2 of one of the block's structure parameters;
//                     "cond.Param_sim.Lmin"   the same, qualified by the parameter's position when two
//                                             of its structures share the field name ("cond.p4.Lmin")
//                     "cond.D[1]"             element 1 of an array field
//   built-in fields   "air.after[1]", "refrig.value[0]", "step.time", "air.after" (a single number)
//
// Text fields (fluid names, file names) are not parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "refsim/model.hpp"

namespace refsim {

struct ParameterInfo {
    std::string name;   // "cond.alfa2"
    std::string block;  // "cond"
    double value = 0.0;
};

// In model order, block by block, fields in file order.
std::vector<ParameterInfo> list_parameters(const Model& model);
// Throws ModelError naming the parameter when the model has no such one.
double get_parameter(const Model& model, std::string_view name);
void set_parameter(Model& model, std::string_view name, double value);

}  // namespace refsim
