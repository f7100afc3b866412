/*
 * Assigns secondary-structure codes to residues from CA-CA distances alone, measures how straight
 * the chain runs at each residue, and writes the codes as a table. ss_ca finds the CA atoms,
 * computes the distances once in a distance_band, and runs ss_ca_type for one library entry after
 * another on the same codes. An entry claims only residues whose code is still 0, so earlier
 * entries take precedence. The ss_p_records keep window deviations by entry and residue for the
 * later steps and for write_ss_table. straightness works apart from the codes.
 */
#include "structure_properties/secondary_structure.h"

#include <algorithm>
#include <cmath>

#include "parameter_libraries/identifiers.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/superposition.h"
#include "runtime/text.h"
#include "structure_properties/chain_column.h"

namespace kvl {

namespace {

// Larger than a real cut-off, so a strand residue with no partner at all fails the test in
// strand_check and loses its code.
constexpr float kNoStrandNeighbour = 9.9e31f;

// CA-CA distances of each residue to the next W - 1 residues (0 where a CA
// is absent), computed once for all library entries.
class distance_band {
 public:
  distance_band(const coordinates &cd, std::span<const int> ca, int width) : width_(std::max(width, 1)) {
    const int n = static_cast<int>(ca.size());
    n_ = n;
    d_.assign(static_cast<size_t>(n) * static_cast<size_t>(width_), 0.0f);
    for (int r = 1; r <= n; ++r)
      for (int s = r + 1; s <= std::min(r + width_ - 1, n); ++s) {
        const int a = ca[static_cast<size_t>(r - 1)], b = ca[static_cast<size_t>(s - 1)];
        if (a > 0 && b > 0) d_[slot(r, s)] = dist3(cd.x(a), cd.y(a), cd.z(a), cd.x(b), cd.y(b), cd.z(b));
      }
  }
  // r < s < r + W.
  float operator()(int r, int s) const { return d_[slot(r, s)]; }

 private:
  // Each residue owns width_ slots, indexed by s - r: at width 5 the pair 3, 5 is in slot 2 * 5 +
  // 2 = 12. An s beyond the stated range would land in another residue's slots.
  size_t slot(int r, int s) const {
    return static_cast<size_t>(r - 1) * static_cast<size_t>(width_) + static_cast<size_t>(s - r);
  }
  int width_ = 1;
  int n_ = 0;
  std::vector<float> d_;
};

// The codes span points at the caller's array, so a change made for one library entry is seen by
// the next. ca_distance needs a CA in both residues; ask has_ca first.
struct ss_pass {
  std::span<int> codes;  // codes[i - 1] is the code of residue i
  std::span<const int> ca;
  const coordinates &cd;
  int n;
  int &code(int i) { return codes[static_cast<size_t>(i - 1)]; }
  bool has_ca(int i) const { return ca[static_cast<size_t>(i - 1)] > 0; }
  float ca_distance(int i, int j) const {
    const int a = ca[static_cast<size_t>(i - 1)], b = ca[static_cast<size_t>(j - 1)];
    return dist3(cd.x(a), cd.y(a), cd.z(a), cd.x(b), cd.y(b), cd.z(b));
  }
};

// Removes strand residues that have no partner close by. The third record value becomes the
// distance to the nearest member CA, of this or another strand, at least three residues away in
// the sequence, since nearer ones are close in any chain.
void strand_check(ss_pass &s, int k, int e, float cutoff, ss_p_records &p) {
  for (int j = 1; j <= s.n; ++j) p.at(k, j)[2] = 0.0f;
  std::vector<int> members;
  for (int j = 1; j <= s.n; ++j)
    if (in_ss_element(s.codes, j, e)) members.push_back(j);
  for (int j : members) {
    if (!s.has_ca(j)) continue;
    float nearest = kNoStrandNeighbour;
    for (int l : members)
      if (std::abs(j - l) > 2 && s.has_ca(l)) nearest = std::min(nearest, s.ca_distance(j, l));
    p.at(k, j)[2] = nearest;
  }
  // Members without a CA have no record and keep their code.
  for (int j = 1; j <= s.n; ++j)
    if (s.has_ca(j) && in_ss_element(s.codes, j, e) && p.at(k, j)[2] > cutoff) s.code(j) = 0;
}

// Runs one library entry in a fixed order: score windows, claim residues, mark kinks, check strand
// partners, drop short elements, tidy kinks. Each step reads the codes the last one left, so a
// strand trimmed by strand_check can still be dropped as too short.
void ss_ca_type(ss_pass &s, const distance_band &band, const libraries &libs, int k, int strand_code, ss_p_records &p) {
  const int n = s.n, e = libs.itypss(k), w = libs.nresss(k);
  auto cut = [&](int c) { return libs.sscut(c, k); };
  // Window deviations; a window of two residues or fewer divides by its
  // pair count.
  const int q = w > 2 ? ((w - 1) * (w - 2)) / 2 : std::max(w * (w - 1) / 2, 1);
  for (int start = 1; start <= n; ++start) {
    std::array<float, 3> &rec = p.at(k, start);
    rec[0] = rec[1] = 0.0f;
    // A window that would run past n keeps zeros, which do not exceed a limit of 0 or more in the
    // kink test below.
    if (start > n - w + 1) continue;
    double sum = 0.0;
    float largest = 0.0f;
    for (int j = 1; j <= w; ++j)
      for (int l = j + 1; l <= w; ++l) {
        // A pair with an absent CA has distance 0 in the band, so the whole library distance
        // counts as deviation and tells against the window.
        const float d = band(start + j - 1, start + l - 1) - libs.dstss(j, l, k);
        largest = std::max(largest, std::fabs(d));
        sum += static_cast<double>(d) * d;
      }
    rec[0] = static_cast<float>(std::sqrt(sum / q));
    rec[1] = largest;
  }
  // Accepted windows give their code to residues with a CA that have none.
  for (int start = 1; start <= n - w + 1; ++start) {
    const std::array<float, 3> &rec = p.at(k, start);
    if (!(rec[0] < cut(1) && rec[1] < cut(2))) continue;
    for (int r = start; r <= start + w - 1; ++r)
      if (s.has_ca(r) && s.code(r) == 0) s.code(r) = e;
  }
  // Kinks: the middle of each stretch of bad windows inside an element.
  bool bad = false;
  int a = 0, b = 0;
  for (int j = 2; j <= n; ++j) {
    if (s.code(j) == e && s.code(j - 1) == e) {
      const std::array<float, 3> &rec = p.at(k, j);
      if (rec[0] > cut(3) || rec[1] > cut(4)) {
        b = j + w;
        if (!bad) a = j;
        bad = true;
      } else if (bad) {
        // With w = 5 and bad windows at j = 10 to 12, a = 10 and b = 12 + 5 = 17, so at j = 13 the
        // kink goes to 27 / 2 = 13. It needs a good window later in the same element and code e on
        // the residue after it.
        const int m = (a + b) / 2;
        if (m + 1 <= n && s.code(m + 1) == e) s.code(m) = kSsKink;
        bad = false;
      }
    } else if (s.code(j) > 0) {
      bad = false;
    }
  }
  if (e == strand_code) strand_check(s, k, e, cut(5), p);
  // Elements shorter than the minimum length are removed.
  int c = 0;
  // c counts the residues of the current piece. A kink ends one piece and starts the next, so e e
  // kink e e e gives lengths 3 and 4; with cut(6) = 4 the first two residues lose their code, and
  // the last step turns the kink into e.
  for (int j = 1; j <= n; ++j) {
    if (!in_ss_element(s.codes, j, e)) {
      c = 0;
      continue;
    }
    ++c;
    const int here = s.code(j);
    const bool ends = here < 0 || j == n || (here == e && s.code(j + 1) != e && s.code(j + 1) != kSsKink);
    if (!ends) continue;
    int length = c;
    if (here == kSsKink && s.code(j - c + 1) == kSsKink) length = c - 1;
    if (length > 0 && static_cast<float>(length) < cut(6))
      for (int r = j - length + 1; r <= j; ++r)
        if (s.code(r) != kSsKink) s.code(r) = 0;
    c = here == kSsKink ? 1 : 0;
  }
  // Lone kinks.
  for (int j = 2; j <= n - 1; ++j) {
    // A kink stays one only between two coded residues. With a gap before it, it joins the element
    // that follows; with a gap after it, it is cleared.
    if (s.code(j) != kSsKink) continue;
    const int before = s.code(j - 1), after = s.code(j + 1);
    if (before == 0 && after == 0)
      s.code(j) = 0;
    else if (before == 0)
      s.code(j) = after;
    else if (after == 0)
      s.code(j) = 0;
  }
}

std::string field_of(std::span<const std::string> v, int i) {
  return static_cast<size_t>(i - 1) < v.size() ? v[static_cast<size_t>(i - 1)] : std::string();
}

// The text cut or blank-padded to n characters.
std::string fixed(std::string_view s, size_t n) {
  std::string out(s.substr(0, std::min(n, s.size())));
  out.resize(n, ' ');
  return out;
}

std::string right(std::string_view s, size_t n) {
  s = s.substr(0, std::min(n, s.size()));
  return std::string(n - s.size(), ' ') + std::string(s);
}

}  // namespace

// A kink counts with the element on either side and a terminus only with the one before it, so an
// element broken by a kink is walked without a gap.
bool in_ss_element(std::span<const int> codes, int i, int e) {
  const int n = static_cast<int>(codes.size());
  auto code = [&](int r) { return codes[static_cast<size_t>(r - 1)]; };
  if (i < 1 || i > n) return false;
  if (code(i) == e) return true;
  if (i >= 2 && code(i - 1) == e && (code(i) == kSsTerminus || code(i) == kSsKink)) return true;
  return i < n && code(i + 1) == e && code(i) == kSsKink;
}

int ss_ca(std::span<int> codes, const coordinates &cd, int nres, const libraries &libs, int strand_code,
          ss_p_records &p, std::vector<int> &ca) {
  nres = std::min(nres, static_cast<int>(codes.size()));
  // Clearing comes before the CA look-up, so a failed look-up leaves no old codes, though p stays
  // as it was.
  std::fill(codes.begin(), codes.begin() + std::max(nres, 0), 0);
  std::vector<int> residues(static_cast<size_t>(std::max(nres, 0)));
  for (int r = 1; r <= nres; ++r) residues[static_cast<size_t>(r - 1)] = r;
  if (int status = fndatmi(cd, nres, residues, "CA", ca); status != 0) return status;
  p.reset(libs.nsslib, nres);
  int width = 0;
  for (int k = 1; k <= libs.nsslib; ++k) width = std::max(width, libs.nresss(k));
  // The chain must hold the widest entry: with widths 5 and 8 and 7 residues, the 5-residue entry
  // is not tried either. The codes stay 0 and the status is 0.
  if (nres < width || libs.nsslib < 1) return 0;
  const distance_band band(cd, ca, width);
  ss_pass pass{codes.first(static_cast<size_t>(nres)), ca, cd, nres};
  for (int k = 1; k <= libs.nsslib; ++k) ss_ca_type(pass, band, libs, k, strand_code, p);
  return 0;
}

// The value at t is the angle in degrees between the line through the CA atoms of t - 3 to t and
// the line through those of t to t + 3. A segment of residues 1 to 20 can get values for 4 to 17,
// one shorter than seven gets none. A failed fit sets status 1 but the scan goes on, and that
// residue stays kStraightnessUnset.
int straightness(std::span<float> values, const sequence &seq, const coordinates &cd) {
  const int nres = std::min(seq.nres, static_cast<int>(values.size()));
  std::fill(values.begin(), values.begin() + std::max(nres, 0), kStraightnessUnset);
  std::vector<int> residues(static_cast<size_t>(std::max(nres, 0))), ca;
  for (int r = 1; r <= nres; ++r) residues[static_cast<size_t>(r - 1)] = r;
  if (int status = fndatmi(cd, nres, residues, "CA", ca); status != 0) return status;
  int status = 0;
  // The line through the CA atoms of residues first..last that have one.
  // Fewer than two: nothing fitted, status 0; all coinciding: reported,
  // status 1.
  auto fit = [&](int first, int last, Vec3 &direction, bool &fitted) {
    fitted = false;
    std::vector<float> x, y, z;
    for (int r = first; r <= last; ++r)
      if (const int a = ca[static_cast<size_t>(r - 1)]; a > 0) {
        x.push_back(cd.x(a));
        y.push_back(cd.y(a));
        z.push_back(cd.z(a));
      }
    if (x.size() < 2) return 0;
    bool distinct = false;
    for (size_t m = 1; m < x.size() && !distinct; ++m) distinct = dist3(x[0], y[0], z[0], x[m], y[m], z[m]) > 1e-4f;
    if (!distinct) {
      report_errorf("straightness", ValueError, "CA atoms of residues %d to %d coincide; no line through them", first,
                    last);
      return 1;
    }
    PrincipalAxis axis;
    if (principal_axis(Xyz{x, y, z}, axis) != 0) return 1;
    direction = axis.direction;
    fitted = true;
    return 0;
  };
  for (int s = 1; s <= seq.nseg; ++s) {
    const int last = std::min(seq.iress2(s), nres);
    for (int t = seq.iress1(s) + 3; t <= last - 3; ++t) {
      if (t < 1) continue;
      Vec3 before{}, after{};
      bool ok1 = false, ok2 = false;
      if (fit(t - 3, t, before, ok1) != 0) status = 1;
      if (!ok1) continue;
      if (fit(t, t + 3, after, ok2) != 0) status = 1;
      if (!ok2) continue;
      values[static_cast<size_t>(t - 1)] = rad2deg(vec_angle(before, after));
    }
  }
  return status;
}

int write_ss_table(std::string_view path, std::span<const int> codes, std::span<const std::string> resnums,
                   std::span<const std::string> resnames, std::span<const std::string> chains, std::span<const int> ca,
                   int strand_entry, int helix_entry, const ss_p_records &p) {
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, path, "w"); status != 0) return status;
  const size_t width = chain_column_width(chains);
  const std::string res_line = sformat("RES     ... residue name A4 and chain ID A%zu", width);
  for (const char *line :
       {"#       ... integer index", "RES#    ... residue number A5", res_line.c_str(), "P1b     ... beta strand DRMS",
        "P2b     ... maximal beta strand distance difference",
        "P3b     ... minimal non-neighboring beta residue distance", "P1a     ... alpha helix DRMS",
        "P2a     ... maximal alpha helix distance difference", "SS      ... secondary structure code:",
        "            1 = strand; 2 = helix; -1 = terminus; -2 = kink; 0 = unknown", ""})
    write_line(fh, line);
  write_line(fh, right("#", 4) + " " + right("RES#", 5) + " " + right("RES", 4) + "  " + right("P1b", 6) +
                     right("P2b", 6) + right("P3b", 6) + "  " + right("P1a", 6) + right("P2a", 6) + right("SS", 5));
  write_line(fh, std::string(54, '-'));
  // An entry of 0, as last_ss_entry gives when the library has none, or a residue beyond the
  // records prints as zeros.
  auto record = [&](int entry, int residue) {
    return entry >= 1 && entry <= p.nentries && residue <= p.nres ? p.at(entry, residue)
                                                                  : std::array<float, 3>{0.0f, 0.0f, 0.0f};
  };
  const int n = static_cast<int>(codes.size());
  for (int i = 1; i <= n; ++i) {
    std::string line;
    append_int(line, i, 4);
    line += ' ' + fixed(field_of(resnums, i), 5) + ' ' + fixed(field_of(resnames, i), 4);
    const bool has_ca = static_cast<size_t>(i - 1) < ca.size() && ca[static_cast<size_t>(i - 1)] > 0;
    if (has_ca) {
      line += chain_column(field_of(chains, i), width);
      line += ' ';
      const std::array<float, 3> strand = record(strand_entry, i), helix = record(helix_entry, i);
      for (float v : strand) append_fixed(line, v, 6, 2);
      line += "  ";
      append_fixed(line, helix[0], 6, 2);
      append_fixed(line, helix[1], 6, 2);
      append_int(line, codes[static_cast<size_t>(i - 1)], 5);
    } else {
      // Without a CA the row keeps its columns: width + 1 blanks stand for the chain and its
      // separator, and zeros for the values and the code.
      line += std::string(width + 1, ' ');
      for (int v = 0; v < 3; ++v) append_fixed(line, 0.0, 6, 2);
      line += "  ";
      for (int v = 0; v < 2; ++v) append_fixed(line, 0.0, 6, 2);
      append_int(line, 0, 5);
    }
    write_line(fh, rtrim(line));
  }
  int status = check_errorsf(fh);
  file_closef(fh, status);
  return status;
}

// With itypss of 1, 2, 1 and e = 1 the result is 3; 0 means that no entry has the type.
int last_ss_entry(const libraries &libs, int e) {
  int found = 0;
  for (int k = 1; k <= libs.nsslib; ++k)
    if (libs.itypss(k) == e) found = k;
  return found;
}

}  // namespace kvl
