/*
 * Tests the eigenvalue, inversion and LU routines on small matrices. Matrices are stored by
 * columns with a leading dimension that may exceed the order, and several tests fill the extra
 * rows with a mark to prove that they are left alone. Results are checked by their defining
 * equations, such as A v = d v or A times its inverse, where rounding matters, and by exact values
 * where it does not. Error cases cover a Jacobi iteration that cannot converge and singular
 * matrices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "runtime/linear_algebra.h"
#include "support/log_capture.h"

namespace {

// Element (i, j), 1-based, of a column-major matrix with leading dimension ld.
template <class T>
T &at(std::vector<T> &m, int ld, int i, int j) {
  // With ld = 9, element (2, 3) lies at 2 * 9 + 1 = 19.
  return m[static_cast<size_t>((j - 1) * ld + (i - 1))];
}

template <class T>
std::vector<T> random_symmetric(int n, int ld, unsigned seed) {
  // A fixed seed gives the same matrix on each run with a given library.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  std::vector<T> a(static_cast<size_t>(ld * n), T(77));  // padding rows must survive
  // One draw is stored on both sides of the diagonal, so the symmetry is exact and not just within
  // rounding.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) at(a, ld, i, j) = at(a, ld, j, i) = static_cast<T>(u(gen));
  return a;
}

// Checks the decomposition of a random matrix of order n: the values fall from first to last, each
// column of v satisfies A v = d v, and the columns are orthonormal, all within tol.
template <class T>
void check_decomposition(int n, int ld, double tol) {
  std::vector<T> a = random_symmetric<T>(n, ld, 7u + static_cast<unsigned>(n)), orig = a;
  std::vector<T> d(static_cast<size_t>(n)), v(static_cast<size_t>(ld * n));
  kvl::eigen_sym_sorted<T>(a, n, ld, d, v, ld);
  // The whole storage is compared, so this covers the 77 in the padding rows as well as the matrix
  // itself.
  EXPECT_EQ(a, orig) << "the matrix is restored, padding untouched";
  for (int k = 1; k < n; ++k) EXPECT_GE(d[static_cast<size_t>(k - 1)], d[static_cast<size_t>(k)]);
  for (int k = 1; k <= n; ++k) {
    for (int i = 1; i <= n; ++i) {
      // Summed in double even for float matrices, so that the check adds little rounding of its
      // own to the error it measures.
      double av = 0.0;
      for (int j = 1; j <= n; ++j) av += static_cast<double>(at(orig, ld, i, j)) * at(v, ld, j, k);
      EXPECT_NEAR(av, static_cast<double>(d[static_cast<size_t>(k - 1)]) * at(v, ld, i, k), tol);
    }
    for (int l = 1; l <= n; ++l) {
      double dot = 0.0;
      for (int i = 1; i <= n; ++i) dot += static_cast<double>(at(v, ld, i, k)) * at(v, ld, i, l);
      EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, tol);
    }
  }
}

// Orders 6 and 10 use a larger leading dimension (9 and 12), which shows up code that steps
// through columns by n instead of ld.
TEST(LinearAlgebra, EigenDecompositionOfRandomSymmetricMatrices) {
  check_decomposition<float>(4, 4, 1e-4);
  check_decomposition<float>(6, 9, 1e-4);
  check_decomposition<double>(4, 4, 1e-12);
  check_decomposition<double>(10, 12, 1e-12);
}

TEST(LinearAlgebra, SortedDiagonalMatrix) {
  std::vector<float> a{1, 0, 0, 0, 3, 0, 0, 0, 2};
  std::vector<float> d(3), v(9);
  EXPECT_EQ(kvl::eigen_sym_sorted<float>(a, 3, 3, d, v, 3), 0);
  EXPECT_EQ(d, (std::vector<float>{3, 2, 1}));
  // Columns e2, e3, e1.
  EXPECT_EQ(v, (std::vector<float>{0, 1, 0, 0, 0, 1, 1, 0, 0}));
}

// The diagonal is 2, 2, 1. Among the equal values the later column comes first, so v starts with
// e2 and then e1; a sort that only swaps for a strictly larger value would give e1 first.
TEST(LinearAlgebra, EqualEigenvaluesTakeTheLastOneFirst) {
  std::vector<double> a{2, 0, 0, 0, 2, 0, 0, 0, 1};
  std::vector<double> d(3), v(9);
  kvl::eigen_sym_sorted<double>(a, 3, 3, d, v, 3);
  EXPECT_EQ(d, (std::vector<double>{2, 2, 1}));
  EXPECT_EQ(v, (std::vector<double>{0, 1, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(LinearAlgebra, JacobiCountsRotations) {
  std::vector<float> a{2, 1, 1, 2};
  std::vector<float> d(2), v(4);
  // A single rotation makes a 2 x 2 matrix diagonal. The eigenvalues are 2 + 1 and 2 - 1, and
  // since jacobi does not sort them the test takes the larger and the smaller.
  EXPECT_EQ(kvl::jacobi<float>(a, 2, 2, d, v, 2), 1);
  EXPECT_NEAR(std::max(d[0], d[1]), 3.0f, 1e-6f);
  EXPECT_NEAR(std::min(d[0], d[1]), 1.0f, 1e-6f);
}

// Sends log text to stderr, the stream a death test matches its pattern against.
void to_stderr(void *, const char *text) { std::fprintf(stderr, "%s\n", text); }

TEST(LinearAlgebraDeathTest, JacobiWithoutConvergenceStops) {
  // A sum that contains NaN never compares equal to zero, so the iteration cannot end by
  // converging and uses up its sweeps.
  std::vector<float> a{1, NAN, NAN, 1};
  std::vector<float> d(2), v(4);
  // The block runs in a child process, so the catalogue and log function set in it do not reach
  // other tests. In the pattern the plus repeats the blank before 100 and is not part of the
  // message.
  EXPECT_EXIT(
      {
        kvltest::load_catalogue(R"(212 KorvanelError "Too many Jacobi sweeps:@I1")");
        kvl_log_function_set(to_stderr, nullptr, nullptr);
        kvl::eigen_sym<float>(a, 2, 2, d, v, 2);
      },
      ::testing::ExitedWithCode(1), "jacobi__212E> Too many Jacobi sweeps: +100\n[^$]*ABNORMAL TERMINATION");
}

TEST(LinearAlgebra, InverseWithPaddedLeadingDimension) {
  const int n = 5, ld = 7;
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> a(static_cast<size_t>(ld * n), 55.0f);
  // Adding 3 on the diagonal keeps this random matrix well away from singular, so that the
  // tolerance of 1e-5 is fair for floats.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) at(a, ld, i, j) = u(gen) + (i == j ? 3.0f : 0.0f);
  std::vector<float> inv = a;
  int ierr = -1;
  kvl::matinv(inv, n, ld, ierr);
  ASSERT_EQ(ierr, 0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += static_cast<double>(at(a, ld, i, k)) * at(inv, ld, k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-5);
    }
  // Row 6 is the first of the two padding rows below the 5 used ones.
  EXPECT_EQ(at(inv, ld, 6, 1), 55.0f) << "padding rows untouched";
}

TEST(LinearAlgebra, LuDecompositionSolvesAndPivots) {
  // Needs a row interchange: the first pivot is 0.
  std::vector<float> a{0, 2, 1, 1, 1, 1, 2, 1, 3};  // columns
  std::vector<int> indx(3);
  float parity = 0;
  int ierr = -1;
  // Replaces a by its factors and records the row interchanges in indx; lubksb needs both,
  // unchanged, and overwrites b with the solution.
  kvl::ludcmp(a, 3, 3, indx, parity, ierr);
  ASSERT_EQ(ierr, 0);
  // Row numbers in indx count from 1, so a 1 here would mean that the zero pivot had been kept.
  EXPECT_NE(indx[0], 1);
  EXPECT_EQ(std::fabs(parity), 1.0f);
  // Solve A x = b for x = (1, 2, 3): b = (0*1+1*2+2*3, 2+2+3, 1+2+9).
  std::vector<float> b{8, 7, 12};
  kvl::lubksb(a, 3, 3, indx, b);
  EXPECT_NEAR(b[0], 1.0f, 1e-5f);
  EXPECT_NEAR(b[1], 2.0f, 1e-5f);
  EXPECT_NEAR(b[2], 3.0f, 1e-5f);
}

TEST(LinearAlgebra, ZeroRowIsReportedAndLeavesTheMatrix) {
  kvltest::LogCapture cap;
  kvltest::load_catalogue(R"(253 ValueError "Singular matrix, a row of zeros")");
  // Stored by columns, so the rows are (1, 2) and (0, 0).
  std::vector<float> a{1, 0, 2, 0};  // second row zero
  const std::vector<float> orig = a;
  int ierr = 0;
  kvl::matinv(a, 2, 2, ierr);
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(a, orig);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "ludcmp__253E> Singular matrix, a row of zeros");
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);

  // A singular matrix without a zero row goes on with a tiny pivot.
  std::vector<float> s{1, 2, 2, 4};
  // Row 2 is twice row 1, so elimination leaves 0 as the last pivot. It is replaced by 1e-20, seen
  // in s[3], and ierr stays 0: a zero ierr does not prove that the matrix can be inverted.
  std::vector<int> indx(2);
  float parity;
  kvl::ludcmp(s, 2, 2, indx, parity, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(s[3], 1e-20f);
}

TEST(LinearAlgebra, UnitMatrixAndCopy) {
  std::vector<float> a(6, 9.0f);
  // Order 2 in columns of 3: the third entry of each column keeps its 9.
  kvl::unit_matrix(a, 2, 3);
  EXPECT_EQ(a, (std::vector<float>{1, 0, 9, 0, 1, 9}));
  std::vector<float> b(8, -1.0f);
  // Source and target have their own leading dimensions, 3 and 4; only the 2 x 2 block is copied,
  // so the -1 entries remain.
  kvl::matrix_copy(a, 3, b, 4, 2, 2);
  EXPECT_EQ(b, (std::vector<float>{1, 0, -1, -1, 0, 1, -1, -1}));
}

}  // namespace
