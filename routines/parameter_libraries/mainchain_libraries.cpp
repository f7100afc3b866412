/*
 * Reads the main-chain class grid, the class parameters and the class weights into the libraries
 * record and two process-wide pair tables. Residue names are turned into type numbers that index
 * the arrays, so they are checked before anything is stored under them. The class count nmnch ties
 * the steps together: rdclass and the two weight readers set it from their own file, and
 * read_weight_lines then uses it to know how many weights a line holds. Weights pass through
 * wghnorm before the caller's store function puts them in place.
 */
#include "parameter_libraries/mainchain_libraries.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "parameter_libraries/library_files.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/tokens.h"

namespace kvl {

namespace {
constexpr size_t kGridLine = 80;
constexpr size_t kAlphabetLength = 64;
// rdvantor demands exactly this many RESIDUE blocks.
constexpr int kGridResidues = 20;
constexpr size_t kWeightLine = 16384;
constexpr size_t kWordWidth = 20;

// Degrees to radians wrapped into (-pi, pi]: -180 degrees gives +pi.
float angle_deg2rad_half_open(float degrees) {
  // A result of -999, the value that rdclass presets for entries not read, is exempt from the sign
  // change and comes back as it is.
  const float v = angle_deg2rad(degrees);
  return v <= -3.14159265f && v != -999.0f ? -v : v;
}

// Reads the class count of a weight library (first data line) into nmnch.
int read_class_count(library_file &file, std::string_view routine, libraries &libs) {
  std::string line;
  if (file.fixed_line(line, kWeightLine) != 0) return 1;
  double value = 0.0;
  // The count is read as a real number, so 6.0 passes and 5.5 does not. NaN fails the comparison
  // with its floor, and the 1e9 bound stops infinity and values too large for the cast to int
  // below.
  if (read_real_str(line, value) != 0 || value != std::floor(value) || std::fabs(value) > 1e9) {
    report_number(routine, file);
    return 1;
  }
  const int n = static_cast<int>(value);
  if (n > kMaxMainchainClasses) {
    report_limit(routine, n, kMaxMainchainClasses, "MAXMNCH");
    return 1;
  }
  if (n < 1) {
    report_number(routine, file);
    return 1;
  }
  libs.nmnch = n;
  return 0;
}

// A line of a fixed field without its trailing blanks, eight bytes at a
// time over the padding first (the field is mostly padding).
std::string_view unpadded(std::string_view line) {
  // For a line of 16384 characters with 100 characters of text, n drops in steps of 8 to 104,
  // where the block holds a letter, and rtrim removes the last 4 blanks. Fewer than 8 remaining
  // characters are left to rtrim as well.
  size_t n = line.size();
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  for (uint64_t w = 0; n >= 8; n -= 8) {
    // Copying the bytes avoids reading a 64-bit value from an address that may not be aligned for
    // it.
    std::memcpy(&w, line.data() + n - 8, sizeof w);
    if (w != kBlanks) break;
  }
  return rtrim(line.substr(0, n));
}

// Reads the lines of a weight library: `names` residue names and nmnch
// weights each; `store` receives the residue types and the normalised weights.
template <class Store>
int read_weight_lines(library_file &file, std::string_view routine, const libraries &libs, int names, Store store) {
  std::string line;
  bool eof = false;
  std::vector<std::string> words;
  for (;;) {
    if (file.fixed_line(line, kWeightLine, &eof) != 0) return 1;
    if (eof) return 0;
    const std::string_view text = unpadded(line);
    if (text.empty()) continue;
    // One word more than needed is allowed for, so that a line with a surplus weight fails the
    // count below instead of looking complete. Two names and 6 classes need 8 words and ask for up
    // to 9.
    const int max_words = names + libs.nmnch + 1;
    if (split_words_quoted(text, words, max_words, kWordWidth) != 0) return 1;
    if (static_cast<int>(words.size()) != names + libs.nmnch) {
      wrtmsg(259, routine, {.S = {text}});
      return 1;
    }
    // With a single name per line the second type stays 0, and the store function of rdrwgh1
    // ignores it.
    int types[2] = {0, 0};
    for (int k = 0; k < names; ++k) {
      types[k] = restyp_from_pdbnam(libs, words[static_cast<size_t>(k)]);
      // The types become array indices in the store functions, so a residue outside the main-chain
      // range must stop here.
      if (types[k] < 1 || types[k] > kMnchResidues) {
        wrtmsg(260, routine, {.S = {words[static_cast<size_t>(k)]}});
        return 1;
      }
    }
    std::vector<float> w(static_cast<size_t>(libs.nmnch));
    for (int c = 0; c < libs.nmnch; ++c) {
      double v = 0.0;
      if (read_real_str(words[static_cast<size_t>(names + c)], v) != 0) {
        report_number(routine, file);
        return 1;
      }
      w[static_cast<size_t>(c)] = static_cast<float>(v);
    }
    // Normalising comes before storing, so a line with a bad sum never reaches the tables. Lines
    // before it have already been stored.
    if (wghnorm(w, types[0]) != 0) return 1;
    store(types[0], types[1], w);
  }
}
}  // namespace

// The table is created on the first call with its weights at 0 and lives as long as the process,
// so its users share one copy.
pair_class_weights &wmnch2() {
  static pair_class_weights table;
  return table;
}

pair_class_weights &wmnch3() {
  static pair_class_weights table;
  return table;
}

// The sum is taken in double to keep rounding small. Weights 0.5, 0.3 and 0.195 sum to 0.995,
// which is close enough, and 0.5 becomes about 0.5025. A sum of 0.98 is refused, and a sum of
// 0.005 is caught by the first test, before the division could blow it up.
int wghnorm(std::span<float> weights, int label) {
  double s = 0.0;
  for (float w : weights) s += w;
  if (std::fabs(s) < 0.01) {
    wrtmsg(264, "wghnorm", {.I = {label}, .R = {s}});
    return 1;
  }
  if (std::fabs(s - 1.0) > 0.01) {
    std::vector<double> values(weights.begin(), weights.end());
    wrtmsg(265, "wghnorm", {.I = {label}, .R = {s}, .r = {values}});
    return 1;
  }
  for (float &w : weights) w = static_cast<float>(w / s);
  return 0;
}

int rdvantor(std::string_view path, libraries &libs, int &nletters) {
  constexpr std::string_view routine = "rdvantor";
  nletters = 0;
  library_file file(path);
  if (!file.opened()) return 1;
  std::string line;
  if (file.fixed_line(line, kGridLine) != 0) return 1;
  // A letter's position in the alphabet is its class number, so the order of the letters in the
  // file matters.
  const std::string_view alphabet = rtrim(std::string_view(line).substr(0, kAlphabetLength));
  libs.mnchalph.assign(alphabet);
  nletters = static_cast<int>(alphabet.size());
  wrtmsg(274, routine, {.S = {alphabet}});
  if (nletters > kMaxMainchainClasses) {
    report_limit(routine, nletters, kMaxMainchainClasses, "MAXMNCH");
    return 1;
  }
  const std::string letters(alphabet);
  int residues = 0;
  bool eof = false;
  for (;;) {
    if (file.fixed_line(line, kGridLine, &eof) != 0) return 1;
    if (eof) break;
    // Lines between the blocks are passed over until one begins with RESIDUE; the rest of that
    // line is the residue name.
    if (line.compare(0, 7, "RESIDUE") != 0) continue;
    std::string_view name = rtrim(std::string_view(line).substr(7));
    while (!name.empty() && name[0] == ' ') name.remove_prefix(1);
    const int t = restyp_from_pdbnam(libs, name);
    if (t == 0) {
      wrtmsg(255, routine, {.S = {name.substr(0, 3)}});
      return 1;
    }
    if (t > kMnchResidues) {
      report_limit(routine, t, kMnchResidues, "MNCHRES");
      return 1;
    }
    ++residues;
    if (file.fixed_line(line, kGridLine) != 0) return 1;  // column header
    for (int i = 1; i <= kMnchPsi; ++i) {
      if (file.fixed_line(line, kGridLine) != 0) return 1;
      for (int j = 1; j <= kMnchPhi; ++j) {
        // The first two characters of a row are not grid cells: phi step 1 is read from index 2.
        const char letter = line[static_cast<size_t>(j + 1)];
        const size_t k = letters.find(letter);
        if (k == std::string::npos) {
          wrtmsg(271, routine, {.S = {std::string(1, letter)}});
          return 1;
        }
        // Classes count from 1: with the alphabet ABC, the letter B is found at position 1 and
        // stored as 2.
        libs.mnchgrid[t - 1][i - 1][j - 1] = static_cast<int32_t>(k + 1);
      }
    }
  }
  // Blocks are counted as they are read, so a file with 19 or 21 of them fails only here, after
  // the grid has been filled.
  if (residues != kGridResidues) {
    const std::string name = file.name();
    wrtmsg(272, routine, {.S = {name}});
    return 1;
  }
  return 0;
}

int rdclass(std::string_view path, libraries &libs, bool radians) {
  constexpr std::string_view routine = "rdclass";
  // Presetting marks the centres and widths as undefined. Residues that the file does not list
  // keep -999, and so does the whole table if the file cannot be opened.
  for (float &v : libs.amnch) v = -999.0f;
  for (float &v : libs.smnch) v = -999.0f;
  library_file file(path);
  if (!file.opened()) return 1;
  std::string line;
  if (file.data_line(line) != 0) return 1;
  int pos = 0;
  int entries = 0;
  int classes = 0;
  if (dstr_next_int(line, pos, entries) != 0 || dstr_next_int(line, pos, classes) != 0) return 1;
  libs.nmnch = classes;
  if (entries > libs.maxrestyp) {
    report_limit(routine, entries, libs.maxrestyp, "MRESTYP");
    return 1;
  }
  if (classes > kMaxMainchainClasses || classes < 0) {
    report_limit(routine, classes, kMaxMainchainClasses, "MAXMNCH");
    return 1;
  }
  // A file that announces no entries is a success: the class count is set and the centres and
  // widths stay undefined.
  if (entries <= 0) {
    wrtmsg(257, routine, {.I = {classes}});
    return 0;
  }
  std::vector<float> row(static_cast<size_t>(classes));
  for (int e = 1; e <= entries; ++e) {
    if (file.data_line(line) != 0) return 1;
    const std::string name(rtrim(std::string_view(line).substr(0, std::min<size_t>(3, line.size()))));
    const int t = restyp_from_pdbnam(libs, name);
    if (t == 0) {
      wrtmsg(255, routine, {.S = {name}});
      return 1;
    }
    // Five lines follow each residue name, with one value per class: two of centres, two of widths
    // and one of coefficients. Only the first four hold angles, so the fifth is never converted.
    for (int r = 1; r <= 5; ++r) {
      if (file.data_line(line) != 0) return 1;
      pos = 0;
      for (int c = 0; c < classes; ++c)
        if (dstr_next_float(line, pos, row[static_cast<size_t>(c)]) != 0) return 1;
      for (int c = 1; c <= classes; ++c) {
        float v = row[static_cast<size_t>(c - 1)];
        if (r <= 4 && !radians) v = angle_deg2rad_half_open(v);
        switch (r) {
          case 1: libs.amnch(c, 1, t) = v; break;
          case 2: libs.amnch(c, 2, t) = v; break;
          case 3: libs.smnch(c, 1, t) = v; break;
          case 4: libs.smnch(c, 2, t) = v; break;
          default:
            // The coefficient must lie strictly between -1 and 1. Writing the test as a negation
            // makes NaN fail too.
            if (!(v > -1.0f && v < 1.0f)) {
              wrtmsg(256, routine, {.I = {c, t}, .R = {v}});
              return 1;
            }
            libs.rmnch(c, t) = v;
        }
      }
    }
  }
  wrtmsg(257, routine, {.I = {classes}});
  return 0;
}

int rdrwgh1(std::string_view path, libraries &libs) {
  constexpr std::string_view routine = "rdrwgh1";
  library_file file(path);
  if (!file.opened()) return 1;
  if (read_class_count(file, routine, libs) != 0) return 1;
  // The weights count from 0 and the record's classes from 1, hence the shift by one.
  return read_weight_lines(file, routine, libs, 1, [&libs](int t, int, const std::vector<float> &w) {
    for (size_t c = 0; c < w.size(); ++c) libs.wmnch(static_cast<int64_t>(c) + 1, t) = w[c];
  });
}

int rdrwgh2(std::string_view path, libraries &libs, pair_class_weights &table) {
  constexpr std::string_view routine = "rdrwgh2";
  library_file file(path);
  if (!file.opened()) return 1;
  if (read_class_count(file, routine, libs) != 0) return 1;
  // Only the order given in the file is filled: a line for types 3 and 7 sets (3, 7) and not (7,
  // 3). The table is not cleared first, so pairs missing from the file keep their earlier weights.
  return read_weight_lines(file, routine, libs, 2, [&table](int t1, int t2, const std::vector<float> &w) {
    for (size_t c = 0; c < w.size(); ++c) table.at(static_cast<int>(c) + 1, t1, t2) = w[c];
  });
}

}  // namespace kvl
