/*
 * Writes the memory report to the debug log by walking a fixed table of registries, calling their
 * size functions and adding up the bytes they return. From level 2 the size functions also log
 * their own row while they compute, so the header has to go out before the first call and the
 * total line after the last. Growth operations enter through the variant that looks up the log
 * level itself and skips the walk when that level is not above 0.
 */
#include "objects/memory_report.h"

#include <string>

#include "objects/alignment.h"
#include "objects/density.h"
#include "objects/energy_data.h"
#include "objects/group_restraints.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/profile.h"
#include "objects/sequence_db.h"
#include "objects/vectors.h"
#include "runtime/edit_format.h"
#include "runtime/log.h"

namespace kvl {

namespace {

std::string_view trim_both(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return rtrim(s.substr(b));
}

// The name right-aligned in 15 columns, keeping its first 15 characters.
std::string name15(std::string_view name) {
  // The cut has to come before the padding, since a longer name would make the unsigned 15 - size
  // wrap around. "sequence_db_window" becomes "sequence_db_win", and "models" gets 9 leading
  // blanks.
  name = trim_both(name).substr(0, 15);
  return std::string(15 - name.size(), ' ') + std::string(name);
}

// Pairs a row name with a capture-free lambda, so that registries() is read when a report runs and
// not when the table is initialised.
struct reported_registry {
  const char *name;
  int64_t (*size)(std::string_view name, int level);
};

// The registries of the report, in its order.
const reported_registry kReported[] = {
    {"alnment", [](std::string_view n, int l) { return size_alignment(registries().alignments, n, l); }},
    {"models", [](std::string_view n, int l) { return size_model(registries().models, n, l); }},
    {"sequence_db", [](std::string_view n, int l) { return size_sequence_db(registries().sequence_dbs, n, l); }},
    {"sequence_db_window",
     [](std::string_view n, int l) { return size_sequence_db_window(registries().sequence_db_windows, n, l); }},
    {"profile", [](std::string_view n, int l) { return size_profile(registries().profiles, n, l); }},
    {"saxsdata", [](std::string_view n, int l) { return size_saxsdata(registries().saxsdata, n, l); }},
    {"density", [](std::string_view n, int l) { return size_density(registries().densities, n, l); }},
    {"energy_data", [](std::string_view n, int l) { return size_energy_data(registries().energy_data, n, l); }},
    {"io_data", [](std::string_view n, int l) { return size_io_data(registries().io_data, n, l); }},
    {"libs", [](std::string_view n, int l) { return size_libraries(registries().libraries, n, l); }},
    {"group_restraints",
     [](std::string_view n, int l) { return size_group_restraints(registries().group_restraints, n, l); }},
};

}  // namespace

int memory_log_level() { return loglevel_on(LOG_DEBUG); }

void memory_report_row(std::string_view name, char letter, int64_t lower, int64_t upper, int64_t size, int64_t bytes) {
  std::string row = name15(name);
  row += ' ';
  row += letter;
  row += ' ';
  append_int(row, lower, 4);
  row += ' ';
  append_int(row, upper, 7);
  row += ' ';
  // Blanks stand in for L2, U2, L3 and U3, twice 4 + 1 + 7 + 1 columns, which puts size and bytes
  // under their headings in a row of 77.
  row.append(26, ' ');
  append_int(row, size, 9);
  row += ' ';
  append_int(row, bytes, 10);
  logdebug(row);
}

void memory_status(int level, std::string_view name) {
  if (level < 1) return;
  if (level >= 2) {
    std::string header = "\\nStatus of dynamic memory allocation in routine: ";
    header += trim_both(name);
    header += "\\n       Variable T   L1      U1   L2      U2   L3      U3     ";
    header += " Size      Bytes\\n";
    header.append(77, '-');
    logdebug(header);
  }
  int64_t total = 0;
  for (const reported_registry &r : kReported) total += r.size(r.name, level);

  // The float serves the KiB and MiB columns only and may round totals above 2^24; the byte column
  // prints the integer. 3145728 bytes give 3072.000 and 3.000.
  const float total_real = static_cast<float>(total);
  std::string line = "\\nDynamically allocated memory at ";
  line += name15(name);
  line += " [B,KiB,MiB]: ";
  append_int(line, total, 12);
  append_fixed(line, total_real / 1024.0f, 12, 3);
  append_fixed(line, total_real / 1048576.0f, 10, 3);
  logdebug(line);
}

void memory_report(std::string_view name, int level) { memory_status(level, name); }

void memory_status_after_growth(std::string_view name) {
  int level = memory_log_level();
  if (level > 0) memory_status(level, name);
}

// Reports one vector as a row from 1 to its capacity and hands `bytes` back unchanged, so a size
// function can log and return in one step.
int64_t size_vector_row(std::string_view name, char letter, int64_t capacity, int64_t element_size, int64_t bytes,
                        int level) {
  if (level >= 2) memory_report_row(name, letter, 1, capacity, element_size, bytes);
  return bytes;
}

}  // namespace kvl
