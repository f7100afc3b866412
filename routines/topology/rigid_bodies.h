// Operations on a model's rigid-body list: the "B" record of the restraints
// file, the body number of each atom, and which bodies take part in an
// optimisation over a set of atoms.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "objects/model_members.h"
#include "runtime/file_handle.h"

namespace kvl {

// Writes the body as one "B" record: scale factor, then its atom numbers.
void write_rigid_body(FileHandle *fh, const rigid_body &body);
// The "B" record of one body as written (with its final line feed).
std::string rigid_body_record(const rigid_body &body);
// Parses a "B" record (from its third character on: the scale factor, then
// one or more atom numbers) into a new body linked at the front of the list.
// On failure the body stays there with the atoms read so far.
int read_rigid_body(std::string_view line, rigid_body_list &list);

// Numbers the bodies 1, 2, ... in list order and gives each real atom the
// number of the last body holding it (0 for none); body_of[a - 1] is atom
// a's number, for the natm real atoms. `count` gets the number of bodies.
int rigid_body_classify_atoms(const rigid_body_list &list, int natm, std::vector<int> &body_of, int &count);

// Marks as active every body holding a listed atom and counts them in
// `taken`; `moving` gets the listed real atoms of no active body, in
// increasing order. Listed atoms must lie in 1..natm2 and body atoms in
// 1..natm; an atom claimed by two active bodies is an error.
int select_rigid_bodies(std::span<const int> atoms, int natm, int natm2, rigid_body_list &list,
                        std::vector<int> &moving, int &taken);

}  // namespace kvl
