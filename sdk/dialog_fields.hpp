// Dialog-field readers: a block's dialog parameters read into doubles and text buffers, with a one-line
// error status naming the block, the parameter and the field when one is missing or of the wrong kind.
//
//   static char error_message[512];   // the status must outlive the callback
//   DialogFields fields(S, "Condenser", error_message);
//   if (!fields.require_struct(0, "exchanger data") || !fields.number_field(0, "D_tubos", &D)) return;
//   if (!(D > 0.0)) return fields.fail("parameter 0 field 'D_tubos' is %g; it must be positive"), void();
//
// Messages:
//   "<block>: parameter <p> has no numeric field '<name>'"       a field missing, not numeric or empty
//   "<block>: parameter <p> has no text field '<name>'"
//   "<block>: parameter <p> (<what>) is not a structure"         not a structure, or an empty one
//   "<block>: parameter <p> (<what>) is not text"
//   "<block>: parameter <p> (<what>) is not a number"
// A number is the first double of a numeric array, a field is read from element 0 of a structure, and
// text is copied into the caller's buffer, cut to fit.  Header-only: plug-ins link nothing of ours.
// Every field a block asks for (also an optional one it only looks up with mxGetField) counts as read:
// after the block's initialisation the host notes each field of a structure parameter it never asked
// for, so a block should look up its optional fields by then.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "block_host.hpp"

class DialogFields {
public:
    // `block` names the block type in messages; `message` receives the error status and must outlive the
    // callback (a static buffer of the block).
    template <std::size_t N>
    DialogFields(SimStruct* S, const char* block, char (&message)[N]) : S_(S), block_(block), message_(message), size_(N) {}

    // Field `name` of element 0 of structure parameter `param`, as its first double.
    bool number_field(int param, const char* name, double* value) {
        const double* data = mxGetPr(mxGetField(ssGetSFcnParam(S_, param), 0, name));
        if (data == nullptr) return fail("parameter %d has no numeric field '%s'", param, name);
        *value = data[0];
        return true;
    }

    // Text field `name` of element 0 of structure parameter `param`, into a buffer of `size` characters.
    bool text_field(int param, const char* name, char* buffer, std::size_t size) {
        const mxArray* field = mxGetField(ssGetSFcnParam(S_, param), 0, name);
        if (!mxIsChar(field)) return fail("parameter %d has no text field '%s'", param, name);
        mxGetString(field, buffer, size);
        return true;
    }

    // Text parameter `param` (`what` says what it holds), into a buffer of `size` characters.
    bool text_param(int param, const char* what, char* buffer, std::size_t size) {
        const mxArray* p = ssGetSFcnParam(S_, param);
        if (!mxIsChar(p)) return fail("parameter %d (%s) is not text", param, what);
        mxGetString(p, buffer, size);
        return true;
    }

    // Numeric parameter `param`, as its first double.
    bool number_param(int param, const char* what, double* value) {
        const double* data = mxGetPr(ssGetSFcnParam(S_, param));
        if (data == nullptr) return fail("parameter %d (%s) is not a number", param, what);
        *value = data[0];
        return true;
    }

    // Parameter `param` is a structure with at least one element.
    bool require_struct(int param, const char* what) {
        const mxArray* p = ssGetSFcnParam(S_, param);
        if (mxIsStruct(p) && !mxIsEmpty(p)) return true;
        return fail("parameter %d (%s) is not a structure", param, what);
    }

    // Sets the error status to "<block>: " and the formatted text; returns false.
    __attribute__((format(printf, 2, 3))) bool fail(const char* format, ...) {
        int n = std::snprintf(message_, size_, "%s: ", block_);
        if (n < 0) n = 0;
        if (static_cast<std::size_t>(n) < size_) {
            va_list args;
            va_start(args, format);
            std::vsnprintf(message_ + n, size_ - static_cast<std::size_t>(n), format, args);
            va_end(args);
        }
        ssSetErrorStatus(S_, message_);
        return false;
    }

private:
    SimStruct* S_;
    const char* block_;
    char* message_;
    std::size_t size_;
};
