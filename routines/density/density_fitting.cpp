/*
 * Fits atom components into a density map by a search over rigid shifts and rotations, and writes
 * the poses and maps it finds. dock_component drives one component: it scores the start, calls
 * tran_rot once for rotation alone and then for each translation step, and writes the kept
 * solutions. tran_rot hands each shifted pose to rotate, which searches orientations and files
 * good ones through insert_solution, and then to mc_min, which accepts or rejects it. All of them
 * share fit() and em_state(), so two searches must not run at once, and a pose must be in
 * score_position before it is scored.
 */
#include "density/density_fitting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "density/density_maps.h"
#include "density/mrc_files.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr double kDegrees = 57.29578;
constexpr double kPi = 3.14159265358979323846;

std::string rule(std::string_view head, int n) { return std::string(head) + std::string(static_cast<size_t>(n), '-'); }
std::string rule_eq(std::string_view head, int n) {
  return std::string(head) + std::string(static_cast<size_t>(n), '=');
}
std::string f3(const char *fmt, const double v[3]) { return sformat(fmt, v[0], v[1], v[2]); }

void line_out(FileHandle *fh, std::string_view text) {
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  write_line(fh, s);
}

// The text field of n characters, blank-padded.
std::string field(const char *p, size_t n) { return std::string(p, n); }

// A pose as atom records; x, y, z in the map frame.
template <class Pos>
int write_pose(const density &den, const std::string &path, const std::vector<em_atom> &atoms, Pos &&pos) {
  FileHandle *fh = nullptr;
  if (int st = file_openf(fh, path, "w"); st != 0) return st;
  const double v = den.voxel_size;
  for (size_t i = 0; i < atoms.size(); ++i) {
    const em_atom &a = atoms[i];
    double p[3];
    pos(i, p);
    std::string s = sformat("ATOM  %5d ", static_cast<int>(i + 1)) + field(a.name, 4) + " " + field(a.residue_name, 3) +
                    "  " + field(a.residue_number, 5) + "   ";
    // Adding the origin and taking off one voxel turns map-frame positions into file coordinates:
    // with voxel size 2 and origin 10, a position of 2 is written as 10.
    for (int k = 0; k < 3; ++k) s += sformat("%8.3f", p[k] + den.origin[k] - v);
    s += std::string(18, ' ') + field(a.segment, 4);
    line_out(fh, s);
  }
  int st = 0;
  // The status of closing the file is the result, so an error that shows up only at the close
  // still reaches the caller.
  file_closef(fh, st);
  return st;
}

}  // namespace

fit_state &fit() {
  static fit_state state;
  return state;
}

// Drops the low 8 bits of a draw and scales by 2^-24. For a 32-bit draw the result lies in [0, 1),
// with 16777215/16777216 as the largest value.
double fit_uniform() { return static_cast<double>(fit().rng() >> 8) * (1.0 / 16777216.0); }

// Strips the directory and the last extension, so "dir/a.b.pdb" gives "a.b". A dot in first place
// is kept, which saves a name such as ".pdb" from becoming empty.
std::string component_tag(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// Takes the mass-weighted mean of the positions. It divides by component.mass, which must already
// be the sum of the atom masses; without a positive mass the centre becomes 0.
void component_centre(em_work_state &st) {
  double s[3] = {};
  for (const em_atom &a : st.atoms)
    for (int k = 0; k < 3; ++k) s[k] += a.mass * a.position[k];
  for (int k = 0; k < 3; ++k) st.component.centre[k] = st.component.mass > 0.0 ? s[k] / st.component.mass : 0.0;
}

// Starting both bounds at the first atom allows the else-if below, as no later atom can lie
// outside both. Without atoms the old bounds stay.
void component_bounds(em_work_state &st) {
  if (st.atoms.empty()) return;
  for (int k = 0; k < 3; ++k) st.component.upper[k] = st.component.lower[k] = st.atoms[0].position[k];
  for (size_t i = 1; i < st.atoms.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const double p = st.atoms[i].position[k];
      if (p < st.component.lower[k])
        st.component.lower[k] = p;
      else if (p > st.component.upper[k])
        st.component.upper[k] = p;
    }
}

namespace {

using matrix3 = std::array<std::array<double, 3>, 3>;

// z-x-z rotation: phi about z, theta about the new x, psi about the new z.
matrix3 euler_matrix(double phi, double theta, double psi) {
  const double cf = std::cos(phi), sf = std::sin(phi), ct = std::cos(theta), stt = std::sin(theta), cp = std::cos(psi),
               sp = std::sin(psi);
  return {{{cp * cf - sp * sf * ct, cp * sf + sp * cf * ct, sp * stt},
           {-sp * cf - cp * sf * ct, cp * cf * ct - sp * sf, cp * stt},
           {sf * stt, -cf * stt, ct}}};
}

// The z-x-z angles of a rotation, each in [0, 2 pi).
std::array<double, 3> euler_angles(const matrix3 &m) {
  auto wrap = [](double a) { return a < 0.0 ? a + 2.0 * kPi : a; };
  // Rounding can push the element just past 1, where acos would give NaN, hence the clamp.
  const double theta = std::acos(std::clamp(m[2][2], -1.0, 1.0));
  // With theta at 0 or pi, phi and psi turn about the same line and only their sum or difference
  // is defined. Phi takes all of it and psi is set to 0.
  if (std::sin(theta) < 1e-9) return {wrap(std::atan2(m[0][1], m[0][0])), theta, 0.0};
  return {wrap(std::atan2(m[2][0], -m[2][1])), theta, wrap(std::atan2(m[0][2], m[1][2]))};
}

// Applied to a position, the product turns by b first and then by a.
matrix3 product(const matrix3 &a, const matrix3 &b) {
  matrix3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// For a rotation matrix the transpose is also the inverse, which is how rotate uses it.
matrix3 transposed(const matrix3 &a) {
  matrix3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

// The rotated pose of `position` about the centre into score_position; the
// rotation shift into d.
void rotate_matrix(em_work_state &st, const matrix3 &m, double d[3]) {
  // The atoms are turned about the origin, and the move of their centre of mass is then taken off,
  // so the centre stays in place. A centre at (10, 0, 0) with phi = 90 degrees goes to (0, -10,
  // 0), so d is (-10, -10, 0). This needs component.centre to match the current positions, which
  // are not changed here.
  double s[3] = {};
  for (em_atom &a : st.atoms) {
    for (int r = 0; r < 3; ++r)
      a.score_position[r] = m[r][0] * a.position[0] + m[r][1] * a.position[1] + m[r][2] * a.position[2];
    for (int k = 0; k < 3; ++k) s[k] += a.mass * a.score_position[k];
  }
  for (int k = 0; k < 3; ++k)
    d[k] = (st.component.mass > 0.0 ? s[k] / st.component.mass : 0.0) - st.component.centre[k];
  for (em_atom &a : st.atoms)
    for (int k = 0; k < 3; ++k) a.score_position[k] -= d[k];
}

}  // namespace

// Files the pose in score_position under rank r of component c. best_ccf is ordered by rank, while
// best_model is ordered by slot, and the rank table gives the rank each slot holds. Poses
// therefore stay where they are and only rank numbers change.
void insert_solution(int c, double score, int r, int &first) {
  fit_state &f = fit();
  const int nsol = f.nsol;
  int prev = f.slot;
  if (first == 1) {
    first = 0;
    // The first insertion starts from slot 1, because dock_component has already stored the
    // starting pose there.
    prev = 1;
  }
  int a = prev + 1;
  f.slot = a;
  auto &ccf = f.best_ccf[static_cast<size_t>(c - 1)];
  auto &rk = f.rank[static_cast<size_t>(c - 1)];
  // The shift runs from the bottom up so that no score is overwritten before it has been moved.
  for (int k = nsol; k >= r + 1; --k) ccf[static_cast<size_t>(k - 1)] = ccf[static_cast<size_t>(k - 2)];
  ccf[static_cast<size_t>(r - 1)] = score;
  // With all slots in use, the pose of last rank is replaced. With nsol = 3, slot ranks 1, 3, 2
  // and a new rank 2, slot 3 drops to rank 3 and slot 2 takes the new pose, giving 1, 2, 3.
  if (a > nsol) {
    int freed = 0;
    for (int s = 1; s <= nsol; ++s) {
      int &q = rk[static_cast<size_t>(s - 1)];
      if (q == nsol && freed == 0)
        freed = s;
      else if (q >= r)
        ++q;
    }
    if (freed == 0) return;  // no slot holds the last rank: nothing to replace
    rk[static_cast<size_t>(freed - 1)] = r;
    a = freed;
  } else {
    for (int s = 1; s < a; ++s)
      if (rk[static_cast<size_t>(s - 1)] >= r) ++rk[static_cast<size_t>(s - 1)];
    rk[static_cast<size_t>(a - 1)] = r;
  }
  auto &pose = f.best_model[static_cast<size_t>(c - 1)][static_cast<size_t>(a - 1)];
  const auto &atoms = em_state().atoms;
  pose.resize(atoms.size() * 3);
  for (size_t i = 0; i < atoms.size(); ++i)
    for (int k = 0; k < 3; ++k) pose[i * 3 + static_cast<size_t>(k)] = static_cast<float>(atoms[i].score_position[k]);
}

double density_score(const density &den) { return den.ccf_type == CCF_LOCAL ? lccf_pdb2map(den) : ccf_pdb2map(den, 2); }

// Divides a non-local score by the root of the product of the model's and the map's sums of
// squares, or gives 0 when that is not positive. Local scores pass unchanged. It serves reports
// only; acceptance compares the raw scores.
double normalised(const density &den, double score) {
  if (den.ccf_type == CCF_LOCAL) return score;
  const double n = std::sqrt(em_state().em_model_sumsq * static_cast<double>(den.map_sum_sq));
  return n > 0.0 ? score / n : 0.0;
}

// Searches orientations of the current positions about their centre, on a coarse grid first and
// then on finer ones around the best so far. The winner is rescored with density_score, filed
// among the kept solutions if it ranks, and left in rotation_best_position, where mc_min finds it.
void rotate(const density &den, double step, int c, double &score, int &first) {
  fit_state &f = fit();
  em_work_state &st = em_state();
  std::fill(std::begin(f.rotation), std::end(f.rotation), 0.0);
  // Without a result the current pose is rescored.
  for (em_atom &a : st.atoms) std::copy_n(a.position, 3, a.rotation_best_position);
  double s = step;
  // Rounds go on while the step is above 0.2 degrees, and each one divides it by 5. A start of 35
  // degrees gives the steps 35, 7, 1.4 and 0.28, so four rounds.
  if (s * kDegrees + 0.8 > 1.0) {
    double centre[3] = {kPi, kPi / 2, kPi}, half[3] = {kPi, kPi / 2, kPi};
    // Rounds after the first search z-x-z angles about (0, pi/2, 0), which
    // stands for the best rotation of the first round: about theta = 0 the
    // angles would only tilt about axes near x.
    const matrix3 chart = transposed(euler_matrix(0.0, kPi / 2, 0.0));
    matrix3 base = euler_matrix(0.0, 0.0, 0.0);
    double best = 0.0, found[3] = {};
    for (int round = 1; s * kDegrees + 0.8 > 1.0; ++round) {
      int n[3];
      // The count is cut to a whole number and the grid starts at the lower end of the range. A
      // 35-degree step gives 9 values of phi, from 0 to 280, and 4 of theta. A count of 0 on one
      // axis makes the round try nothing.
      for (int k = 0; k < 3; ++k) n[k] = static_cast<int>(2.0 * half[k] / s - 1.0);
      bool improved = false;
      for (int j = 1; j <= n[0]; ++j)
        for (int k = 1; k <= n[1]; ++k)
          for (int l = 1; l <= n[2]; ++l) {
            const double phi = centre[0] - half[0] + (j - 1) * s, theta = centre[1] - half[1] + (k - 1) * s,
                         psi = centre[2] - half[2] + (l - 1) * s;
            const matrix3 m = product(euler_matrix(phi, theta, psi), base);
            double d[3];
            rotate_matrix(st, m, d);
            const double q = ccf_pdb2map(den, 1);
            // Since best starts at 0, an orientation counts only with a positive score. These mode
            // 1 scores are compared just with each other, not with the kept ones.
            if (q > best) {
              best = q;
              // The reported angles come from the combined matrix. The grid angles are kept apart
              // in found, because the next centre is expressed in them.
              const std::array<double, 3> e = euler_angles(m);
              std::copy_n(e.begin(), 3, f.rotation);
              std::copy_n(d, 3, f.rotation + 3);
              for (em_atom &a : st.atoms) std::copy_n(a.score_position, 3, a.rotation_best_position);
              improved = true;
              found[0] = phi, found[1] = theta, found[2] = psi;
            }
          }
      const std::string r = rule("rotate > ", 62);
      if (improved) {
        lognote_str(sformat("rotate > Summary of search round%2d - increase in the score", round));
        lognote_str(sformat(
            "rotate > Orientation range:\\nrotate > phi=%5.1f->%5.1f  theta=%5.1f->%5.1f  psi=%5.1f->%5.1f",
            (centre[0] - half[0]) * kDegrees, (centre[0] + half[0]) * kDegrees, (centre[1] - half[1]) * kDegrees,
            (centre[1] + half[1]) * kDegrees, (centre[2] - half[2]) * kDegrees, (centre[2] + half[2]) * kDegrees));
        lognote_str(sformat("rotate > Step size:%6.2f", s * kDegrees));
        lognote_str(
            sformat("rotate > The rotation angles (phi, teta, psi) for the best fit are:\\nrotate > %5.1f %5.1f %5.1f",
                    f.rotation[0] * kDegrees, f.rotation[1] * kDegrees, f.rotation[2] * kDegrees));
        lognote_str("rotate > The translation vector (x, y, z) for the best fit is:\\n" +
                    f3("rotate > %7.1f %7.1f %7.1f", f.rotation + 3));
        lognote_str(sformat("rotate > The simple score is:%10.2f", best));
        lognote_str(r);
        // The centre moves only after the summary has printed the range that this round searched.
        std::copy_n(found, 3, centre);
      } else {
        lognote_str(sformat("rotate > Search round%2d - no increase in the score", round));
        lognote_str(r);
      }
      s /= 5.0;
      if (round == 1) {
        // The half range is 20 degrees in the second round and an eighth of the previous one from
        // then on: 2.5, then 0.3125.
        half[0] = half[1] = half[2] = kPi / 9.0;
        // The base must be built before the centre is reset, because it takes its angles from
        // there.
        base = product(chart, euler_matrix(centre[0], centre[1], centre[2]));
        centre[0] = 0.0, centre[1] = kPi / 2, centre[2] = 0.0;
      } else
        for (double &h : half) h *= 0.125;
    }
  }
  // score_position still holds the last orientation tried, so the best one is put back before
  // scoring and filing.
  for (em_atom &a : st.atoms) std::copy_n(a.rotation_best_position, 3, a.score_position);
  score = density_score(den);
  auto &ccf = f.best_ccf[static_cast<size_t>(c - 1)];
  if (score > 0.0)
    for (int r = 1; r <= f.nsol; ++r) {
      const double kept = ccf[static_cast<size_t>(r - 1)];
      // An equal score ends the scan, so the same solution is not filed twice. Empty ranks hold 0,
      // so a positive score fills them.
      if (kept == score) break;
      if (kept < score) {
        insert_solution(c, score, r, first);
        break;
      }
    }
  // Equality with the top score means that this pose has just become the best or ties with it, and
  // only then does it replace best_position.
  if (score != ccf[0])
    lognote_str("rotate > no increase in the score");
  else
    for (em_atom &a : st.atoms) std::copy_n(a.rotation_best_position, 3, a.best_position);
}

// Decides whether the pose just rotated becomes the accepted one. A better score is taken at once;
// any other is taken with probability exp((score - accepted) / (10 T)). With T = 30, a score lower
// by 300 passes with probability 0.37, and an equal one has p = 1. A random number is drawn only
// when the score is not better.
void mc_min(const density &den, double score, int k, double &accepted, const double t[3]) {
  fit_state &f = fit();
  em_work_state &st = em_state();
  if (k == 1) f.temperature = f.t0;
  const std::string tline = sformat("MC_min > T = %7.1f", f.temperature);
  const std::string tvec =
      "MC_min > The tanslation vector (x, y, z) from last center of mass:\\n" + f3("MC_min > %7.1f %7.1f %7.1f", t);
  const std::string cline =
      f3("MC_min > The new center of mass of the protein (x, y, z):%5.1f %5.1f %5.1f", st.component.centre);
  if (score > accepted) {
    lognote_str(sformat("MC_min > Summary of minimization step number%4d \\n", k) + rule_eq("MC_min > ", 49));
    lognote_str(tline);
    lognote_str(tvec);
    lognote_str(cline);
    lognote_str(sformat("MC_min > The global score is:%15.4f\\n", normalised(den, score)) + rule("MC_min > ", 65));
    accepted = score;
    return;
  }
  const double u = fit_uniform();
  const double p = std::exp((score - accepted) / (10.0 * f.temperature));
  lognote_str(sformat("MC_min > step no. %4d   P=%8.3f   random=%8.3f", k, p, u));
  const std::string head =
      sformat("MC_min > Summary of minimization step number%4d (Monte Carlo)\\n", k) + rule_eq("MC_min > ", 40);
  if (p > u) {
    accepted = score;
    // An accepted worse pose is copied here because rotate does so only for top scores, and
    // tran_rot takes its next start from best_position.
    for (em_atom &a : st.atoms) std::copy_n(a.rotation_best_position, 3, a.best_position);
    lognote_str(head);
    lognote_str(cline);
    lognote_str(tvec);
    lognote_str(tline);
    lognote_str(sformat("MC_min > The global score is:%15.4f\\n", normalised(den, score)) + rule("MC_min > ", 71));
  } else {
    lognote_str(head);
    lognote_str("MC_min > no increase in the score");
    lognote_str(tline);
    lognote_str(sformat("MC_min > The global score is:%15.4f\\n", normalised(den, accepted)) + rule("MC_min > ", 71));
  }
}

// Makes one search step of the given type. It starts with the top kept score as accepted, and on
// success leaves the chosen pose in position for the next step. The random and rotation-only types
// return early without a gain, with the positions as they were.
void tran_rot(const density &den, double step, FileHandle *out, double &score, int c, int k, int type, double &accepted,
              int &first) {
  fit_state &f = fit();
  em_work_state &st = em_state();
  accepted = f.best_ccf[static_cast<size_t>(c - 1)][0];
  double vec[3] = {}, angles[3] = {}, shift[3] = {};
  const double v = den.voxel_size;
  auto take_record = [&](const double *V) {
    std::copy_n(V, 3, vec);
    std::copy_n(f.rotation, 3, angles);
    std::copy_n(f.rotation + 3, 3, shift);
  };
  auto move = [&](const double *V) {
    lognote_str(f3("TranRot> The translation vector in voxel units (x, y, z):%7.1f %7.1f %7.1f", V));
    lognote_str(rule("TranRot> ", 71));
    for (em_atom &a : st.atoms)
      for (int i = 0; i < 3; ++i) a.position[i] = a.saved_position[i] - v * V[i];
    // The centre must follow the shift before rotate runs, since the atoms are turned about it.
    component_centre(st);
    rotate(den, step, c, score, first);
    mc_min(den, score, k, accepted, V);
  };
  if (type == TRANSLATE_NONE) {
    rotate(den, step, c, score, first);
    line_out(out, "TranRot> Minimization step no. 1 (only rotation)");
    line_out(out, rule_eq("TranRot> ", 38));
    if (score <= accepted) {
      line_out(out, "TranRot> Summary of global rotation - no increase in the score");
      return;
    }
    accepted = score;
    const double zero[3] = {};
    take_record(zero);
  } else if (type == TRANSLATE_RANDOM) {
    for (em_atom &a : st.atoms) std::copy_n(a.position, 3, a.saved_position);
    double V[3];
    for (double &x : V) x = fit_uniform() < 0.33 ? -1.0 : 1.0;
    move(V);
    // mc_min sets accepted to the score of any pose it takes, so a lower score here means a
    // rejected move, which is undone together with its centre.
    if (score < accepted) {
      for (em_atom &a : st.atoms) std::copy_n(a.saved_position, 3, a.position);
      component_centre(st);
      return;
    }
    take_record(V);
    line_out(out, sformat("TranRot> Minimization step no.%4d", k));
    line_out(out, rule_eq("TranRot> ", 25));
    lognote_str(f3("TranRot> The new center of mass of the protein (x, y, z):%5.1f %5.1f %5.1f", st.component.centre));
  } else {
    for (em_atom &a : st.atoms) std::copy_n(a.position, 3, a.saved_position);
    line_out(out, sformat("TranRot> Local exhaustive optimization for minimization step no.%4d", k));
    for (int x = -1; x <= 1; ++x)
      for (int y = -1; y <= 1; ++y)
        for (int z = -1; z <= 1; ++z) {
          // The zero shift is skipped, which leaves 26 neighbouring positions to try.
          if (x == 0 && y == 0 && z == 0) continue;
          const double V[3] = {double(x), double(y), double(z)};
          move(V);
          // Equality shows that mc_min took this move, so the record ends up with the last one
          // taken.
          if (score == accepted) take_record(V);
        }
  }
  for (em_atom &a : st.atoms) std::copy_n(a.best_position, 3, a.position);
  // After the exhaustive search the centre still belongs to the last shift tried. The random type
  // has just one shift, and rotating about the centre does not move it.
  if (type == TRANSLATE_EXHAUSTIVE) component_centre(st);
  line_out(out, f3("TranRot> The new center of mass of the protein (x, y, z):%5.1f %5.1f %5.1f", st.component.centre));
  line_out(out, f3("TranRot> The best translation vector in voxel units (x, y, z):%7.1f %7.1f %7.1f", vec));
  line_out(out, "TranRot> The rotation angles (phi, theta, psi) for the best fit are:");
  const double deg[3] = {angles[0] * kDegrees, angles[1] * kDegrees, angles[2] * kDegrees};
  line_out(out, f3("TranRot> %5.1f %5.1f %5.1f", deg));
  line_out(out, "TranRot> The second translation vector (x, y, z) for the best fit is:");
  line_out(out, f3("TranRot> %7.1f %7.1f %7.1f", shift));
  line_out(out, sformat("TranRot> The global score is:%15.4f", normalised(den, accepted)));
  line_out(out, rule("TranRot> ", 63));
}

void copy_model_map(std::vector<float> &dst, const std::vector<double> &src) {
  dst.resize(src.size());
  std::transform(src.begin(), src.end(), dst.begin(), [](double x) { return static_cast<float>(x); });
}

// Writes newgridprot, which copy_model_map must have filled before. The format word is also the
// file extension, so trailing blanks are cut from it and from the base name. A word that is not in
// the list returns 1.
int write_fitted_map(const density &den, int c, std::string_view format, std::string_view base) {
  optvar var;
  if (int st = read_optvar("XPLOR MRC CCP4", format, var, "EM_FILE_FORMAT", false, false); st != 0) return 1;
  const em_work_state &st = em_state();
  lognote_str(sformat("MAP   > Writing density map.%3d: %-50.50s\\n", c, st.component.name.c_str()) +
              rule_eq("MAP   > ", 68));
  std::string word(format);
  while (!word.empty() && word.back() == ' ') word.pop_back();
  std::string path(base);
  while (!path.empty() && path.back() == ' ') path.pop_back();
  path += "." + word;
  if (optvar_index(var) == 1) {
    FileHandle *fh = nullptr;
    if (int s = file_openf(fh, path, "w"); s != 0) return s;
    write_xplor(fh, st.newgridprot, den.nx, den.ny, den.nz);
    int s = 0;
    file_closef(fh, s);
    return s;
  }
  return write_mrc(st.newgridprot, path, den.nx, den.ny, den.nz, den.voxel_size, den.origin);
}

int dock_component(const density &den, const double shift[3], double &score, double step, FileHandle *out,
                   int translation_type, int c, int run, FileHandle *result, std::string_view format) {
  fit_state &f = fit();
  em_work_state &st = em_state();
  const std::string tag = component_tag(st.component.name);
  for (em_atom &a : st.atoms)
    for (int k = 0; k < 3; ++k) a.position[k] -= shift[k];
  // The centre gets the same shift as the atoms and so stays valid without being summed again.
  for (int k = 0; k < 3; ++k) st.component.centre[k] -= shift[k];
  component_bounds(st);
  auto current = [&](size_t i, double p[3]) { std::copy_n(st.atoms[i].position, 3, p); };
  if (int s = write_pose(den, tag + "_init_" + std::to_string(run) + ".pdb", st.atoms, current); s != 0) return s;
  for (em_atom &a : st.atoms) std::copy_n(a.position, 3, a.score_position);
  // The starting map is written in the first run only, as its name carries no run number, unlike
  // those of the pose files.
  if (run == 1) {
    pdb2map(den);
    copy_model_map(st.newgridprot, st.gridprot);
    if (int s = write_fitted_map(den, c, format, tag + "_init"); s != 0) return s;
  }
  score = density_score(den);
  auto &ccf = f.best_ccf[static_cast<size_t>(c - 1)];
  auto &rk = f.rank[static_cast<size_t>(c - 1)];
  std::fill(ccf.begin(), ccf.end(), 0.0);
  std::fill(rk.begin(), rk.end(), 0);
  // The starting pose takes rank 1 and slot 1, so later poses must beat its score to come first.
  ccf[0] = score;
  rk[0] = 1;
  const std::string l1 = f3("dock   > The first center of mass of the protein on the grid (x, y, z):%5.1f %5.1f %5.1f",
                            st.component.centre);
  const std::string l2 = sformat("dock   > The first global score is:%15.4f", normalised(den, score));
  const std::string l4 = rule_eq("dock   > ", 63);
  for (const std::string &l : {l1, l2, std::string("dock   > Starting translation/rotation search"), l4})
    line_out(out, l);
  lognote_str(l1);
  lognote_str(l2 + "\\ndock   > Starting translation/rotation search");
  lognote_str(l4);
  auto &slot1 = f.best_model[static_cast<size_t>(c - 1)][0];
  slot1.resize(st.atoms.size() * 3);
  for (size_t i = 0; i < st.atoms.size(); ++i)
    for (int k = 0; k < 3; ++k)
      slot1[i * 3 + static_cast<size_t>(k)] = static_cast<float>(st.atoms[i].score_position[k]);
  int first = 1, k = 0;
  double accepted = 0.0;
  // The rotation-only step has number 0, so the translation steps begin at 1, where mc_min resets
  // the temperature.
  tran_rot(den, step, out, score, c, k, TRANSLATE_NONE, accepted, first);
  if (translation_type != TRANSLATE_NONE)
    while (k < f.translation_steps) {
      ++k;
      tran_rot(den, step, out, score, c, k, translation_type, accepted, first);
    }
  for (int s = 1; s <= f.nsol; ++s) {
    // Files are numbered by rank and not by slot; rank 0 marks a slot that was never filled.
    const int r = rk[static_cast<size_t>(s - 1)];
    if (r == 0) continue;
    const auto &pose = f.best_model[static_cast<size_t>(c - 1)][static_cast<size_t>(s - 1)];
    auto kept = [&](size_t i, double p[3]) {
      for (int q = 0; q < 3; ++q) p[q] = pose[i * 3 + static_cast<size_t>(q)];
    };
    const std::string name = tag + "_" + std::to_string(run) + "_" + std::to_string(r) + ".pdb";
    if (int e = write_pose(den, name, st.atoms, kept); e != 0) return e;
  }
  std::vector<std::string> lines = {sformat("Grid unit%3d", run), "The best score(s):"};
  if (f.nsol >= 1) {
    lines.push_back(f3("center of mass of the best position X=%4.1f   Y=%4.1f   Z=%4.1f", st.component.centre));
    for (int s = 1; s <= f.nsol; ++s)
      lines.push_back(sformat("Solution%3d   %12.4f", s, normalised(den, ccf[static_cast<size_t>(s - 1)])));
  }
  for (const std::string &l : lines) {
    line_out(result, l);
    lognote_str(l);
  }
  // The map of the best kept pose (rank 1), not of the last pose tried.
  for (int s = 1; s <= f.nsol; ++s) {
    if (rk[static_cast<size_t>(s - 1)] != 1) continue;
    const auto &pose = f.best_model[static_cast<size_t>(c - 1)][static_cast<size_t>(s - 1)];
    if (pose.size() != st.atoms.size() * 3) break;
    // The best pose goes back into score_position before the final map is made, as the last trial
    // has left its own there.
    for (size_t i = 0; i < st.atoms.size(); ++i)
      for (int q = 0; q < 3; ++q) st.atoms[i].score_position[q] = pose[i * 3 + static_cast<size_t>(q)];
    break;
  }
  pdb2map(den);
  copy_model_map(st.newgridprot, st.gridprot);
  return write_fitted_map(den, c, format, tag + "_best");
}

}  // namespace kvl
