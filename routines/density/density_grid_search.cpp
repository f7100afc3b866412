// Grid-search docking: the component reader and the start placements.
#include <korvanel/kvl_density.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "density/density_fitting.h"
#include "density/density_maps.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "em_grid_search";

bool atom_line(std::string_view l) { return l.starts_with("ATOM") || l.starts_with("HETATM"); }

// Columns from and to are 1-based and inclusive, so (31, 38) takes 8 characters at offset 30. The
// result is padded with blanks to the full width even when the line ends early, which lets
// read_atoms copy fixed byte counts out of it.
std::string column(std::string_view l, size_t from, size_t to) {
  std::string s(l.size() >= from ? l.substr(from - 1, to - from + 1) : std::string_view{});
  s.resize(to - from + 1, ' ');
  return s;
}

// The whole field must be one number: strtod skips leading blanks, and after it nothing but blanks
// may follow. A blank field, "1 2" and "12x" all fail.
bool number(std::string_view l, size_t from, size_t to, double &v) {
  std::string s = column(l, from, to);
  char *end = nullptr;
  v = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) return false;
  while (*end == ' ') ++end;
  return *end == '\0';
}

// Reads up to the first line beginning with "ATOM"; false at the end of the file.
bool first_atom(FileHandle *fh, std::string &line, int &st) {
  bool eof = false;
  // HETATM lines ahead of the first ATOM line are passed over here, although atom_line accepts
  // them later on.
  while ((st = dstr_readlinef(fh, line, eof)) == 0 && !eof)
    if (line.substr(0, std::min<size_t>(line.size(), 80)).starts_with("ATOM")) return true;
  return false;
}

// On success the file stays open with its first ATOM line in line, cut to 80 characters, and the
// caller must close it. On failure after opening, the file is closed here.
int open_component(const std::string &path, FileHandle *&fh, std::string &line) {
  if (int st = file_openf(fh, path, "r"); st != 0) return st;
  int st = 0;
  if (!first_atom(fh, line, st)) {
    if (st == 0) report_errorf("read_components", ValueError, "No ATOM record in component file %s", path.c_str());
    // The close gets its own status, since the result is already decided to be a failure.
    int s = 0;
    file_closef(fh, s);
    return 1;
  }
  if (line.size() > 80) line.resize(80);
  return 0;
}

// Second pass over a component file. It needs the natoms and nsegments that the counting pass in
// read_components has set, and it fills exactly natoms records.
int read_atoms(const density &den, em_component &comp, std::vector<em_atom> &atoms) {
  FileHandle *fh = nullptr;
  std::string line;
  if (int st = open_component(comp.name, fh, line); st != 0) return st;
  atoms.assign(static_cast<size_t>(comp.natoms), em_atom{});
  size_t n = 0;
  int st = 0;
  // Lines to look at, counting the one open_component already holds: the atoms plus one closing
  // line between neighbouring segments. Two segments of 100 and 50 atoms give 150 + 2 - 1 = 151;
  // the line that closes the last segment is not needed.
  const int total = comp.natoms + comp.nsegments - 1;
  for (int i = 0; i < total && st == 0; ++i) {
    if (i > 0) {
      bool eof = false;
      if ((st = dstr_readlinef(fh, line, eof)) != 0 || eof) break;
      if (line.size() > 80) line.resize(80);
    }
    // The second test keeps a file with more atom lines than were counted from writing past the
    // array.
    if (!atom_line(line) || n >= atoms.size()) continue;
    em_atom &a = atoms[n++];
    double serial, xyz[3], b;
    // Serial number and coordinates are required. Columns 61 to 66 may be blank, but if filled
    // they must hold a number.
    if (!number(line, 7, 11, serial) || !number(line, 31, 38, xyz[0]) || !number(line, 39, 46, xyz[1]) ||
        !number(line, 47, 54, xyz[2]) || (column(line, 61, 66) != "      " && !number(line, 61, 66, b))) {
      report_errorf("read_components", ValueError, "Unreadable atom record in %s: %s", comp.name.c_str(), line.c_str());
      st = 1;
      break;
    }
    a.serial = static_cast<int32_t>(serial);
    // These are fixed-width character fields without a terminator; the copied sizes match the
    // column ranges.
    std::memcpy(a.name, column(line, 13, 16).data(), 4);
    std::memcpy(a.residue_name, column(line, 18, 20).data(), 3);
    std::memcpy(a.residue_number, column(line, 23, 27).data(), 5);
    std::memcpy(a.segment, column(line, 73, 76).data(), 4);
    atom_em_params(a);
    const double v = den.voxel_size;
    // Moves the atom into the map's frame, where grid point 1 lies at one voxel from zero: an atom
    // exactly at the origin gets the coordinate v. file_position keeps this shifted value, not the
    // raw one, so that dock_start can restore position from it.
    for (int k = 0; k < 3; ++k) a.position[k] = a.file_position[k] = xyz[k] - den.origin[k] + v;
  }
  file_closef(fh, st);
  if (st != 0) return st;
  if (n != atoms.size()) {
    report_errorf("read_components", ValueError, "Component file %s ends after %d of %d atoms", comp.name.c_str(),
                  static_cast<int>(n), comp.natoms);
    return 1;
  }
  return 0;
}

// component_centre and component_bounds work on the shared work state, so the component and its
// atoms are lent to it and taken back afterwards. Whatever the work state held before is
// overwritten.
void prepare_component(em_component &comp, std::vector<em_atom> &atoms) {
  em_work_state &st = em_state();
  st.component = comp;
  st.atoms = std::move(atoms);
  st.component.mass = 0.0;
  for (const em_atom &a : st.atoms) st.component.mass += a.mass;
  component_centre(st);
  component_bounds(st);
  // The extent is the longest edge of the bounding box; entire_sections divides the map by it.
  st.component.extent = 0.0;
  for (int k = 0; k < 3; ++k)
    st.component.extent = std::max(st.component.extent, st.component.upper[k] - st.component.lower[k]);
  comp = st.component;
  atoms = std::move(st.atoms);
}

// Docks the component now in the work state from its start placements.
int dock_start(const density &den, FileHandle *out, FileHandle *result, int c, int type, std::string_view format) {
  fit_state &f = fit();
  em_work_state &st = em_state();
  const int n = den.nx;
  const double v = den.voxel_size;
  double d[3], score = 0.0;
  if (type == START_CENTER || type == START_SPECIFIC) {
    // d is a shift to subtract: the component's centre minus its target. Grid points run from 1 to
    // n, so the middle is (n + 1) / 2 voxels; n = 64 and v = 2 put it at 65. A SPECIFIC start has
    // no shift and keeps the placement of the file.
    for (int k = 0; k < 3; ++k) d[k] = type == START_CENTER ? st.component.centre[k] - v * (n + 1) / 2.0 : 0.0;
    return dock_component(den, d, score, f.angle_step, out, f.translation_type, c, 1, result, format);
  }
  int size = 0;
  const int w = entire_sections(n, v, st.component.extent, size);
  const size_t count = static_cast<size_t>(w) * w * w;
  f.section_centres.assign(count, {0, 0, 0});
  f.section_scores.assign(count, 0.0);
  logout_str("INIT   > Initial scores in the entire grid");
  logout_str("INIT   > " + std::string(33, '-'));
  for (int a = 0; a < w; ++a)
    for (int b = 0; b < w; ++b)
      for (int e = 0; e < w; ++e) {
        // Middle grid point of the section on each axis. With n = 64 and w = 3, size is 21 and the
        // centres are 10, 31 and 52.
        const std::array<int, 3> X = {size * a + size / 2, size * b + size / 2, size * e + size / 2};
        for (int k = 0; k < 3; ++k) d[k] = st.component.centre[k] - v * X[static_cast<size_t>(k)];
        // The trial pose goes into score_position and position stays untouched, so every section
        // is scored from the same placement.
        for (em_atom &at : st.atoms)
          for (int k = 0; k < 3; ++k) at.score_position[k] = at.position[k] - d[k];
        const double q = density_score(den);
        // Keeps the scores in descending order: q goes in front of the first score that is not
        // larger. After 0.4 and 0.6, a 0.5 lands at index 1 and gives 0.6, 0.5, 0.4. The list
        // starts as zeros, so a negative q finds no place and is skipped.
        auto it = std::find_if(f.section_scores.begin(), f.section_scores.end(), [&](double s) { return s <= q; });
        if (it == f.section_scores.end()) continue;
        // The index is taken before the insert, which invalidates the iterator. Centres are
        // inserted and trimmed at the same index, because the two lists are matched by position.
        const size_t g = static_cast<size_t>(it - f.section_scores.begin());
        f.section_scores.insert(it, q);
        f.section_scores.pop_back();
        f.section_centres.insert(f.section_centres.begin() + static_cast<std::ptrdiff_t>(g), X);
        f.section_centres.pop_back();
      }
  logout_str("INIT   > Initial scores on the grid units");
  logout_str("INIT   > " + std::string(32, '-'));
  for (double s : f.section_scores)
    if (s > 0.0) logout_str(sformat("INIT   > %12.3f", s));
  // Docks from the stored centres, best initial score first; g is also passed on as the 1-based
  // run number.
  for (size_t g = 1; g <= count; ++g) {
    const auto &X = f.section_centres[g - 1];
    for (int k = 0; k < 3; ++k) d[k] = st.component.centre[k] - v * X[static_cast<size_t>(k)];
    const std::string head = sformat("dock   > Start docking in grid unit no.%2d", static_cast<int>(g));
    const std::string ctr = sformat("dock   > The center of the section is:%3d%3d%3d", X[0], X[1], X[2]);
    write_line(out, head + "\\n" + "dock   > " + std::string(34, '='));
    write_line(out, ctr);
    logout_str(head + "\\ndock   > " + std::string(34, '='));
    logout_str(ctr);
    if (int s = dock_component(den, d, score, f.angle_step, out, f.translation_type, c, static_cast<int>(g), result,
                               format);
        s != 0)
      return s;
    // The next run must start from the file placement, not from where the last one left the atoms.
    // The centre is computed again because the next shift is derived from it.
    if (g < count) {
      for (em_atom &at : st.atoms) std::copy_n(at.file_position, 3, at.position);
      component_centre(st);
    }
  }
  return 0;
}

// Releases the search's tables and the work state it borrowed.
void release_search() {
  fit_state &f = fit();
  f.components.clear();
  f.atoms.clear();
  f.best_ccf.clear();
  f.rank.clear();
  f.best_model.clear();
  em_work_state &st = em_state();
  st.atoms.clear();
  st.selection.clear();
  st.gridprot.clear();
  st.newgridprot.clear();
  st.component = em_component{};
  st.prepared_density = nullptr;
  st.prepared_model = nullptr;
}

}  // namespace

// Counts how often the component's extent fits along the map edge, rounded and kept between 1 and
// n. With n = 64, voxel 2 and extent 40, 128 / 40 = 3.2 gives 3 sections of 64 / 3 = 21 points. An
// extent of 0, as for a single atom, makes the quotient infinite and gives one section; the cap of
// 1e6 keeps the rounded value within int.
int entire_sections(int n, double voxel, double extent, int &size) {
  const double wf = n * voxel / extent;
  const int w = std::isfinite(wf) ? std::clamp(static_cast<int>(std::lround(std::min(wf, 1e6))), 1, std::max(n, 1)) : 1;
  size = n / w;
  return w;
}

// Works in two passes: it first counts the atoms of each file, sorts if asked, and then reads the
// atoms into arrays of known size.
int read_components(const density &den, const std::vector<std::string> &files, const std::vector<int> &segments,
                    bool by_size) {
  fit_state &f = fit();
  const size_t n = files.size();
  f.components.assign(n, em_component{});
  for (size_t i = 0; i < n; ++i) {
    em_component &comp = f.components[i];
    // Files beyond the end of the segment list count as one segment.
    comp.nsegments = i < segments.size() ? segments[i] : 1;
    comp.name = files[i];
    while (!comp.name.empty() && comp.name.back() == ' ') comp.name.pop_back();
    if (comp.nsegments <= 0) {
      report_errorf("read_components", ValueError, "Component %s: segment count %d must be at least 1",
                    comp.name.c_str(), comp.nsegments);
      return 1;
    }
    FileHandle *fh = nullptr;
    std::string line;
    if (int st = open_component(comp.name, fh, line); st != 0) return st;
    // c starts at 1 because open_component has already consumed the first ATOM line.
    int c = 1, ended = 0, st = 0;
    bool eof = false;
    // A segment ends at any line that is not an atom line, or at the end of the file. With two
    // segments, three atom lines, TER, two atom lines and END, natoms becomes 3 and then 5. A file
    // may therefore stop without a closing line after its last segment.
    while (ended < comp.nsegments) {
      if ((st = dstr_readlinef(fh, line, eof)) != 0) break;
      if (!eof && atom_line(line)) {
        ++c;
        continue;
      }
      comp.natoms += c;
      c = 0;
      ++ended;
      if (eof) break;
    }
    file_closef(fh, st);
    if (st != 0) return st;
    if (ended < comp.nsegments) {
      report_errorf("read_components", ValueError, "Component file %s holds %d of %d segments", comp.name.c_str(),
                    ended, comp.nsegments);
      return 1;
    }
    f.max_atoms = std::max(f.max_atoms, comp.natoms);
  }
  // Sorts by falling atom count: an earlier, smaller component swaps with the one at m - 1 and the
  // scan restarts. Counts 100, 300, 200 become 200, 300, 100 and then 300, 200, 100. This has to
  // happen before the atoms are read, since f.atoms is matched to f.components by index.
  if (by_size) {
    size_t m = n;
    while (m > 1) {
      size_t i = 0;
      while (i < m - 1 && f.components[i].natoms >= f.components[m - 1].natoms) ++i;
      if (i < m - 1) {
        std::swap(f.components[i], f.components[m - 1]);
        m = n;
      } else {
        --m;
      }
    }
  }
  f.atoms.assign(n, {});
  for (size_t i = 0; i < n; ++i) {
    if (int st = read_atoms(den, f.components[i], f.atoms[i]); st != 0) return st;
    prepare_component(f.components[i], f.atoms[i]);
    // Written as a negation so that a mass that is not a number is refused too.
    if (!(f.components[i].mass > 0.0)) {
      report_errorf("read_components", ValueError, "Component %s has no atom of known mass",
                    f.components[i].name.c_str());
      return 1;
    }
  }
  return 0;
}

// The early returns come before any component is read, so they have nothing to release. From
// read_components onwards, failures are carried in st down to release_search.
int em_grid_search(const density &den, FileHandle *out, const grid_search_args &args) {
  fit_state &f = fit();
  // dock_start uses nx for all three axes, so the map must be a cube.
  if (den.nx != den.ny || den.nx != den.nz) {
    wrtmsg(528, kRoutine, {.I = {den.nx, den.ny, den.nz}});
    return 1;
  }
  if (!den.grid.allocated() || den.nx <= 0 || !(den.voxel_size > 0.0f)) {
    report_error(kRoutine, ValueError, "The density holds no map; read one first");
    return 1;
  }
  if (args.files.empty()) {
    report_error(kRoutine, ValueError, "No component files given");
    return 1;
  }
  if (args.nsol < 1) {
    report_errorf(kRoutine, ValueError, "The number of solutions must be at least 1 (%d)", args.nsol);
    return 1;
  }
  if (!(args.temperature > 0.0)) {
    report_errorf(kRoutine, ValueError, "The temperature must be above 0 (%g)", args.temperature);
    return 1;
  }
  f.translation_steps = args.translation_steps;
  f.nsol = args.nsol;
  f.t0 = args.temperature;
  // The thresholds are process-wide and may stem from another map, so they are loaded again from
  // this density.
  for (int k = 0; k < 2; ++k)
    em_thresholds[k] = den.filter_values.allocated() ? static_cast<double>(den.filter_values.data()[k]) : 0.0;
  optvar start, trans, order;
  if (int st = read_optvar("CENTER ENTIRE SPECIFIC", args.start_type, start, "START_TYPE", false, false); st != 0)
    return st;
  if (int st = read_optvar("NONE RANDOM EXHAUSTIVE", args.translate_type, trans, "TRANSLATE_TYPE", false, false);
      st != 0)
    return st;
  if (int st = read_optvar("INPUT SIZE", args.dock_order, order, "DOCK_ORDER", false, false); st != 0) return st;
  // optvar_index counts keywords from 1, while translate_kind starts at 0. The start types also
  // count from 1 and need no shift.
  f.translation_type = optvar_index(trans) - 1;
  if (args.angle_step <= 0.0 || args.angle_step > 90.0) {
    // Fallback step from resolution and map size: a resolution of 8 on 64 points gives 2 *
    // asin(0.125) = 0.251 radians, about 14.4 degrees. The min keeps the argument within the
    // domain of asin.
    f.angle_step = 2.0 * std::asin(std::min(1.0, static_cast<double>(den.resolution) / den.nx));
    logwarn_str(
        sformat("read_data> Warning: search step size must be larger than 0 and smaller than 90. It will be "
                "set to %7.1f",
                f.angle_step * 57.29578));
  } else {
    f.angle_step = args.angle_step * 3.1415927 / 180.0;
  }
  f.rng.seed(args.seed != 0 ? static_cast<unsigned>(args.seed)
                            : static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
  int st = read_components(den, args.files, args.segments, optvar_index(order) == 2);
  const size_t grid = static_cast<size_t>(den.nx) * den.ny * den.nz;
  if (st == 0) {
    const size_t ns = static_cast<size_t>(f.nsol);
    f.best_ccf.assign(f.components.size(), std::vector<double>(ns, 0.0));
    f.rank.assign(f.components.size(), std::vector<int>(ns, 0));
    f.best_model.assign(f.components.size(), std::vector<std::vector<float>>(ns));
  }
  // Components are docked one after another in the same work state, and the first non-zero status
  // ends the loop.
  for (size_t i = 0; st == 0 && i < f.components.size(); ++i) {
    em_work_state &w = em_state();
    w.component = f.components[i];
    // The atoms are moved, not copied, so f.atoms[i] must not be read after this.
    w.atoms = std::move(f.atoms[i]);
    w.selection.resize(w.atoms.size());
    // Selection entries are 1-based atom numbers.
    for (size_t k = 0; k < w.atoms.size(); ++k) w.selection[k] = static_cast<int>(k + 1);
    w.gridprot.assign(grid, 0.0);
    w.newgridprot.assign(grid, 0.0f);
    w.prepared_density = nullptr;
    const int c = static_cast<int>(i + 1);
    const std::string head = sformat("dock   > Docking protein no.%2d: %-50.50s", c, w.component.name.c_str());
    write_line(out, head + "\\ndock   > " + std::string(69, '='));
    // A report that can't be written ends the search before the docking starts.
    if (check_errorsf(out) != 0) {
      st = 1;
      break;
    }
    logout_str(head + "\\ndock   > " + std::string(69, '='));
    FileHandle *result = nullptr;
    if ((st = file_openf(result, "bestCC_" + component_tag(w.component.name), "w")) != 0) break;
    st = dock_start(den, out, result, c, optvar_index(start), args.map_format);
    // Reached whether or not docking succeeded, so the result file is closed either way.
    file_closef(result, st);
  }
  release_search();
  return st;
}

int density_grid_search(const density &den, std::string_view output, const grid_search_args &args) {
  // The report replaces an existing file unless one of its writes failed;
  // a search that fails keeps the report of what it did.
  FileHandle *out = nullptr;
  if (int st = file_openf(out, output, "w"); st != 0) return st;
  // The close has its own status: an error of the search takes precedence, and a failed close is
  // returned only when the search succeeded.
  const int st = em_grid_search(den, out, args);
  int written = 0;
  file_closef(out, written);
  return st != 0 ? st : written;
}

}  // namespace kvl
