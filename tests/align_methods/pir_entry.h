// A PIR alignment entry of a sequence for the alignment-method tests.
#pragma once

#include <string>

namespace kvltest {

inline std::string pir_entry(const std::string &code, const std::string &seq, const std::string &resolution = "") {
  return ">P1;" + code + "\nsequence:" + code + ":::::::" + resolution + ":\n" + seq + "*\n";
}

}  // namespace kvltest
