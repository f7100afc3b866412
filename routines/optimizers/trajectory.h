// Coordinate trajectories in the CHARMM DCD layout (unformatted sequential
// records, little-endian): a header with the first frame of all atoms, then
// frames of the free atoms. Open trajectories are known by their unit
// number, 15 to 29.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "objects/model.h"

namespace kvl {

inline constexpr int kFirstTrajUnit = 15;
inline constexpr int kLastTrajUnit = 29;

// Opens the file on the first free unit and writes the header records and
// the first frame. The free atoms (1-based, distinct, within the model's
// atoms) are the atoms of the later frames; as many as the model has means
// all atoms. Returns the status; `unit` is 0 on failure.
int write_traj_header(const model &mdl, std::string_view path, int control3, std::span<const int32_t> free_atoms,
                      int &unit);
// Appends a frame of the model's current coordinates; the free atoms must
// be those given to the header. A failed write is reported and leaves the
// file as it was before the frame.
int write_traj_set(const model &mdl, std::span<const int32_t> free_atoms, int unit);
// Closes the unit; write and close failures are reported.
int traj_close(int unit);
// Frames written so far (the header's frame count), -1 for a unit not open.
int traj_frames(int unit);

}  // namespace kvl
