/*
 * Turns rigid bodies into text records and back, and sorts atoms by the body that holds them.
 * Records are read into bodies that have atom numbers and a scale but no usable positions yet.
 * select_rigid_bodies sets the active flag on the bodies, which decides who takes part in a later
 * optimisation, and returns the leftover atoms that move singly.
 */
#include "topology/rigid_bodies.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/tokens.h"

namespace kvl {

// The scale takes 12 columns with five decimals and an atom number at least 6, each followed by a
// blank, so numbers stay separated even when they outgrow their width.
std::string rigid_body_record(const rigid_body &body) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%12.5f ", static_cast<double>(body.scale));
  std::string line = "B ";
  line += buf;
  for (int k = 1; k <= body.natm; ++k) {
    std::snprintf(buf, sizeof buf, "%6d ", body.indatm(k));
    line += buf;
  }
  line += '\n';
  return line;
}

void write_rigid_body(FileHandle *fh, const rigid_body &body) { write_cstr(fh, rigid_body_record(body)); }

int read_rigid_body(std::string_view line, rigid_body_list &list) {
  constexpr std::string_view routine = "read_rigid_body";
  rigid_body &body = rigid_body_prepend(list);
  body.natm = 0;
  body.maxatm = 0;
  // Skips the letter B and the blank after it.
  int pos = 2;
  float scale = 0.0f;
  if (dstr_next_float(line, pos, scale) != 0) return 1;
  rigid_body_set_scale(body, scale);
  // The parser moves pos along the line; a negative value ends the list.
  while (pos >= 0) {
    int atom = 0;
    if (dstr_next_int(line, pos, atom) != 0) return 1;
    if (atom < 1) {
      wrtmsg(299, routine, {.I = {atom}});
      return 1;
    }
    ++body.natm;
    if (body.natm > body.maxatm) {
      const int doubled = 2 * body.maxatm;
      // Capacity goes 0, 16, 32, 64, and the resize keeps the numbers already read.
      body.maxatm = doubled < 15 ? 16 : std::max(body.natm, doubled);
      resize_1d(body.indatm, 1, body.maxatm, true, routine, "indatm");
    }
    body.indatm(body.natm) = atom;
  }
  if (body.natm == 0) {
    wrtmsg(694, routine);
    return 1;
  }
  // Sized without keeping contents, as positions are computed later from coordinates.
  resize_2d(body.bodypos, 1, 3, 1, body.maxatm, false, routine, "bodypos");
  return 0;
}

int rigid_body_classify_atoms(const rigid_body_list &list, int natm, std::vector<int> &body_of, int &count) {
  body_of.assign(static_cast<size_t>(std::max(natm, 0)), 0);
  count = 0;
  for (const rigid_body *b = list.head(); b; b = b->next) {
    ++count;
    for (int k = 1; k <= b->natm; ++k) {
      const int m = b->indatm(k);
      if (m < 1 || m > natm) {
        wrtmsg(693, "rigid_body_classify_atoms", {.I = {m, natm}});
        return 1;
      }
      // A later body overwrites an earlier one's number.
      body_of[static_cast<size_t>(m - 1)] = count;
    }
  }
  return 0;
}

int select_rigid_bodies(std::span<const int> atoms, int natm, int natm2, rigid_body_list &list,
                        std::vector<int> &moving, int &taken) {
  constexpr std::string_view routine = "select_rigid_bodies";
  moving.clear();
  taken = 0;
  // 0: not listed, 1: listed, 2: claimed by an active body.
  std::vector<unsigned char> mark(static_cast<size_t>(std::max({natm, natm2, 0})) + 1, 0);
  for (int a : atoms) {
    if (a < 1 || a > natm2) {
      wrtmsg(596, routine, {.I = {a, natm2}});
      return 1;
    }
    mark[static_cast<size_t>(a)] = 1;
  }
  for (rigid_body *b = list.head(); b; b = b->next) {
    b->active = false;
    for (int k = 1; k <= b->natm; ++k) {
      const int m = b->indatm(k);
      if (m < 1 || m > natm) {
        wrtmsg(693, routine, {.I = {m, natm}});
        return 1;
      }
      unsigned char &mk = mark[static_cast<size_t>(m)];
      // An unlisted atom has mark 0 and neither activates the body nor raises an error. Mark 2
      // means that this or an earlier body has already claimed the atom.
      if (mk == 1) {
        mk = 2;
        b->active = true;
      } else if (mk == 2) {
        wrtmsg(690, routine, {.I = {m}});
        return 1;
      }
    }
    if (!b->active) continue;
    // A partly listed body stays active as a whole; the message names its first unlisted atom,
    // once per body.
    for (int k = 1; k <= b->natm; ++k)
      if (mark[static_cast<size_t>(b->indatm(k))] != 2) {
        wrtmsg(698, "check_selected_rigid_body", {.I = {b->indatm(k)}});
        break;
      }
    ++taken;
  }
  // Stops at natm, so listed atoms between natm + 1 and natm2 pass the check but do not enter
  // moving.
  for (int a = 1; a <= natm; ++a)
    if (mark[static_cast<size_t>(a)] == 1) moving.push_back(a);
  return 0;
}

}  // namespace kvl
