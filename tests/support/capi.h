// Helpers for tests that use only the public C interface.
#pragma once

#include <glib.h>
#include <korvanel.h>

#include <string>

namespace kvltest {

// The code of the last error, -1 when there is none.
inline int last_error_code() {
  GError *e = kvl_error_get();
  int code = e ? e->code : -1;
  if (e) g_error_free(e);
  return code;
}

// Takes a new string from the library: its text ("(null)" for NULL), released.
inline std::string take(char *s) {
  std::string v = s ? s : "(null)";
  g_free(s);
  return v;
}

}  // namespace kvltest
