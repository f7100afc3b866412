/*
 * Computes eigenvalues and eigenvectors of symmetric matrices by Jacobi rotations, and solves
 * linear systems and inverts matrices by LU decomposition. jacobi uses up the upper triangle of
 * its input; eigen_sym repairs it from the lower one, and eigen_sym_sorted then puts the results
 * in decreasing order. ludcmp replaces a matrix by its factors and records the row swaps, and
 * lubksb needs both for each right-hand side; matinv runs the pair on a copy. Matrices are stored
 * by column and indexed from 1.
 */
#include "runtime/linear_algebra.h"

#include <cmath>
#include <vector>

#include "runtime/messages.h"
#include "runtime/termination.h"

namespace kvl {

namespace {

constexpr int kMaxSweeps = 100;

// 1-based column-major element access with the bounds checked once.
template <class T>
struct ColMajor {
  std::span<T> data;
  int ld;
  ColMajor(std::span<T> d, int n, int ld_) : data(d), ld(ld_) {
    KVL_ASSERT(n >= 0 && ld_ >= n);
    // The last column needs only n elements, not ld: n = 3 with ld = 4 takes 11. The test for n ==
    // 0 keeps n - 1 from wrapping round.
    KVL_ASSERT(n == 0 || static_cast<size_t>(ld_) * static_cast<size_t>(n - 1) + static_cast<size_t>(n) <= d.size());
  }
  T &operator()(int i, int j) const {
    // With ld = 4, element (2, 3) is at index 2 * 4 + 1 = 9.
    return data[static_cast<size_t>(j - 1) * static_cast<size_t>(ld) + static_cast<size_t>(i - 1)];
  }
};

// Both elements are read before either is written. As tau = s / (1 + c), the first result equals
// c*g - s*h, written as a small correction to g to limit rounding.
template <class T>
void rotate(const ColMajor<T> &m, int i, int j, int k, int l, T s, T tau) {
  T g = m(i, j);
  T h = m(k, l);
  m(i, j) = g - s * (h + g * tau);
  m(k, l) = h + s * (g - h * tau);
}

}  // namespace

template <class T>
int jacobi(std::span<T> a_, int n, int lda, std::span<T> d_, std::span<T> v_, int ldv) {
  ColMajor<T> a(a_, n, lda), v(v_, n, ldv);
  KVL_ASSERT(d_.size() >= static_cast<size_t>(n));
  auto d = [&](int i) -> T & { return d_[static_cast<size_t>(i - 1)]; };
  // b holds the diagonal as it was at the start of a sweep and z the changes gathered during it.
  // Element 0 is unused.
  std::vector<T> b(static_cast<size_t>(n) + 1), z(static_cast<size_t>(n) + 1, T(0));
  for (int p = 1; p <= n; ++p) {
    for (int q = 1; q <= n; ++q) v(p, q) = T(0);
    v(p, p) = T(1);
    b[p] = d(p) = a(p, p);
  }
  int nrot = 0;
  for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
    double sm = 0.0;
    for (int p = 1; p < n; ++p)
      for (int q = p + 1; q <= n; ++q) sm += std::fabs(a(p, q));
    // The exact test can succeed because negligible elements are set to zero below. For n of 0 or
    // 1 the sum is empty and no rotation is made.
    if (sm == 0.0) return nrot;
    // The first three sweeps leave small elements alone: n = 3 and a sum of 9 give a threshold of
    // 0.2. From the fourth on, any nonzero element qualifies.
    T tresh = sweep < 4 ? static_cast<T>(0.2 * sm / (static_cast<double>(n) * n)) : T(0);
    for (int p = 1; p < n; ++p) {
      for (int q = p + 1; q <= n; ++q) {
        T g = T(100) * std::fabs(a(p, q));
        // If adding 100 times the element changes neither diagonal value in this precision, it is
        // dropped without a rotation.
        if (sweep > 4 && std::fabs(d(p)) + g == std::fabs(d(p)) && std::fabs(d(q)) + g == std::fabs(d(q))) {
          a(p, q) = T(0);
        } else if (std::fabs(a(p, q)) > tresh) {
          T h = d(q) - d(p);
          T t;
          // For such a large h, theta squared could overflow; t = a / h is the limit of the
          // formula below.
          if (std::fabs(h) + g == std::fabs(h)) {
            t = a(p, q) / h;
          } else {
            T theta = h / (T(2) * a(p, q));
            // The smaller root, a turn of at most 45 degrees. For the matrix (2 1; 1 2), theta is
            // 0 and t is 1, so h becomes 1 and the diagonal 1 and 3.
            t = T(1) / (std::fabs(theta) + std::sqrt(theta * theta + T(1)));
            if (theta < T(0)) t = -t;
          }
          T c = T(1) / std::sqrt(t * t + T(1));
          T s = t * c;
          T tau = s / (T(1) + c);
          h = t * a(p, q);
          z[p] -= h;
          z[q] += h;
          d(p) -= h;
          d(q) += h;
          a(p, q) = T(0);
          // Three loops, so that only elements above the diagonal are touched; the diagonal and
          // lower triangle of a survive for eigen_sym.
          for (int j = 1; j < p; ++j) rotate(a, j, p, j, q, s, tau);
          for (int j = p + 1; j < q; ++j) rotate(a, p, j, j, q, s, tau);
          for (int j = q + 1; j <= n; ++j) rotate(a, p, j, q, j, s, tau);
          for (int j = 1; j <= n; ++j) rotate(v, j, p, j, q, s, tau);
          ++nrot;
        }
      }
    }
    for (int p = 1; p <= n; ++p) {
      // Rebuilding d from the sum of the sweep's changes keeps rounding errors of the single
      // updates from piling up.
      b[p] += z[p];
      d(p) = b[p];
      z[p] = T(0);
    }
  }
  wrtmsg(212, "jacobi", MsgValues{.I = {kMaxSweeps}});
  // No value is returned after this, so abnormal_stop has to end the run.
  abnormal_stop("");
}

template <class T>
int eigen_sym(std::span<T> a_, int n, int lda, std::span<T> d, std::span<T> v, int ldv) {
  int nrot = jacobi(a_, n, lda, d, v, ldv);
  ColMajor<T> a(a_, n, lda);
  // Gives the original matrix back only if it was symmetric on entry, as jacobi reads just the
  // diagonal and upper triangle.
  for (int j = 2; j <= n; ++j)
    for (int i = 1; i < j; ++i) a(i, j) = a(j, i);
  return nrot;
}

template <class T>
int eigen_sym_sorted(std::span<T> a, int n, int lda, std::span<T> d_, std::span<T> v_, int ldv) {
  int nrot = eigen_sym(a, n, lda, d_, v_, ldv);
  ColMajor<T> v(v_, n, ldv);
  auto d = [&](int i) -> T & { return d_[static_cast<size_t>(i - 1)]; };
  for (int i = 1; i < n; ++i) {
    int k = i;
    T p = d(i);
    for (int j = i + 1; j <= n; ++j) {
      // Selects the largest remaining value; among equal ones the last is taken.
      if (d(j) >= p) {
        k = j;
        p = d(j);
      }
    }
    if (k != i) {
      d(k) = d(i);
      d(i) = p;
      // Eigenvectors are columns of v and must move with their eigenvalues.
      for (int j = 1; j <= n; ++j) std::swap(v(j, i), v(j, k));
    }
  }
  return nrot;
}

// The template bodies are visible only here, so other files can link to just these two element
// types.
template int jacobi<float>(std::span<float>, int, int, std::span<float>, std::span<float>, int);
template int jacobi<double>(std::span<double>, int, int, std::span<double>, std::span<double>, int);
template int eigen_sym<float>(std::span<float>, int, int, std::span<float>, std::span<float>, int);
template int eigen_sym<double>(std::span<double>, int, int, std::span<double>, std::span<double>, int);
template int eigen_sym_sorted<float>(std::span<float>, int, int, std::span<float>, std::span<float>, int);
template int eigen_sym_sorted<double>(std::span<double>, int, int, std::span<double>, std::span<double>, int);

void ludcmp(std::span<float> a_, int n, int lda, std::span<int> indx, float &parity, int &ierr) {
  ColMajor<float> a(a_, n, lda);
  KVL_ASSERT(indx.size() >= static_cast<size_t>(n));
  ierr = 0;
  parity = 1.0f;
  std::vector<double> vv(static_cast<size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int j = 1; j <= n; ++j) {
      double t = std::fabs(a(i, j));
      if (t > big) big = t;
    }
    // A row of zeros means a singular matrix; a is still unchanged at this point and indx is not
    // filled.
    if (big == 0.0) {
      wrtmsg(253, "ludcmp");
      ierr = 1;
      return;
    }
    // Pivots are compared relative to the largest element of their row. For rows (1000, 2000) and
    // (1, 1) the candidates are 0.5 and 1, so the second row is chosen.
    vv[i] = 1.0 / big;
  }
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) {
      double sum = a(i, j);
      for (int k = 1; k < i; ++k) sum -= static_cast<double>(a(i, k)) * a(k, j);
      a(i, j) = static_cast<float>(sum);
    }
    double big = 0.0;
    int imax = j;
    for (int i = j; i <= n; ++i) {
      double sum = a(i, j);
      for (int k = 1; k < j; ++k) sum -= static_cast<double>(a(i, k)) * a(k, j);
      a(i, j) = static_cast<float>(sum);
      double dum = vv[i] * std::fabs(sum);
      if (dum >= big) {
        big = dum;
        imax = i;
      }
    }
    if (j != imax) {
      for (int k = 1; k <= n; ++k) std::swap(a(imax, k), a(j, k));
      parity = -parity;
      // Row j's scale moves with the row; vv[j] itself is not needed again.
      vv[imax] = vv[j];
    }
    // Records the swap made at step j, not a finished permutation, so lubksb must replay the
    // entries in order.
    indx[static_cast<size_t>(j - 1)] = imax;
    // Keeps the divisor nonzero here and in lubksb; ierr is not set for it.
    if (a(j, j) == 0.0f) a(j, j) = 1e-20f;
    if (j != n) {
      double dum = 1.0 / a(j, j);
      for (int i = j + 1; i <= n; ++i) a(i, j) = static_cast<float>(a(i, j) * dum);
    }
  }
}

void lubksb(std::span<const float> a_, int n, int lda, std::span<const int> indx, std::span<float> b_) {
  ColMajor<const float> a(a_, n, lda);
  KVL_ASSERT(indx.size() >= static_cast<size_t>(n) && b_.size() >= static_cast<size_t>(n));
  auto b = [&](int i) -> float & { return b_[static_cast<size_t>(i - 1)]; };
  // Index of the first nonzero right-hand value. Until it is found the inner sum is skipped, which
  // saves work on the unit columns from matinv.
  int ii = 0;
  for (int i = 1; i <= n; ++i) {
    int ip = indx[static_cast<size_t>(i - 1)];
    KVL_ASSERT(ip >= 1 && ip <= n);
    double sum = b(ip);
    b(ip) = b(i);
    if (ii != 0) {
      for (int j = ii; j < i; ++j) sum -= static_cast<double>(a(i, j)) * b(j);
    } else if (sum != 0.0) {
      ii = i;
    }
    b(i) = static_cast<float>(sum);
  }
  // Runs upwards from the last row, since each row needs the finished values of those below it.
  for (int i = n; i >= 1; --i) {
    double sum = b(i);
    for (int j = i + 1; j <= n; ++j) sum -= static_cast<double>(a(i, j)) * b(j);
    b(i) = static_cast<float>(sum / a(i, i));
  }
}

void matinv(std::span<float> a_, int n, int lda, int &ierr) {
  ColMajor<float> a(a_, n, lda);
  // Factoring a packed copy leaves a untouched when ludcmp fails.
  std::vector<float> lu(static_cast<size_t>(n) * static_cast<size_t>(n));
  matrix_copy(a_, lda, lu, n, n, n);
  std::vector<int> indx(static_cast<size_t>(n));
  float parity;
  ludcmp(lu, n, n, indx, parity, ierr);
  if (ierr != 0) return;
  std::vector<float> col(static_cast<size_t>(n));
  for (int j = 1; j <= n; ++j) {
    // Solving for column j of the unit matrix gives column j of the inverse.
    for (int i = 1; i <= n; ++i) col[static_cast<size_t>(i - 1)] = i == j ? 1.0f : 0.0f;
    lubksb(lu, n, n, indx, col);
    for (int i = 1; i <= n; ++i) a(i, j) = col[static_cast<size_t>(i - 1)];
  }
}

void unit_matrix(std::span<float> a_, int n, int lda) {
  ColMajor<float> a(a_, n, lda);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) a(i, j) = i == j ? 1.0f : 0.0f;
}

void matrix_copy(std::span<const float> src, int lds, std::span<float> dst, int ldd, int rows, int cols) {
  KVL_ASSERT(rows >= 0 && cols >= 0 && lds >= rows && ldd >= rows);
  // Returns before cols - 1 could become negative and turn into a huge size.
  if (rows == 0 || cols == 0) return;
  size_t need_s = static_cast<size_t>(lds) * static_cast<size_t>(cols - 1) + static_cast<size_t>(rows);
  size_t need_d = static_cast<size_t>(ldd) * static_cast<size_t>(cols - 1) + static_cast<size_t>(rows);
  KVL_ASSERT(src.size() >= need_s && dst.size() >= need_d);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i)
      dst[static_cast<size_t>(j) * static_cast<size_t>(ldd) + static_cast<size_t>(i)] =
          src[static_cast<size_t>(j) * static_cast<size_t>(lds) + static_cast<size_t>(i)];
}

}  // namespace kvl
