// LAPACK's dense solvers on DenseMatrix (row-major) through column-major copies.

#include "refsim/dense_matrix.hpp"

#include <algorithm>
#include <cmath>

extern "C" {
// LAPACK's Fortran routines take their arguments by address, expect matrices stored column by
// column and overwrite the arrays they work on. Each one reports through info, where 0 means
// success.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b, const int* ldb,
             double* s, const double* rcond, int* rank, double* work, const int* lwork, int* iwork, int* info);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info);
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda, double* wr, double* wi,
            double* vl, const int* ldvl, double* vr, const int* ldvr, double* work, const int* lwork, int* info);
}

namespace refsim {

namespace {

// Element (r, c) goes to index c * rows + r. In a 2 x 3 matrix, element (1, 2) lands at 2 * 2 + 1
// = 5. The copy also keeps the caller's matrix intact, since LAPACK destroys its input. The cast
// comes before the multiplication so that the product is formed in size_t, not int.
std::vector<double> column_major(const DenseMatrix& A) {
    std::vector<double> a(static_cast<std::size_t>(A.rows()) * A.cols());
    for (int r = 0; r < A.rows(); ++r)
        for (int c = 0; c < A.cols(); ++c) a[static_cast<std::size_t>(c) * A.rows() + r] = A(r, c);
    return a;
}

// The solvers test this before calling LAPACK, whose factorisations give no meaningful result for
// NaN or infinity. An empty matrix passes, so the callers check for zero size themselves.
bool all_finite(const DenseMatrix& A) {
    return std::all_of(A.data().begin(), A.data().end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// Solves by LU factorisation with row pivoting. An empty or non-square matrix, a b of the wrong
// length or a non-finite entry in A returns false with *x untouched. After these checks *x is
// overwritten even when the result is false, so its content counts only on true.
bool solve_linear(const DenseMatrix& A, const std::vector<double>& b, std::vector<double>* x) {
    const int n = A.rows(), one = 1;
    if (n == 0 || A.cols() != n || static_cast<int>(b.size()) != n || !all_finite(A)) return false;
    std::vector<double> a = column_major(A);
    std::vector<int> pivots(static_cast<std::size_t>(n));
    *x = b;
    int info = 0;
    dgesv_(&n, &one, a.data(), &n, pivots.data(), x->data(), &n, &info);
    // A positive info means an exactly zero pivot, a singular matrix. A nearly singular one can
    // pass that test and still overflow, and b has not been checked for NaN, so the solution
    // itself is tested as well.
    return info == 0 && std::all_of(x->begin(), x->end(), [](double v) { return std::isfinite(v); });
}

// Uses the singular value decomposition, so a rank-deficient or underdetermined system is accepted
// too and gives the solution of least norm.
bool solve_least_squares(const DenseMatrix& A, const std::vector<double>& b, std::vector<double>* x) {
    const int m = A.rows(), n = A.cols(), one = 1;
    if (m == 0 || n == 0 || static_cast<int>(b.size()) != m || !all_finite(A)) return false;
    std::vector<double> a = column_major(A);
    // The same array brings in the m values of b and takes out the n values of x, so it needs room
    // for the larger. With m = 2 and n = 5, b fills two entries and the answer needs five.
    const int ldb = std::max(m, n);
    std::vector<double> rhs(static_cast<std::size_t>(ldb), 0.0);
    std::copy(b.begin(), b.end(), rhs.begin());
    std::vector<double> s(static_cast<std::size_t>(std::min(m, n)));
    const double rcond = -1.0;  // machine precision decides the rank
    // With lwork = -1 the first call solves nothing: it writes the wanted workspace sizes to query
    // and iquery, and the second call does the work.
    int rank = 0, info = 0, lwork = -1;
    double query = 0.0;
    int iquery = 0;
    dgelsd_(&m, &n, &one, a.data(), &m, rhs.data(), &ldb, s.data(), &rcond, &rank, &query, &lwork, &iquery, &info);
    if (info != 0) return false;
    lwork = static_cast<int>(query);
    std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(iquery, 1)));
    dgelsd_(&m, &n, &one, a.data(), &m, rhs.data(), &ldb, s.data(), &rcond, &rank, work.data(), &lwork, iwork.data(),
            &info);
    if (info != 0) return false;
    // Entries beyond the first n, present when m > n, concern the residual and are dropped.
    x->assign(rhs.begin(), rhs.begin() + n);
    return true;
}

// Asks for the full square U and V^T ("A"), so that a non-square matrix also yields vectors of its
// null space.
bool singular_values(const DenseMatrix& A, SmallestSingular* out) {
    const int m = A.rows(), n = A.cols();
    if (m == 0 || n == 0 || !all_finite(A)) return false;
    std::vector<double> a = column_major(A);
    const int k = std::min(m, n);
    std::vector<double> s(static_cast<std::size_t>(k)), u(static_cast<std::size_t>(m) * m),
        vt(static_cast<std::size_t>(n) * n);
    int info = 0, lwork = -1;
    double query = 0.0;
    dgesvd_("A", "A", &m, &n, a.data(), &m, s.data(), u.data(), &m, vt.data(), &n, &query, &lwork, &info);
    if (info != 0) return false;
    lwork = static_cast<int>(query);
    std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    dgesvd_("A", "A", &m, &n, a.data(), &m, s.data(), u.data(), &m, vt.data(), &n, work.data(), &lwork, &info);
    if (info != 0) return false;
    // LAPACK delivers the min(m, n) singular values in descending order, so the smallest is the
    // last.
    out->values = s;
    // The last columns of U and rows of V^T belong to the smallest singular value (or to the null space).
    out->left_vector.assign(u.begin() + static_cast<std::ptrdiff_t>(m) * (m - 1), u.end());
    out->right_vector.resize(static_cast<std::size_t>(n));
    // V^T is stored by columns, so its last row is spread out with stride n: for n = 3 the indices
    // are 2, 5 and 8. The last column of U is contiguous and could be copied as a range.
    for (int c = 0; c < n; ++c) out->right_vector[static_cast<std::size_t>(c)] = vt[static_cast<std::size_t>(c) * n + (n - 1)];
    return true;
}

// Computes the eigenvalues and the left eigenvectors. The right ones are switched off with "N", so
// a dummy with leading dimension 1 stands in their place.
bool eigen_decomposition(const DenseMatrix& A, EigenSystem* out) {
    const int n = A.rows(), one = 1;
    if (n == 0 || A.cols() != n || !all_finite(A)) return false;
    std::vector<double> a = column_major(A);
    std::vector<double> wr(static_cast<std::size_t>(n)), wi(static_cast<std::size_t>(n)),
        vl(static_cast<std::size_t>(n) * n);
    double dummy = 0.0, query = 0.0;
    int info = 0, lwork = -1;
    dgeev_("V", "N", &n, a.data(), &n, wr.data(), wi.data(), vl.data(), &n, &dummy, &one, &query, &lwork, &info);
    if (info != 0) return false;
    lwork = static_cast<int>(query);
    std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    dgeev_("V", "N", &n, a.data(), &n, wr.data(), wi.data(), vl.data(), &n, &dummy, &one, work.data(), &lwork, &info);
    if (info != 0) return false;
    out->values.resize(static_cast<std::size_t>(n));
    out->left_real.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
    for (int j = 0; j < n; ++j) {
        out->values[static_cast<std::size_t>(j)] = {wr[static_cast<std::size_t>(j)], wi[static_cast<std::size_t>(j)]};
        // A complex pair keeps its real part in column j and imaginary part in j + 1.
        const int column = wi[static_cast<std::size_t>(j)] < 0.0 ? j - 1 : j;
        // LAPACK scales a complex vector to length 1 as a whole, which leaves its real part
        // shorter, so the real part is scaled again here. A zero real part is divided by 1 and
        // stays zero.
        double norm = 0.0;
        for (int r = 0; r < n; ++r) norm += std::pow(vl[static_cast<std::size_t>(column) * n + r], 2);
        norm = norm > 0.0 ? std::sqrt(norm) : 1.0;
        for (int r = 0; r < n; ++r)
            out->left_real[static_cast<std::size_t>(j)][static_cast<std::size_t>(r)] =
                vl[static_cast<std::size_t>(column) * n + r] / norm;
    }
    return true;
}

}  // namespace refsim
