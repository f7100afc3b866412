// Shared set-up of the writer tests: the coordinate-reading fixture plus
// helpers that write a model to a scratch file and read files back as text.
#pragma once

#include <fstream>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "coord_fixture.h"
#include "file_formats/model_writers.h"
#include "runtime/line_io.h"

namespace kvltest {

class WriterTest : public CoordTest {
 protected:
  // Writes the model in a format to a scratch file; returns the status.
  int write_model(const kvl::model &m, const std::string &format, const std::string &path,
                  std::span<const int> selected = {}, bool all_atoms = true, bool no_ter = false,
                  const std::string &extra = "") {
    kvl::FileHandle *fh = kvl::file_open(path, "w");
    EXPECT_NE(fh, nullptr) << path;
    if (!fh) return -1;
    int status = kvl::write_model(fh, m, selected, format, no_ter, all_atoms, extra, *libs);
    kvl::file_close(fh, status);
    return status;
  }

  // The whole file as text.
  static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The text with every local date and time (yyyy/MM/dd HH:mm:ss) and the
  // date of a HEADER record (dd-MMM-yy) masked.
  static std::string mask_dates(const std::string &text) {
    static const std::regex date(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
    static const std::regex header_date(R"(^(HEADER.{44})\d{2}-[A-Z]{3}-\d{2})", std::regex::multiline);
    return std::regex_replace(std::regex_replace(text, date, "YYYY/MM/DD hh:mm:ss"), header_date, "$1DD-MMM-YY");
  }
};

}  // namespace kvltest
