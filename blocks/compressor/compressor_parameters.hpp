// The dialog parameters the Compressor and the VolumetricCompressor share: the compressor data
// (structure parameter 0) and the refrigerant name (text parameter 1).
#pragma once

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

// Copies the refrigerant name of dialog parameter 1 into a caller's buffer of kNameLength characters;
// a longer name is cut to fit.
inline bool read_refrigerant_name(DialogFields& fields, char* fluid) {
    return fields.text_param(kParamRefrigerant, "refrigerant name", fluid, kNameLength);
}

}  // namespace compressor_params
