// Small dense linear algebra on column-major matrices with a leading
// dimension: symmetric eigen-decomposition by cyclic Jacobi rotations, LU
// decomposition and inversion. Row and column numbers are 1-based; element
// (i, j) of a matrix with leading dimension ld is at (j - 1) ld + i - 1.
#pragma once

#include <span>
#include <string>
#include <utility>

namespace kvl {

// Eigenvalues `d` and eigenvector columns `v` (leading dimension ldv) of the
// real symmetric n x n matrix `a`; the elements of `a` above the diagonal are
// destroyed. Returns the number of rotations. No convergence after 100 sweeps
// is an internal error (message 212, abnormal termination). Instantiated for
// float and double.
template <class T>
int jacobi(std::span<T> a, int n, int lda, std::span<T> d, std::span<T> v, int ldv);
// jacobi, then the part of `a` above the diagonal is restored from below it.
template <class T>
int eigen_sym(std::span<T> a, int n, int lda, std::span<T> d, std::span<T> v, int ldv);
// eigen_sym, then the eigenvalues in decreasing order with their columns
// (among equal values the last one found goes first).
template <class T>
int eigen_sym_sorted(std::span<T> a, int n, int lda, std::span<T> d, std::span<T> v, int ldv);

// LU decomposition in place (Crout, scaled partial pivoting). `indx` gets
// the row interchanges (1-based), `parity` +1 or -1. A zero row gives
// message 253 and ierr = 1, with the matrix untouched.
void ludcmp(std::span<float> a, int n, int lda, std::span<int> indx, float &parity, int &ierr);
// Solves the decomposed system for one right-hand side in place.
void lubksb(std::span<const float> a, int n, int lda, std::span<const int> indx, std::span<float> b);
// Replaces `a` by its inverse; on ierr = 1 (see ludcmp) `a` is unchanged.
void matinv(std::span<float> a, int n, int lda, int &ierr);

void unit_matrix(std::span<float> a, int n, int lda);
// Copies the rows x cols block between arrays of different leading dimensions.
void matrix_copy(std::span<const float> src, int lds, std::span<float> dst, int ldd, int rows, int cols);

}  // namespace kvl
