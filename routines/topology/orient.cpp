/*
 * Turns a model into the frame of its principal axes of inertia. orient_model centres the
 * coordinates, takes the eigenvectors of the inertia tensor as the rows of a right-handed
 * rotation, cleans that matrix with orthog and applies it in place. The caller gets the rotation
 * and the translation, which belong together in a fixed order: translate first, then rotate.
 * Intermediate matrices go to the log through note_rows.
 */
#include "topology/orient.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "parameter_libraries/atom_types.h"
#include "runtime/linear_algebra.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/superposition.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "orient_model";
const std::string kIndent(15, ' ');

using Matrix3d = std::array<double, 9>;  // row by row

double det3(const Matrix3d &m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

std::string field12(double v) { return sformat("%12.4g", v); }

// The optional extra points to three values, one appended to each row; it carries the eigenvalues
// beside their eigenvectors.
void note_rows(std::string_view title, const Matrix3d &m, bool numbered, int indent, const double *extra = nullptr) {
  lognote_str("");
  lognote_str(kIndent + std::string(title));
  for (int i = 0; i < 3; ++i) {
    std::string line(static_cast<size_t>(indent), ' ');
    if (numbered) line += sformat("%3d", i + 1);
    for (int j = 0; j < 3; ++j) line += field12(m[static_cast<size_t>(3 * i + j)]);
    if (extra) line += "    " + field12(extra[i]);
    lognote_str(line);
  }
}

}  // namespace

void orthog(RowMatrix &r) {
  Matrix3d m;
  for (size_t k = 0; k < 9; ++k) m[k] = r[k];
  const double det = det3(m);
  // A determinant off by more than 0.0001 is only reported; the correction below runs in either
  // case.
  if (std::fabs(det - 1.0) > 0.0001) {
    logout_str("");
    logout_str(sformat("Determinant %10.5f for rotation matrix :", det));
    logout_str("");
    for (int i = 0; i < 3; ++i)
      logout_str(sformat("   %8.4f%8.4f%8.4f", m[static_cast<size_t>(3 * i)], m[static_cast<size_t>(3 * i + 1)],
                         m[static_cast<size_t>(3 * i + 2)]));
    double rows[3] = {0, 0, 0}, cols[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double v = m[static_cast<size_t>(3 * i + j)];
        rows[i] += v * v;
        cols[j] += v * v;
      }
    // Header columns 2, 20 and 48.
    logout_str(" matrix element" + std::string(4, ' ') + "sum of squares for row" + std::string(6, ' ') +
               "sum of squares for column");
    // Lists just the elements whose row and column are both off unit length. For a diagonal of
    // 1.1, 1, 1 the sums are 1.21 in row 1 and column 1, so element 1, 1 alone is printed.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (std::fabs(rows[i] - 1.0) > 0.0001 && std::fabs(cols[j] - 1.0) > 0.0001)
          logout_str(sformat("     %2d,%2d%15s%10.5f%18s%10.5f", i + 1, j + 1, "", rows[i], "", cols[j]));
    logerr_str("\\northog____E> orthogonality error in rotation matrix - check if serious");
  }
  // R := (R R^T)^(-1/2) R.
  std::array<double, 9> a{};  // column-major, symmetric
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Element i, j of R R^T, which is the identity when the rows are already orthonormal.
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += m[static_cast<size_t>(3 * i + k)] * m[static_cast<size_t>(3 * j + k)];
      a[static_cast<size_t>(3 * j + i)] = s;
    }
  std::array<double, 3> d{};
  std::array<double, 9> u{};  // eigenvector k in column k
  eigen_sym<double>(a, 3, 3, d, u, 3);
  Matrix3d inv_root{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) {
        // The floor keeps the inverse root finite for a singular matrix, at no more than 1e6.
        const double lambda = std::max(d[static_cast<size_t>(k)], 1e-12);
        // Rebuilds the inverse root from the eigenvectors, each weighted by one over the root of
        // its eigenvalue.
        s += u[static_cast<size_t>(3 * k + i)] * u[static_cast<size_t>(3 * k + j)] / std::sqrt(lambda);
      }
      inv_root[static_cast<size_t>(3 * i + j)] = s;
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += inv_root[static_cast<size_t>(3 * i + k)] * m[static_cast<size_t>(3 * k + j)];
      // Takes the diagonal 1.1, 1, 1 back to 1, 1, 1, since the first eigenvalue 1.21 gives the
      // factor 1 / 1.1. The factor matrix is positive definite, so a reflection would remain a
      // reflection; handedness has to be settled before the call.
      r[static_cast<size_t>(3 * i + j)] = static_cast<float>(s);
    }
}

void orient_model(Xyz c, RowMatrix &rotation, Vec3 &translation) {
  float cx = 0.0f, cy = 0.0f, cz = 0.0f;
  // With no atoms the centre stays at zero and the rotation of coordinates is skipped too, but
  // both results are still set.
  if (c.size() > 0) center_coords(c, cx, cy, cz);
  wrtmsg(501, kRoutine, {.R = {cx, cy, cz}});

  const Mat3 t = inertia_tensor(c);  // symmetric
  std::array<double, 9> a{};
  Matrix3d shown{};
  // The tensor is symmetric, so one index serves the column order of the solver and the row order
  // of the log.
  for (size_t k = 0; k < 9; ++k) a[k] = shown[k] = t[k];
  note_rows("Inertia matrix for centered system:", shown, true, 15);

  std::array<double, 3> d{};
  std::array<double, 9> v{};  // eigenvector k in column k
  eigen_sym_sorted<double>(a, 3, 3, d, v, 3);
  Matrix3d rows{};  // row k: eigenvector k
  // Storage index 3k + i means column k in v and row k in rows, so the plain copy transposes. Rows
  // are needed because multiplying by them projects a point onto the axes.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) rows[static_cast<size_t>(3 * k + i)] = v[static_cast<size_t>(3 * k + i)];
  // det V = det V^T; a left-handed set loses the sign of its first axis.
  if (det3(rows) < 0.0)
    for (int i = 0; i < 3; ++i) rows[static_cast<size_t>(i)] = -rows[static_cast<size_t>(i)];
  note_rows("Eigenvectors and eigenvalues for the righthanded CS:", rows, true, 15, d.data());

  for (size_t k = 0; k < 9; ++k) rotation[k] = static_cast<float>(rows[k]);
  // Rounding to float leaves the rows slightly off orthonormal, and this restores them before the
  // matrix is used.
  orthog(rotation);
  Matrix3d r{};
  for (size_t k = 0; k < 9; ++k) r[k] = rotation[k];
  note_rows("ROTATION_MATRIX (pre-multiply) =", r, false, 18);

  // Mat3 is stored column by column.
  const Mat3 m = {rotation[0], rotation[3], rotation[6], rotation[1], rotation[4],
                  rotation[7], rotation[2], rotation[5], rotation[8]};
  if (c.size() > 0) rotate_coords(m, c);
  // The negated centre, so that a point x of the input maps to R (x + translation).
  translation = {-cx, -cy, -cz};
}

int kvl_model_orient_f(model &mdl, RowMatrix &rotation, Vec3 &translation) {
  if (check_model_atoms(mdl, "kvl_model_orient_f") != 0) return 1;
  coordinates &cd = mdl.cd;
  // Covers the real atoms only, limited to the allocated length; pseudo atoms beyond natm are not
  // moved.
  const size_t n = static_cast<size_t>(std::clamp<int64_t>(cd.natm, 0, cd.x.ubound()));
  // The spans view the model's own arrays, so the orientation happens in place and the coordinates
  // must be marked afterwards.
  Xyz xyz{{cd.x.data(), n}, {cd.y.data(), n}, {cd.z.data(), n}};
  orient_model(xyz, rotation, translation);
  coordinates_mark_dirty(cd);
  return 0;
}

}  // namespace kvl
