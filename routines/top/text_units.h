// Numbered text units of TOP scripts (30 to 89) and the model's trace file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "objects/model.h"

namespace kvl {

inline constexpr int kFirstTopUnit = 30;
inline constexpr int kLastTopUnit = 89;
// Characters of a line that a read returns.
inline constexpr size_t kTopLineWidth = 150;
// Items of one record; more continue on the next record.
inline constexpr size_t kTopItemsPerRecord = 999;

// Opens `unit` on the path and counts its lines. `status_words` holds OLD,
// NEW, UNKNOWN or REPLACE; `access` READ (the default when blank) or WRITE.
// A READ unit is never created or truncated; only a WRITE unit truncates an
// existing file (refused with NEW). Returns the status.
int openf5(int unit, std::string_view path, std::string_view status_words, std::string_view access,
           std::string_view routine);
int kvl_top_open_f(int unit, std::string_view name, std::string_view directory, std::string_view status_words,
                   std::string_view access, int &nlines);
// The next line of a READ unit, cut to 150 characters, trailing blanks cut.
int kvl_top_read_f(int unit, std::string &line);
// One record of a WRITE unit: the items trimmed and separated by one blank.
int kvl_top_write_f(int unit, std::span<const std::string> items);
// Closes the unit; a unit not open is reported.
int kvl_top_close_f(int unit);
// Closes the model's trace file and opens the path for writing. An existing
// file is replaced only with `replace`.
int kvl_top_switch_trace_f(model &mdl, std::string_view name, std::string_view directory, bool replace);

}  // namespace kvl
