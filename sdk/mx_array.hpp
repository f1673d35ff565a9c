// Dialog-parameter arrays: the host's numeric arrays, text and structures.
//
// A block reads its dialog parameters through the mx* functions below, the way a block written for the
// original host does: a structure field by name from one element, a number as the first double of an
// array, text copied into a fixed buffer.  Only the host creates and destroys arrays; the read functions
// never allocate (but for the note below, once per absent name), so a plug-in can call them on arrays
// the host owns.
//
// A structure remembers which of its fields a block asked for by name (mxGetField), present or not, so
// that after a block's initialisation the host can name the fields the block never reads (a misspelled
// optional field) and the names it asked for instead.  The memory for this is made when the host builds
// the structure; a name asked for but absent is kept the first time (up to kMaxAskedAbsentFields).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

enum mxClassID { mxUNKNOWN_CLASS = 0, mxSTRUCT_CLASS, mxCHAR_CLASS, mxDOUBLE_CLASS, mxPOINTER_CLASS };

struct mxArray {
    mxClassID class_id = mxUNKNOWN_CLASS;
    std::size_t m = 0, n = 0;
    std::vector<double> real;                 // double: m*n values, column-major
    std::string text;                         // char: the characters
    std::vector<std::string> field_names;     // struct: the field names
    std::vector<mxArray*> field_values;       // struct: (element * field count + field), owned
    void* pointer = nullptr;                  // pointer: an opaque host object
    // struct: per field, whether a block asked for it; the names asked for that the structure lacks.
    mutable std::vector<unsigned char> field_asked;
    mutable std::vector<std::string> asked_absent;
};

constexpr std::size_t kMaxAskedAbsentFields = 64;

// ---- reading (used by blocks) ------------------------------------------------------------------------

inline mxClassID mxGetClassID(const mxArray* a) { return a ? a->class_id : mxUNKNOWN_CLASS; }
inline bool mxIsStruct(const mxArray* a) { return a && a->class_id == mxSTRUCT_CLASS; }
inline bool mxIsChar(const mxArray* a) { return a && a->class_id == mxCHAR_CLASS; }
inline bool mxIsDouble(const mxArray* a) { return a && a->class_id == mxDOUBLE_CLASS; }
inline std::size_t mxGetM(const mxArray* a) { return a ? a->m : 0; }
inline std::size_t mxGetN(const mxArray* a) { return a ? a->n : 0; }
inline std::size_t mxGetNumberOfElements(const mxArray* a) { return a ? a->m * a->n : 0; }
inline bool mxIsEmpty(const mxArray* a) { return mxGetNumberOfElements(a) == 0; }
inline int mxGetNumberOfFields(const mxArray* a) {
    return mxIsStruct(a) ? static_cast<int>(a->field_names.size()) : 0;
}

// The real data of a double array, or null for any other kind of array.
inline double* mxGetPr(const mxArray* a) {
    return (mxIsDouble(a) && !a->real.empty()) ? const_cast<double*>(a->real.data()) : nullptr;
}

// Field `name` of element `index` of a structure, or null when there is no such field or element.
inline mxArray* mxGetField(const mxArray* a, std::size_t index, const char* name) {
    if (!mxIsStruct(a) || name == nullptr || index >= mxGetNumberOfElements(a)) return nullptr;
    const std::size_t nf = a->field_names.size();
    for (std::size_t f = 0; f < nf; ++f)
        if (a->field_names[f] == name) {
            if (f < a->field_asked.size()) a->field_asked[f] = 1;
            return a->field_values[index * nf + f];
        }
    bool known = false;
    for (const std::string& asked : a->asked_absent) known = known || asked == name;
    if (!known && a->asked_absent.size() < kMaxAskedAbsentFields) a->asked_absent.emplace_back(name);
    return nullptr;
}

// Copies the text of a char array into buf (at most buflen - 1 characters and a terminator).
// Returns 0 when the whole text fit, 1 when it was cut short or the array holds no text.
inline int mxGetString(const mxArray* a, char* buf, std::size_t buflen) {
    if (buf == nullptr || buflen == 0) return 1;
    if (!mxIsChar(a)) {
        buf[0] = '\0';
        return 1;
    }
    const std::size_t len = a->text.size();
    const std::size_t k = len < buflen - 1 ? len : buflen - 1;
    std::memcpy(buf, a->text.data(), k);
    buf[k] = '\0';
    return k == len ? 0 : 1;
}

// ---- creating (used by the host and by tests) --------------------------------------------------------

inline mxArray* mxCreateDoubleMatrix(std::size_t m, std::size_t n) {
    auto* a = new mxArray;
    a->class_id = mxDOUBLE_CLASS;
    a->m = m;
    a->n = n;
    a->real.assign(m * n, 0.0);
    return a;
}

inline mxArray* mxCreateDoubleScalar(double v) {
    mxArray* a = mxCreateDoubleMatrix(1, 1);
    a->real[0] = v;
    return a;
}

inline mxArray* mxCreateString(const char* s) {
    auto* a = new mxArray;
    a->class_id = mxCHAR_CLASS;
    a->text = s ? s : "";
    a->m = a->text.empty() ? 0 : 1;
    a->n = a->text.size();
    return a;
}

// An m-by-n structure array with the given field names, every field empty (null).
inline mxArray* mxCreateStructMatrix(std::size_t m, std::size_t n, int nfields, const char** names) {
    auto* a = new mxArray;
    a->class_id = mxSTRUCT_CLASS;
    a->m = m;
    a->n = n;
    for (int f = 0; f < nfields; ++f) a->field_names.emplace_back(names[f]);
    a->field_values.assign(m * n * static_cast<std::size_t>(nfields), nullptr);
    a->field_asked.assign(static_cast<std::size_t>(nfields), 0);
    a->asked_absent.reserve(kMaxAskedAbsentFields);
    return a;
}

inline mxArray* mxCreatePointer(void* p) {
    auto* a = new mxArray;
    a->class_id = mxPOINTER_CLASS;
    a->m = a->n = 1;
    a->pointer = p;
    return a;
}

inline void mxDestroyArray(mxArray* a) {
    if (!a) return;
    for (mxArray* v : a->field_values) mxDestroyArray(v);
    delete a;
}

// Adds field `name` to a structure (no-op when present); returns its index.
inline int mxAddField(mxArray* a, const char* name) {
    if (!mxIsStruct(a)) return -1;
    const std::size_t nf = a->field_names.size();
    for (std::size_t f = 0; f < nf; ++f)
        if (a->field_names[f] == name) return static_cast<int>(f);
    const std::size_t ne = mxGetNumberOfElements(a);
    std::vector<mxArray*> values(ne * (nf + 1), nullptr);
    for (std::size_t e = 0; e < ne; ++e)
        for (std::size_t f = 0; f < nf; ++f) values[e * (nf + 1) + f] = a->field_values[e * nf + f];
    a->field_values = std::move(values);
    a->field_names.emplace_back(name);
    a->field_asked.push_back(0);
    return static_cast<int>(nf);
}

// Sets field `name` of element `index`, taking ownership of value (the field is added if needed and
// any previous value is destroyed).
inline void mxSetField(mxArray* a, std::size_t index, const char* name, mxArray* value) {
    const int f = mxAddField(a, name);
    if (f < 0 || index >= mxGetNumberOfElements(a)) {
        mxDestroyArray(value);
        return;
    }
    mxArray*& slot = a->field_values[index * a->field_names.size() + static_cast<std::size_t>(f)];
    mxDestroyArray(slot);
    slot = value;
}
