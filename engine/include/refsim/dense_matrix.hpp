// Small dense matrices for the operating-point tools (steady states, linear models): a row-major matrix
// and the few LAPACK solvers they need (LU solve, least squares, singular values, eigenvalues).
//
// The matrices here have as many rows as a model has states (tens), so every routine copies its input
// into LAPACK's column-major layout and returns a fresh result; nothing is tuned for size.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace refsim {

class DenseMatrix {
public:
    DenseMatrix() = default;
    DenseMatrix(int rows, int cols) : rows_(rows), cols_(cols), data_(static_cast<std::size_t>(rows) * cols, 0.0) {}
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    double& operator()(int r, int c) { return data_[static_cast<std::size_t>(r) * cols_ + c]; }
    double operator()(int r, int c) const { return data_[static_cast<std::size_t>(r) * cols_ + c]; }
    const std::vector<double>& data() const { return data_; }  // row by row

private:
    int rows_ = 0, cols_ = 0;
    std::vector<double> data_;
};

// Solves A x = b for square A; false when A is singular (to working precision) or LAPACK fails.
bool solve_linear(const DenseMatrix& A, const std::vector<double>& b, std::vector<double>* x);

// The x of least ||A x - b|| (minimum norm when rank deficient); rows >= 1, any shape.
bool solve_least_squares(const DenseMatrix& A, const std::vector<double>& b, std::vector<double>* x);

// Singular values, largest first, and the left singular vector of the smallest one.
struct SmallestSingular {
    std::vector<double> values;
    std::vector<double> left_vector;  // unit length, of the smallest singular value
    std::vector<double> right_vector;
};
bool singular_values(const DenseMatrix& A, SmallestSingular* out);

// Eigenvalues of square A, with the left eigenvectors (each of unit length, real part only for a real
// eigenvalue); false when LAPACK fails.
struct EigenSystem {
    std::vector<std::complex<double>> values;
    std::vector<std::vector<double>> left_real;  // left eigenvector of each eigenvalue, real part
};
bool eigen_decomposition(const DenseMatrix& A, EigenSystem* out);

}  // namespace refsim
