// Dendrogram drawing and the dendrogram command.
#include "align_methods/dendrogram.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clustering/wpgma.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Sixty steps plus one column, the same as the axis: one '+' and twelve groups of five characters.
constexpr int kWidth = 61;

// The lines of the drawing; empty when there is nothing to draw. Returns the
// status.
int draw(std::string_view routine, std::span<const int> ipair2, std::span<const float> xlev, const alignment &labels,
         std::vector<std::string> &lines) {
  // Empty lines together with status 0 tell the callers that there is nothing to draw, which is
  // not a failure.
  lines.clear();
  const int n = labels.nseq, m = n - 1;
  if (m < 1) {
    wrtmsg(247, routine);
    return 1;
  }
  auto first = [&](int k) { return ipair2[2 * (k - 1)]; };
  auto second = [&](int k) { return ipair2[2 * (k - 1) + 1]; };
  // The joins are threaded into one top-to-bottom order: next[k] is the join drawn after k, 0 at
  // the end, and start marks a join that none precedes. Element 0 is unused.
  std::vector<int> next(static_cast<size_t>(m) + 1, 0);
  std::vector<uint8_t> start(static_cast<size_t>(m) + 1, 0);
  // Follows successors from k to the last one (at most m steps).
  auto last_of = [&](int k) {
    for (int steps = 0; next[k] != 0 && steps < m; ++steps) k = next[k];
    return k;
  };
  // Join i goes to the end of the chain that shares its first entry, or starts a chain; the chain
  // of its second entry is then hung behind it. Joins (1,2), (3,4), (1,3) give the order 1, 3, 2
  // and so the leaves 1, 2, 3, 4.
  for (int i = 1; i <= m; ++i) {
    int k = i - 1;
    while (k >= 1 && first(k) != first(i)) --k;
    if (k < 1)
      start[i] = 1;
    else
      next[last_of(k)] = i;
    // Scanning upwards finds the earliest join with that first entry, which is the head of its
    // chain.
    for (int j = 1; j <= i; ++j)
      if (first(j) == second(i)) {
        start[j] = 0;
        next[i] = j;
        break;
      }
  }
  int s = 1;
  while (s <= m && !start[s]) ++s;
  if (s > m) {
    wrtmsg(247, routine);
    return 1;
  }
  // Only the first m levels belong to joins; the array may be longer.
  const auto [lo_it, hi_it] = std::minmax_element(xlev.begin(), xlev.begin() + m);
  const float lo = *lo_it, hi = *hi_it;
  // Equal levels leave no range to scale, and step would become 0. A single join always ends here,
  // without a message when n is 2.
  if (std::fabs(hi - lo) < 1.0e-10) {
    if (n > 2) wrtmsg(353, routine, {.I = {n}});
    return 0;
  }
  // A margin of one 25th of the range is added at both ends, and high levels lie to the left.
  // Levels 0 to 25 give t = 1, limits 26 and -1 and step 0.45, so level 25 falls in column 3 and
  // level 0 in column 58.
  const float t = (hi - lo) / 25.0f;
  const float upper = hi + t, lower = lo - t;
  const float step = (upper - lower) / 60.0f;
  auto position = [&](float x) { return std::clamp(static_cast<int>((upper - x) / step + 1.0f), 1, kWidth); };
  auto leaf = [&](int e) {
    const std::string_view code = labels.alnseq(e).code.view();
    // An entry without a code is labelled by its number.
    if (field_blank(code)) return i_str(e, 10);
    std::string c(code.substr(0, 10));
    c.resize(10, ' ');
    return c;
  };
  const std::string margin(6, ' ');
  // Kept from one join to the next, so that the bars of joins still open to the left run on down
  // the drawing.
  std::string row(kWidth, ' ');
  int e = first(s);
  // A walk of more than m joins means a malformed join list.
  int walked = 0;
  for (int f = s; f != 0; f = next[f]) {
    if (++walked > m) {
      wrtmsg(247, routine);
      lines.clear();
      return 1;
    }
    const int p = position(xlev[f - 1]);
    // Overwriting from column p to the end also removes the bars further right, whose joins are
    // finished.
    std::fill(row.begin() + (p - 1), row.end(), '-');
    row[p - 1] = '.';
    lines.push_back(margin + row + " " + leaf(e) + " " + format_fixed(xlev[f - 1], 10, 4));
    std::fill(row.begin() + (p - 1), row.end(), ' ');
    row[p - 1] = '|';
    lines.push_back(margin + row.substr(0, p));
    // Each join prints the leaf above it and passes on its second entry; the last leaf has no join
    // after it and is drawn below the loop.
    e = second(f);
  }
  row.assign(kWidth, '-');
  row[0] = '.';
  lines.push_back(margin + row + " " + leaf(e));
  lines.emplace_back();
  std::string axis = margin + "+";
  for (int k = 0; k < 12; ++k) axis += "----+";
  lines.push_back(axis);
  // Labels ten characters wide for ticks five columns apart would collide, so they alternate
  // between two lines. The one blank and the six-blank margin place the decimal points under the
  // first and second '+'.
  std::string odd = " ", even = margin;
  for (int k = 1; k <= 13; ++k) {
    const float tick = upper - static_cast<float>(k - 1) * 5.0f * step;
    (k % 2 == 1 ? odd : even) += format_fixed(tick, 10, 4);
  }
  lines.push_back(odd);
  lines.push_back(even);
  return 0;
}

// One line of the matrix file read as the code field and n reals.
void read_row(const std::string &line, int n, std::string &code, std::span<float> row) {
  code = line.substr(0, std::min<size_t>(10, line.size()));
  code.resize(10, ' ');
  std::vector<std::string> words;
  std::string word;
  // Runs one step past the end, where a blank is assumed, so that the last word is stored too.
  for (size_t k = 10; k <= line.size(); ++k) {
    const unsigned char c = k < line.size() ? static_cast<unsigned char>(line[k]) : ' ';
    if (c <= ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(c));
    }
  }
  // Extra words ahead of the values are the rest of a code longer than its
  // field.
  const size_t skip = words.size() > static_cast<size_t>(n) ? words.size() - n : 0;
  for (int k = 0; k < n; ++k) {
    // A missing value, or a word that is not a number to its last character, reads as 0.
    row[k] = 0.0f;
    if (skip + k >= words.size()) continue;
    const std::string &w = words[skip + k];
    // Keeps strtof from taking words such as nan or inf as values. No stored word is empty, so
    // w[0] exists.
    if (std::string_view("nNdDeEiI,/").find(w[0]) != std::string_view::npos) continue;
    char *end = nullptr;
    const float v = std::strtof(w.c_str(), &end);
    if (end == w.c_str() + w.size()) row[k] = v;
  }
}

}  // namespace

int prndnd(std::span<const int> ipair2, std::span<const float> xlev, const alignment &labels) {
  std::vector<std::string> lines;
  if (int status = draw("prndnd", ipair2, xlev, labels, lines); status != 0) return status;
  if (lines.empty()) return 0;
  for (const std::string &l : lines) logout_str(l);
  logout_str("\\n");
  return 0;
}

// The file is opened only once the drawing has succeeded, so equal levels or a bad join list
// create none.
int prndnd_tr(std::string_view file_name, std::span<const int> ipair2, std::span<const float> xlev,
              const alignment &labels) {
  std::vector<std::string> lines;
  if (int status = draw("prndnd_tr", ipair2, xlev, labels, lines); status != 0) return status;
  if (lines.empty()) return 0;
  FileHandle *fh = nullptr;
  if (file_openf(fh, file_name, "w") != 0) return 1;
  for (const std::string &l : lines) write_line(fh, rtrim(l));
  write_cstr(fh, "\n\n");
  int status = 0;
  file_closef(fh, status);
  return status;
}

// Expects a line with the count n, then n rows of a code and n values. Errors up to the closing of
// the file are carried in status, so that the file is closed on every path after opening.
int dendrogram(std::string_view matrix_file, float cut) {
  constexpr std::string_view kRoutine = "dendrogram";
  FileHandle *fh = nullptr;
  if (file_openf(fh, matrix_file, "r") != 0) return 1;
  std::string line;
  bool eof = false;
  int status = dstr_readlinef(fh, line, eof);
  long count = 0;
  if (status == 0 && !eof) {
    const char *text = line.c_str();
    char *end = nullptr;
    count = std::strtol(text, &end, 10);
    if (end == text) count = 0;
  }
  if (status == 0 && count < 1) {
    wrtmsg(409, kRoutine);
    status = 1;
  }
  // The rows are read before the n x n arrays are made, so that a count the
  // file does not hold allocates nothing.
  std::vector<std::string> rows;
  while (status == 0 && static_cast<long>(rows.size()) < count) {
    status = dstr_readlinef(fh, line, eof);
    if (status == 0 && eof) {
      wrtmsg(261, kRoutine, {.S = {std::string(matrix_file)}});
      status = 1;
    }
    if (status == 0) rows.push_back(line);
  }
  file_closef(fh, status);
  if (status != 0) return status;

  const int n = static_cast<int>(count);
  // Multiplied as size_t, since n * n can exceed an int: 50000 entries need 2500000000 elements.
  const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
  std::vector<float> dista(nn, 0.0f), xlev(static_cast<size_t>(n), 0.0f), xsim(static_cast<size_t>(n), 0.0f);
  std::vector<int> ipair2(2 * static_cast<size_t>(n), 0), imemb(nn, 0), nmemb(static_cast<size_t>(n), 0);
  std::vector<std::string> cod(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i)
    read_row(rows[i - 1], n, cod[i - 1], std::span<float>(dista).subspan(static_cast<size_t>(i - 1) * n, n));
  rows.clear();

  logout_str("\\n\\nWeighted pair-group average clustering based on a distance matrix:\\n\\n");
  if (int st = cluster_wpgma(dista.data(), n, n, ipair2, xlev, xsim, kRoutine); st != 0) return st;

  std::unique_ptr<alignment> labels = new_alignment();
  labels->nseq = n;
  if (labels->maxseq < n) amaxalignment(*labels);
  for (int i = 1; i <= n; ++i) labels->alnseq(i).code.set(rtrim(cod[i - 1]));
  // A single entry has no joins and draw would report it as an error; its cluster can still be
  // listed below.
  if (n > 1) status = prndnd(ipair2, xlev, *labels);
  labels.reset();
  if (status != 0) return status;

  if (cut > 0.0f) {
    int nclus = 0;
    clusters_at_cut(n, cut, nclus, nmemb, imemb, xlev, ipair2);
    logout_str("CLUSTER_CUT             : " + format_fixed(cut, 8, 2));
    logout_str("Total number of clusters: " + format_int(nclus, 6));
    logout_str("Members of all clusters are listed next, from large to small. \\n");
    for (int c = 1; c <= nclus; ++c) {
      const int size = nmemb[c - 1];
      // Each cluster owns a stretch of n elements, of which the first nmemb are filled. With n =
      // 5, cluster 2 starts at element 5.
      const int *members = imemb.data() + static_cast<size_t>(c - 1) * n;
      logout_str("Codes of the members of cluster i, its size  : " + format_int(c, 6) + format_int(size, 6));
      std::string codes, indices;
      for (int r = 0; r < size; ++r) {
        const std::string &code = cod[members[r] - 1];
        // For a blank code the search finds nothing; the minimum then gives the full length, and
        // substr returns an empty string instead of throwing.
        const size_t lead = std::min(code.find_first_not_of(' '), code.size());
        codes += sformat("%-10s ", code.substr(lead).c_str());
        indices += sformat("%5d", members[r]);
      }
      logout_str(codes);
      logout_str("\\nIndices of the members of cluster i, its size: " + format_int(c, 6) + format_int(size, 6));
      logout_str(indices);
      logout_str("");
    }
  }
  return 0;
}

}  // namespace kvl
