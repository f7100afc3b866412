// Lines of a fixed number of blank-separated tokens, read through a handle.
// A position is a 0-based offset into the line, or -1 when no token is left.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "runtime/file_handle.h"

namespace kvl {

// values.size() tokens of the kind from the position on; returns the status
// (a bad or missing token is reported and ends the read).
int dstr_ints(const std::string &line, std::span<int> values, int &pos);
int dstr_shorts(const std::string &line, std::span<int16_t> values, int &pos);
int dstr_floats(const std::string &line, std::span<float> values, int &pos);
// Without a count: exactly words.size() words (each cut to `width`). With a
// count: words up to the end of the line, all counted, the first
// words.size() stored.
int dstr_readwords(const std::string &line, std::span<std::string> words, size_t width, int &pos, int *count = nullptr);

// The next data line, which must hold exactly values.size() tokens.
int dstr_readintsline(FileHandle *fh, std::string &line, std::span<int> values);
int dstr_readshortsline(FileHandle *fh, std::string &line, std::span<int16_t> values);
int dstr_readfloatsline(FileHandle *fh, std::string &line, std::span<float> values);
int dstr_readstrsline(FileHandle *fh, std::string &line, std::span<std::string> values, size_t width);

}  // namespace kvl
