// Writers of linear models: JSON (nlohmann), NumPy .npz (libzip over .npy arrays), MATLAB (matio).

#include "linear_model_file.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <matio.h>
#include <zip.h>

#include <nlohmann/json.hpp>

namespace refsim {

namespace {

namespace fs = std::filesystem;

// Being [[noreturn]], it lets callers go on after a null check without a return of their own.
[[noreturn]] void fail(const fs::path& file, const std::string& what) {
    throw std::runtime_error("cannot write the linear model " + file.string() + ": " + what);
}

// A list of rows, so M(r, c) is found at [r][c]. A matrix without rows gives [], and one with rows
// but no columns gives a list of empty lists.
nlohmann::json rows_of(const DenseMatrix& M) {
    nlohmann::json rows = nlohmann::json::array();
    for (int r = 0; r < M.rows(); ++r) {
        nlohmann::json row = nlohmann::json::array();
        for (int c = 0; c < M.cols(); ++c) row.push_back(M(r, c));
        rows.push_back(row);
    }
    return rows;
}

// ordered_json keeps the keys in the order they are set here; the plain json type would sort them
// by name.
std::string json_text(const LinearModel& lin) {
    nlohmann::ordered_json j;
    j["time"] = lin.time;
    j["at_steady_state"] = lin.at_steady_state;
    j["states"] = lin.states;
    j["inputs"] = lin.inputs;
    j["outputs"] = lin.outputs;
    j["x0"] = lin.x0;
    j["u0"] = lin.u0;
    j["y0"] = lin.y0;
    j["A"] = rows_of(lin.A);
    j["B"] = rows_of(lin.B);
    j["C"] = rows_of(lin.C);
    j["D"] = rows_of(lin.D);
    // Set to an empty array first, so a model without eigenvalues still has the key, with []. Each
    // eigenvalue is a pair [real, imaginary], as JSON has no complex numbers.
    j["eigenvalues"] = nlohmann::json::array();
    for (const auto& e : lin.eigenvalues) j["eigenvalues"].push_back({e.real(), e.imag()});
    j["zero_modes"] = nlohmann::json::array();
    for (const ZeroMode& z : lin.zero_modes)
        j["zero_modes"].push_back({{"eigenvalue", {z.eigenvalue.real(), z.eigenvalue.imag()}}, {"meaning", z.meaning}});
    return j.dump(1) + "\n";
}

// ---- .npy ----

// One .npy array (format 1.0): the magic, a little-endian header length and a Python-literal header
// padded with spaces to a multiple of 64 bytes, then the data in C order.
std::string npy(const std::string& descr, const std::vector<std::size_t>& shape, const void* data, std::size_t bytes) {
    // Builds a Python tuple. One dimension must keep its trailing comma, or Python would read a
    // plain number: {3} gives "(3,)", {3,4} gives "(3,4)", and no dimensions give "()", a scalar.
    std::string shape_text = "(";
    for (std::size_t d : shape) shape_text += std::to_string(d) + ",";
    if (shape.size() > 1) shape_text.pop_back();
    shape_text += ")";
    std::string header = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape_text + ", }";
    const std::size_t preamble = 10;  // magic (6), version (2), header length (2)
    // The 1 counts the newline added next. For '<f8' and shape (3,) the header has 57 characters:
    // 10 + 57 + 1 = 68, 68 % 64 = 4, so 60 spaces follow and the data starts at byte 128. A header
    // that already fits gets 64 more spaces, which is harmless.
    header.append(64 - (preamble + header.size() + 1) % 64, ' ');
    header += '\n';
    // The length 8 is given because the text ends in a zero byte, where a plain C string would
    // stop.
    std::string out = std::string("\x93NUMPY\x01\x00", 8);
    out += static_cast<char>(header.size() & 0xff);
    out += static_cast<char>((header.size() >> 8) & 0xff);
    out += header;
    // An empty vector may give a null data pointer, so nothing is appended then.
    if (bytes > 0) out.append(static_cast<const char*>(data), bytes);
    return out;
}

// The bytes go out as they lie in memory. This relies on DenseMatrix storing row after row, to
// match 'fortran_order': False, and on a little-endian machine, to match the '<' in the type.
std::string npy_matrix(const DenseMatrix& M) {
    return npy("<f8", {static_cast<std::size_t>(M.rows()), static_cast<std::size_t>(M.cols())}, M.data().data(),
               M.data().size() * sizeof(double));
}

std::string npy_vector(const std::vector<double>& v) { return npy("<f8", {v.size()}, v.data(), v.size() * sizeof(double)); }

// UTF-8 text to code points (invalid bytes kept as they are).
std::u32string code_points(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The number of bytes that follow the lead byte, read from its high bits. ASCII and stray
        // continuation bytes get 0 and pass through as they are.
        const int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
        // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for 1, 2 or 3 more
        // bytes. For C3 A9 it gives 3, then (3 << 6) | 0x29 = 0xE9, the letter é.
        char32_t cp = extra == 0 ? c : c & (0x3f >> extra);
        // The last byte of the sequence must lie inside the string. When the text ends too early,
        // just the lead byte is kept and reading resumes at the next one.
        bool ok = i + static_cast<std::size_t>(extra) < s.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        out.push_back(ok ? cp : c);
        i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
    }
    return out;
}

// Strings as a NumPy unicode array ('<U<longest>', UTF-32 little-endian, padded with zeros).
std::string npy_strings(const std::vector<std::string>& names) {
    std::vector<std::u32string> text;
    // Starts at 1 so that an empty list, or one of empty names, still gets the type '<U1' and not
    // a width of zero.
    std::size_t longest = 1;
    for (const std::string& n : names) {
        text.push_back(code_points(n));
        longest = std::max(longest, text.back().size());
    }
    // Every name takes `longest` units, and shorter ones keep the zeros as padding. For "a" and
    // "bcd" that is 2 * 3 = 6 units, with "bcd" starting at unit 3.
    std::vector<std::uint32_t> data(names.size() * longest, 0);
    for (std::size_t i = 0; i < text.size(); ++i)
        for (std::size_t k = 0; k < text[i].size(); ++k) data[i * longest + k] = static_cast<std::uint32_t>(text[i][k]);
    return npy("<U" + std::to_string(longest), {names.size()}, data.data(), data.size() * sizeof(std::uint32_t));
}

// The standard lays std::complex<double> out as real then imaginary part, which is what '<c16'
// expects, so the vector is written without conversion.
std::string npy_complex(const std::vector<std::complex<double>>& v) {
    return npy("<c16", {v.size()}, v.data(), v.size() * sizeof(std::complex<double>));
}

// An .npz is a zip archive with one NAME.npy entry per array. All arrays are built in memory
// before the archive is opened, so a failure while building them leaves no open handle.
void write_npz(const LinearModel& lin, const fs::path& file) {
    std::vector<std::pair<std::string, std::string>> arrays = {
        {"A", npy_matrix(lin.A)},           {"B", npy_matrix(lin.B)},           {"C", npy_matrix(lin.C)},
        {"D", npy_matrix(lin.D)},           {"x0", npy_vector(lin.x0)},         {"u0", npy_vector(lin.u0)},
        {"y0", npy_vector(lin.y0)},         {"states", npy_strings(lin.states)}, {"inputs", npy_strings(lin.inputs)},
        {"outputs", npy_strings(lin.outputs)}, {"eigenvalues", npy_complex(lin.eigenvalues)},
        {"time", npy("<f8", {}, &lin.time, sizeof lin.time)}};
    // Zero modes are split into two arrays that belong together by index: entry k of "zero_modes"
    // is the meaning of entry k of "zero_eigenvalues".
    std::vector<std::string> meanings;
    std::vector<std::complex<double>> zeros;
    for (const ZeroMode& z : lin.zero_modes) {
        meanings.push_back(z.meaning);
        zeros.push_back(z.eigenvalue);
    }
    arrays.push_back({"zero_modes", npy_strings(meanings)});
    arrays.push_back({"zero_eigenvalues", npy_complex(zeros)});

    int error = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) fail(file, "cannot create the archive");
    for (const auto& [name, bytes] : arrays) {
        // The final 0 tells libzip not to free the buffer, which belongs to the string in
        // `arrays`.
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        if (source == nullptr || zip_file_add(zip, (name + ".npy").c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // zip_file_add takes over the source when it succeeds; after a failure it is still
            // ours to free.
            if (source != nullptr) zip_source_free(source);
            zip_discard(zip);
            fail(file, "cannot add " + name + ".npy");
        }
    }
    // The buffers are read when the archive is closed, and `arrays` lives until then.
    if (zip_close(zip) != 0) {
        // The message is copied first, because zip_discard frees the handle that owns it. A failed
        // zip_close leaves the archive open, so it has to be discarded.
        const std::string why = zip_strerror(zip);
        zip_discard(zip);
        fail(file, why);
    }
}

// ---- .mat ----

struct MatCloser {
    void operator()(mat_t* m) const { Mat_Close(m); }
};

// Takes ownership of `var` and frees it before looking at the status, so it does not leak when the
// write fails. Callers pass the result of Mat_VarCreate directly and leave the null check to this
// method.
void put(mat_t* mat, matvar_t* var, const fs::path& file, const char* name) {
    if (var == nullptr) fail(file, std::string("cannot make variable ") + name);
    const int status = Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE);
    Mat_VarFree(var);
    if (status != 0) fail(file, std::string("cannot write variable ") + name);
}

void put_matrix(mat_t* mat, const char* name, const DenseMatrix& M, const fs::path& file) {
    // MATLAB stores matrices column by column, so the elements are reordered: in a 2 x 3 matrix
    // M(0, 1) goes to index 1 * 2 + 0 = 2. With option 0 matio copies the data, so this local
    // buffer need not outlive the variable.
    std::vector<double> columns(M.data().size());
    for (int r = 0; r < M.rows(); ++r)
        for (int c = 0; c < M.cols(); ++c) columns[static_cast<std::size_t>(c) * M.rows() + r] = M(r, c);
    std::size_t dims[2] = {static_cast<std::size_t>(M.rows()), static_cast<std::size_t>(M.cols())};
    put(mat, Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, columns.empty() ? nullptr : columns.data(), 0),
        file, name);
}

// Written as an n x 1 column. The const_cast just satisfies matio's C signature; the data is
// copied, not changed.
void put_vector(mat_t* mat, const char* name, const std::vector<double>& v, const fs::path& file) {
    std::size_t dims[2] = {v.size(), 1};
    put(mat, Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, v.empty() ? nullptr : const_cast<double*>(v.data()), 0),
        file, name);
}

// A cell array lets the names differ in length, which a char matrix would not without padding. The
// cells belong to the array once set, so freeing it in `put` frees them as well.
void put_strings(mat_t* mat, const char* name, const std::vector<std::string>& names, const fs::path& file) {
    std::size_t dims[2] = {names.size(), 1};
    matvar_t* cell = Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, 2, dims, nullptr, 0);
    if (cell == nullptr) fail(file, std::string("cannot make variable ") + name);
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::size_t d[2] = {1, names[k].size()};
        Mat_VarSetCell(cell, static_cast<int>(k),
                       Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UTF8, 2, d, const_cast<char*>(names[k].data()), 0));
    }
    put(mat, cell, file, name);
}

void put_complex(mat_t* mat, const char* name, const std::vector<std::complex<double>>& v, const fs::path& file) {
    std::vector<double> re, im;
    for (const auto& e : v) {
        re.push_back(e.real());
        im.push_back(e.imag());
    }
    // With MAT_F_COMPLEX matio expects a pointer to this pair of separate real and imaginary
    // arrays, not interleaved numbers.
    mat_complex_split_t split{re.empty() ? nullptr : re.data(), im.empty() ? nullptr : im.data()};
    std::size_t dims[2] = {v.size(), 1};
    put(mat, Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, v.empty() ? nullptr : &split, MAT_F_COMPLEX), file,
        name);
}

void write_mat(const LinearModel& lin, const fs::path& file) {
    // The unique_ptr closes the file when one of the writes below throws.
    std::unique_ptr<mat_t, MatCloser> mat(Mat_CreateVer(file.c_str(), "MATLAB 5.0 MAT-file, written by refsim", MAT_FT_MAT5));
    if (!mat) fail(file, "cannot create the file");
    put_matrix(mat.get(), "A", lin.A, file);
    put_matrix(mat.get(), "B", lin.B, file);
    put_matrix(mat.get(), "C", lin.C, file);
    put_matrix(mat.get(), "D", lin.D, file);
    put_vector(mat.get(), "x0", lin.x0, file);
    put_vector(mat.get(), "u0", lin.u0, file);
    put_vector(mat.get(), "y0", lin.y0, file);
    put_vector(mat.get(), "time", {lin.time}, file);
    put_strings(mat.get(), "states", lin.states, file);
    put_strings(mat.get(), "inputs", lin.inputs, file);
    put_strings(mat.get(), "outputs", lin.outputs, file);
    put_complex(mat.get(), "eigenvalues", lin.eigenvalues, file);
    std::vector<std::string> meanings;
    for (const ZeroMode& z : lin.zero_modes) meanings.push_back(z.meaning);
    put_strings(mat.get(), "zero_modes", meanings, file);
    // Released from the pointer so that the result of closing can be checked, and so that the file
    // is not closed a second time.
    if (Mat_Close(mat.release()) != 0) fail(file, "cannot close the file");
}

std::string suffix(const fs::path& file) { return file.extension().string(); }

}  // namespace

// The comparison includes the dot and is case-sensitive, so "model.JSON" is refused.
bool is_linear_model_file(const fs::path& file) {
    const std::string s = suffix(file);
    return s == ".json" || s == ".npz" || s == ".mat";
}

// Writes to a scratch file and renames it over the target at the end, so an earlier file of that
// name stays untouched when writing fails. An unsupported suffix is refused before anything is
// created.
void write_linear_model(const LinearModel& lin, const fs::path& file) {
    if (!is_linear_model_file(file))
        throw ModelError("the linear model goes to a .mat, .npz or .json file, not " + file.string());
    // "lin.npz" is first written as "lin.npz.part.npz". It sits in the same folder because a
    // rename cannot cross file systems.
    const fs::path scratch = file.parent_path() / (file.filename().string() + ".part" + suffix(file));
    try {
        const std::string s = suffix(file);
        if (s == ".json") {
            std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
            out << json_text(lin);
            // Flushing pushes the buffered text out, so that a full disk, for example, shows in
            // the stream state tested next. The stream is closed at the end of this branch, before
            // the rename.
            out.flush();
            if (!out) fail(file, "cannot write the file");
        } else if (s == ".npz") {
            write_npz(lin, scratch);
        } else {
            write_mat(lin, scratch);
        }
        fs::rename(scratch, file);
    } catch (...) {
        // The error code keeps a failed removal from throwing, so the caller gets the original
        // exception.
        std::error_code ec;
        fs::remove(scratch, ec);
        throw;
    }
}

}  // namespace refsim
