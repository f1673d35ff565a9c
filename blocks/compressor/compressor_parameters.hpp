// The dialog parameters the Compressor and the VolumetricCompressor share: the compressor data
// (structure parameter 0) and the refrigerant name (text parameter 1).  Both blocks read them at every
// output step (they may change during a run) and check the name against the property library once,
// when the block initialises.
#pragma once

#include "block_setup.hpp"
#include "dialog_fields.hpp"

namespace compressor_params {

enum ParamIndex { kParamCompressor = 0, kParamRefrigerant = 1 };
constexpr int kNameLength = 100;  // refrigerant name: at most 99 characters and the terminator

struct CompressorData {
    double a = 0.0, b = 0.0, c = 0.0, St = 0.0, UA_vsc = 0.0;
};

// Reads a, b, c, St and UA_vsc, in this order, from element 0 of dialog parameter 0.
inline bool read_compressor_data(DialogFields& fields, CompressorData* data) {
    return fields.require_struct(kParamCompressor, "compressor data") &&
           fields.number_field(kParamCompressor, "a", &data->a) &&
           fields.number_field(kParamCompressor, "b", &data->b) &&
           fields.number_field(kParamCompressor, "c", &data->c) &&
           fields.number_field(kParamCompressor, "St", &data->St) &&
           fields.number_field(kParamCompressor, "UA_vsc", &data->UA_vsc);
}

// The compressor data and the refrigerant name, as the output step reads them: the name into a caller's
// buffer of kNameLength characters, a longer name cut to fit.
inline bool read_compressor_parameters(DialogFields& fields, CompressorData* data, char* fluid) {
    return read_compressor_data(fields, data) &&
           fields.text_param(kParamRefrigerant, "refrigerant name", fluid, kNameLength);
}

// The same, with the refrigerant name checked against the property library: the initialisation's reading.
inline bool check_compressor_parameters(DialogFields& fields, void* lib_handle, PropsSI_t props, CompressorData* data,
                                        char* fluid) {
    return read_compressor_data(fields, data) &&
           read_fluid_parameter(fields, lib_handle, props, kParamRefrigerant, "refrigerant name", fluid, kNameLength);
}

}  // namespace compressor_params
