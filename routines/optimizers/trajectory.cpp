/*
 * Writes coordinate frames to binary trajectory files and keeps the frame count in each header up
 * to date. Opening validates the model and the free atoms, claims a unit, and writes the header
 * records together with a first frame of all atoms; later calls add frames of the free atoms,
 * until the unit is closed. What is known of each open file sits in a table indexed by unit
 * number. All output is built in memory first and goes through one append routine, which cuts the
 * file back if a write fails.
 */
#include "optimizers/trajectory.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/units.h"

namespace kvl {

namespace {

constexpr char kTitle[] = "Trajectory output by KORVANEL";
// Byte offset of the frame count: record length, "CORD".
constexpr long kFrameCountOffset = 8;

// The state of a trajectory beside its handle in the unit table.
struct traj_unit {
  // Null marks the slot as unused.
  FileHandle *fh = nullptr;
  std::string path;
  int natoms = 0;
  std::vector<int32_t> free_atoms;  // empty: every atom is free
  int frames = 0;
  long good_end = 0;  // end of the last complete record
};

std::array<traj_unit, kLastTrajUnit - kFirstTrajUnit + 1> g_units;

// A slot counts as open only while its handle is still the one attached to the unit, so a unit
// released or reused elsewhere is not mistaken for this trajectory.
traj_unit *unit_of(int unit) {
  if (unit < kFirstTrajUnit || unit > kLastTrajUnit) return nullptr;
  traj_unit &u = g_units[static_cast<size_t>(unit - kFirstTrajUnit)];
  return u.fh && unit_handle(unit) == u.fh ? &u : nullptr;
}

// Shifting the bytes out from the lowest up gives little-endian files on any host: 258 is written
// as 2, 1, 0, 0.
void put_int(std::string &out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((u >> (8 * k)) & 0xff));
}
void put_float(std::string &out, float v) {
  uint32_t u = 0;
  // Copies the bit pattern, so that floats get the same byte order as integers.
  std::memcpy(&u, &v, sizeof u);
  put_int(out, static_cast<int32_t>(u));
}
// One unformatted record: its length, the bytes, its length again.
void put_record(std::string &out, const std::string &body) {
  put_int(out, static_cast<int32_t>(body.size()));
  out += body;
  put_int(out, static_cast<int32_t>(body.size()));
}

// Three records (x, y, z) of the listed atoms, or of all when none listed.
void put_frame(std::string &out, const model &mdl, int natoms, std::span<const int32_t> atoms) {
  const array_field<float, 1> *axes[3] = {&mdl.cd.x, &mdl.cd.y, &mdl.cd.z};
  for (const auto *c : axes) {
    std::string body;
    if (atoms.empty())
      for (int a = 1; a <= natoms; ++a) put_float(body, (*c)(a));
    else
      for (int32_t a : atoms) put_float(body, (*c)(a));
    put_record(out, body);
  }
}

// Returns 1 for the caller to pass on. Until a first append has succeeded good_end is 0, so a
// failed header leaves an empty file.
int write_failed(traj_unit &u, const char *routine, int err) {
  report_errorf(routine, IOError, "Cannot write trajectory file %s: %s", u.path.c_str(),
                g_strerror(err != 0 ? err : EIO));
  // Back to the last complete frame, so that the file stays readable.
  std::FILE *f = u.fh->file;
  std::clearerr(f);
  if (ftruncate(fileno(f), u.good_end) == 0) std::fseek(f, u.good_end, SEEK_SET);
  file_clear_errors(u.fh);
  return 1;
}

// Writes the bytes, then the new frame count into the header; flushed, so
// that a failure is known at once.
int append(traj_unit &u, const std::string &bytes, int new_frames, const char *routine) {
  std::FILE *f = u.fh->file;
  if (!f) return write_failed(u, routine, EBADF);
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0)
    return write_failed(u, routine, errno);
  // The position after the new bytes is kept, because the count is rewritten in place near the
  // start and the stream must return here for the next frame.
  const long end = std::ftell(f);
  std::string count;
  put_int(count, new_frames);
  errno = 0;
  if (end < 0 || std::fseek(f, kFrameCountOffset, SEEK_SET) != 0 || std::fwrite(count.data(), 1, 4, f) != 4 ||
      std::fflush(f) != 0 || std::fseek(f, end, SEEK_SET) != 0)
    return write_failed(u, routine, errno);
  // Both values advance only after every write and seek has succeeded, so after a failure they
  // still describe the previous frame.
  u.good_end = end;
  u.frames = new_frames;
  return 0;
}

int check_free_atoms(std::span<const int32_t> free_atoms, int natoms, const char *routine) {
  if (natoms < 1) {
    report_error(routine, ValueError, "The model has no atoms to write to a trajectory");
    return 1;
  }
  if (free_atoms.empty() || free_atoms.size() > static_cast<size_t>(natoms)) {
    report_errorf(routine, ValueError, "Number of free atoms must be 1 to %d, not %zu", natoms, free_atoms.size());
    return 1;
  }
  // One flag per atom number (element 0 unused) finds duplicates in a single pass, without needing
  // a sorted list.
  std::vector<char> seen(static_cast<size_t>(natoms) + 1, 0);
  for (int32_t a : free_atoms) {
    if (a < 1 || a > natoms) {
      wrtmsg(596, routine, {.I = {a, natoms}});
      return 1;
    }
    if (seen[static_cast<size_t>(a)]) {
      report_errorf(routine, ValueError, "Free atom %d is listed twice", a);
      return 1;
    }
    seen[static_cast<size_t>(a)] = 1;
  }
  return 0;
}

// Limited to what the shortest axis array holds. Callers compare the result with natm to refuse a
// model whose coordinates are incomplete.
int model_atoms(const model &mdl) {
  const int64_t held = std::min({mdl.cd.x.extent(), mdl.cd.y.extent(), mdl.cd.z.extent()});
  return static_cast<int>(std::clamp<int64_t>(mdl.cd.natm, 0, held));
}

}  // namespace

int write_traj_header(const model &mdl, std::string_view path, int control3, std::span<const int32_t> free_atoms,
                      int &unit) {
  constexpr const char *routine = "write_traj_header";
  unit = 0;
  const int natoms = model_atoms(mdl);
  if (mdl.cd.natm > natoms) {
    report_errorf(routine, IndexError, "The model's coordinates hold %d of its %d atoms", natoms, mdl.cd.natm);
    return 1;
  }
  if (check_free_atoms(free_atoms, natoms, routine) != 0) return 1;
  const int free = free_unit(kFirstTrajUnit, kLastTrajUnit);
  const int slot = free - kFirstTrajUnit;
  // A unit of 0 means that none is free; slot is a valid index only past this test.
  if (free == 0) {
    wrtmsg(678, routine);
    return 1;
  }
  traj_unit &u = g_units[static_cast<size_t>(slot)];
  u = traj_unit{};
  u.path = std::string(path);
  u.fh = file_open(path, "wb");
  // A stream is refused, since append has to seek back into the header and a failed write has to
  // truncate the file.
  if (!u.fh || u.fh->is_stream()) {
    int flag = 1;
    file_close(u.fh, flag);
    u.fh = nullptr;
    wrtmsg(228, routine, {.S = {path}});
    return 1;
  }
  u.natoms = natoms;
  const int nfree = static_cast<int>(free_atoms.size());
  // The list is stored only when some atoms are fixed. Its being empty is what later tells
  // put_frame and write_traj_set that all atoms are free.
  if (nfree < natoms) u.free_atoms.assign(free_atoms.begin(), free_atoms.end());

  std::string bytes, body = "CORD";
  int32_t control[20] = {};
  // Word 0 stays 0 here: it lies at the frame count's offset, and append fills it in. With 100
  // atoms of which 40 are free, word 7 is 120 and word 8 is 60.
  control[2] = control3;
  control[7] = 3 * nfree;
  control[8] = natoms - nfree;
  control[10] = 2;
  for (int32_t w : control) put_int(body, w);
  put_record(bytes, body);
  body.clear();
  put_int(body, 1);
  std::string title(kTitle);
  // Pads the title to a fixed width, so the record body is 4 + 80 = 84 bytes.
  title.resize(80, ' ');
  body += title;
  put_record(bytes, body);
  body.clear();
  put_int(body, natoms);
  put_record(bytes, body);
  if (nfree < natoms) {
    body.clear();
    for (int32_t a : free_atoms) put_int(body, a);
    put_record(bytes, body);
  }
  // The first frame holds all atoms even when some are fixed, because later frames do not repeat
  // the fixed ones.
  put_frame(bytes, mdl, natoms, {});
  if (append(u, bytes, 1, routine) != 0) {
    int flag = 1;
    file_close(u.fh, flag);
    u = traj_unit{};
    return 1;
  }
  unit = free;
  // Attached only once the header is complete, so a failure above leaves the unit free.
  unit_attach(unit, u.fh);
  return 0;
}

int write_traj_set(const model &mdl, std::span<const int32_t> free_atoms, int unit) {
  constexpr const char *routine = "write_traj_set";
  traj_unit *u = unit_of(unit);
  if (!u) {
    report_errorf(routine, ValueError, "No trajectory is open on unit %d", unit);
    return 1;
  }
  // The first test catches coordinate arrays too short for put_frame to read, the second a model
  // whose atom count has changed.
  if (model_atoms(mdl) != u->natoms || mdl.cd.natm != u->natoms) {
    report_errorf(routine, ValueError, "The model has %d atoms; the trajectory on unit %d was opened for %d",
                  mdl.cd.natm, unit, u->natoms);
    return 1;
  }
  const bool all = u->free_atoms.empty();
  // With all atoms free the header kept no list, so any order of the full set is accepted.
  // Otherwise the list must match entry by entry, order included, since the order decides where
  // each atom stands in the frame.
  const bool same =
      all ? free_atoms.size() == static_cast<size_t>(u->natoms) && check_free_atoms(free_atoms, u->natoms, routine) == 0
          : std::equal(free_atoms.begin(), free_atoms.end(), u->free_atoms.begin(), u->free_atoms.end());
  if (!same) {
    report_errorf(routine, ValueError, "The free atoms differ from those of the trajectory's header (unit %d)", unit);
    return 1;
  }
  std::string bytes;
  put_frame(bytes, mdl, u->natoms, u->free_atoms);
  return append(*u, bytes, u->frames + 1, routine);
}

int traj_close(int unit) {
  traj_unit *u = unit_of(unit);
  if (!u) {
    report_errorf("traj_close", ValueError, "No trajectory is open on unit %d", unit);
    return 1;
  }
  int flag = 0;
  // Detaching gives up the unit before the close, and the slot is reset whether or not the close
  // succeeds.
  file_close(unit_detach(unit), flag);
  *u = traj_unit{};
  return flag != 0 ? 1 : 0;
}

int traj_frames(int unit) {
  const traj_unit *u = unit_of(unit);
  return u ? u->frames : -1;
}

}  // namespace kvl
