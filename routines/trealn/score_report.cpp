/*
 * Writes a table to the log with one row per alignment position and one column per entry. Each row
 * gives the matrix value used, the distance between the mean points of the two groups, and the
 * mean and spread of the entries' distances to their common mean point. A star marks rows whose
 * compared residues agree. Distances use the coordinates as they stand in the entries, so the
 * structures should be superposed before the call. score_report_all is a front end that sets the
 * last entry against the rest.
 */
#include "trealn/score_report.h"

#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "trealn/structure_distance.h"

namespace kvl {

namespace {

// A cell holds a one-letter code, five characters of residue number and one chain character; a
// space follows it in the row.
constexpr int kCell = 7;

// The numeric columns take 39 characters and each entry 8, less the trailing space: 3 entries give
// a rule of 62.
std::string rule(int nseq) { return std::string(static_cast<size_t>(nseq) * 8 + 38, '-'); }

// Only x is tested; an undefined x stands for the whole point.
bool point_defined(const mean_structure &m, int p) { return is_defined(m.x[static_cast<size_t>(p - 1)]); }

float point_distance(const mean_structure &m, int p, float x, float y, float z) {
  const size_t k = static_cast<size_t>(p - 1);
  return dist3(m.x[k], m.y[k], m.z[k], x, y, z);
}

}  // namespace

void score_report(const alignment &aln, std::span<const int> g1, std::span<const int> g2, const score_report_input &in,
                  const libraries &libs) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%12.4g", in.scored ? in.total_score : 0.0f);
  lognote_str(std::string("\\nCurrent alignment total score: ") + buf + "\\n");
  lognote_str("pos_scr ... position-position dissimilarity from the dynamic programming matrix");
  lognote_str("avr_avr ... distance between the two averages");
  lognote_str("avr_dst ... for all aligned structures, average distance to the average structure");
  lognote_str("std_dev ... for all aligned structures, standard deviation of distance to ave str");
  std::string line = "\\ngroup:                                 ";
  for (size_t k = 0; k < g1.size(); ++k) line += "1       ";
  for (size_t k = 0; k < g2.size(); ++k) line += "2       ";
  lognote_str(line);
  line = "   N pos_scr avr_ave avr_dst std_dev   ";
  for (int e = 1; e <= aln.nseq; ++e) {
    // Cut to 7 characters so that the heading stays as wide as the cells below it.
    const std::string code(rtrim(aln.alnseq(e).code.view()).substr(0, 7));
    std::snprintf(buf, sizeof buf, "%-7s ", code.c_str());
    line += buf;
  }
  lognote_str(line);
  lognote_str(rule(aln.nseq));

  std::vector<int> order(g1.begin(), g1.end());
  order.insert(order.end(), g2.begin(), g2.end());
  // m1 and m2 give the distance between the groups, m12 the spread about the mean of both. They
  // stay empty without structures, so in.structures has to be checked before they are indexed.
  mean_structure m1, m2, m12;
  if (in.structures) {
    m1 = group_mean_xyz(aln, g1, in.length);
    m2 = group_mean_xyz(aln, g2, in.length);
    m12 = group_mean_xyz(aln, order, in.length);
  }
  std::vector<std::string> cells(static_cast<size_t>(aln.nseq));
  std::vector<float> distances;
  for (int p = 1; p <= in.length; ++p) {
    for (std::string &c : cells) c.assign(kCell, ' ');
    distances.clear();
    char mark = '*';
    char first_code = 0;
    // The first residue seen sets the reference code, and a differing one clears the star for the
    // rest of the row.
    auto compare = [&](char c) {
      if (first_code == 0)
        first_code = c;
      else if (c != first_code)
        mark = ' ';
    };
    for (int e : order) {
      std::string &cell = cells[static_cast<size_t>(e - 1)];
      const int r = aln.ialn(p, e);
      // A gap clears the star even if the residues present agree.
      if (r < 1) {
        cell[0] = '-';
        mark = ' ';
        if (first_code == 0) first_code = '-';
        continue;
      }
      const char code = code_from_restyp(libs, aln.seq(e).irestyp(r));
      const structure &st = aln.struc(e);
      // Without coordinates the letter still counts for the star, but the entry adds no distance.
      if (!in.structures || !st.loaded) {
        cell[0] = code;
        compare(code);
        continue;
      }
      const int k = r <= st.idsta1.ubound() ? st.idsta1(r) : 0;
      // A residue whose atom is missing or undefined leaves a blank cell and takes no part in the
      // star or the distances.
      if (k <= 0 || k > st.cd.natm || !is_defined(st.cd.x(k))) continue;
      cell[0] = code;
      compare(code);
      const std::string_view number = st.cd.resnum(r).view();
      cell.replace(1, 5, std::string(number.substr(0, 5)));
      const int chain = chain_of_residue(aln.seq(e), r);
      cell[6] = chain >= 1 ? aln.seq(e).segid(chain).c[0] : ' ';
      if (point_defined(m12, p)) distances.push_back(point_distance(m12, p, st.cd.x(k), st.cd.y(k), st.cd.z(k)));
    }
    float avr_ave = 0.0f;
    if (in.structures && point_defined(m1, p) && point_defined(m2, p)) {
      const size_t k = static_cast<size_t>(p - 1);
      avr_ave = point_distance(m1, p, m2.x[k], m2.y[k], m2.z[k]);
    }
    // The spread divides by the number of distances, not by one less: distances 1 and 3 give mean
    // 2 and deviation 1. A row without distances shows 0 for both.
    float mean = 0.0f, sd = 0.0f;
    if (!distances.empty()) {
      mean = std::accumulate(distances.begin(), distances.end(), 0.0f) / static_cast<float>(distances.size());
      float ss = 0.0f;
      for (float d : distances) ss += (d - mean) * (d - mean);
      sd = std::sqrt(ss / static_cast<float>(distances.size()));
    }
    // Stays 0 unless the position has both a row and a column in the matrix. Row 3, column 2 with
    // ld 10 reads element 2 + 10 = 12.
    float pos_scr = 0.0f;
    const size_t q = static_cast<size_t>(p - 1);
    if (in.scored && in.matrix && q < in.row_of.size() && q < in.column_of.size() && in.row_of[q] > 0 &&
        in.column_of[q] > 0)
      pos_scr = in.matrix[(in.row_of[q] - 1) + static_cast<int64_t>(in.column_of[q] - 1) * in.ld];
    std::snprintf(buf, sizeof buf, "%4d %7.2f %7.2f %7.2f %7.2f %c ", p, pos_scr, avr_ave, mean, sd, mark);
    line = buf;
    for (const std::string &c : cells) line += c + " ";
    lognote_str(line);
  }
  lognote_str(rule(aln.nseq) + "\\n\\n");
}

void score_report_all(const alignment &aln, const score_report_input &in, const libraries &libs) {
  // The lower bound keeps the size from going negative for an empty alignment; with a single entry
  // group 1 is empty.
  std::vector<int> g1(static_cast<size_t>(std::max(aln.nseq - 1, 0)));
  std::iota(g1.begin(), g1.end(), 1);
  // The span for group 2 points at this variable, so it must live until score_report returns.
  const int last = aln.nseq;
  score_report(aln, g1, std::span<const int>(&last, aln.nseq >= 1 ? 1 : 0), in, libs);
}

}  // namespace kvl
