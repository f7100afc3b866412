// A small MRC map built byte by byte, for tests of the readers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kvltest {

// An MRC file: header words, symmetry bytes and values, every 32-bit word in
// the chosen byte order (labels stay as given).
struct MrcBytes {
  int32_t words[256] = {};
  int nsym_bytes = 0;
  std::vector<float> values;
  std::vector<unsigned char> bytes8;  // mode 0 values
  bool big_endian = false;

  MrcBytes(int nx, int ny, int nz) {
    words[0] = nx;
    words[1] = ny;
    words[2] = nz;
    words[3] = 2;
    set_real(10, static_cast<float>(nx));
    set_real(11, static_cast<float>(ny));
    set_real(12, static_cast<float>(nz));
    words[16] = 1;
    words[17] = 2;
    words[18] = 3;
    values.assign(static_cast<size_t>(nx) * ny * nz, 0.0f);
  }
  void set_real(int w, float v) { std::memcpy(&words[w], &v, 4); }
  void stamp(unsigned char a, unsigned char b) {
    unsigned char s[4] = {a, b, 0, 0};
    std::memcpy(&words[53], s, 4);
  }
  std::string text() const {
    std::string out;
    auto put = [&](const void *p) {
      unsigned char b[4];
      std::memcpy(b, p, 4);
      if (big_endian) {
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
      }
      out.append(reinterpret_cast<const char *>(b), 4);
    };
    for (int w = 0; w < 256; ++w) {
      if (w == 53 || w >= 56)
        out.append(reinterpret_cast<const char *>(&words[w]), 4);
      else
        put(&words[w]);
    }
    out.append(static_cast<size_t>(nsym_bytes), '\0');
    if (words[3] == 0)
      out.append(reinterpret_cast<const char *>(bytes8.data()), bytes8.size());
    else
      for (float v : values) put(&v);
    return out;
  }
};

}  // namespace kvltest
