// The export boundary: an exception raised inside an export (here by a
// stream callback written in C++) ends the call with the last error and a
// failure result; it never reaches the caller.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

void throwing_line(void *user_data, GString *, int *) {
  if (*static_cast<int *>(user_data) == 1) throw std::bad_alloc();
  throw std::runtime_error("the stream gave up");
}

TEST(ExportGuardCapi, AnExceptionEndsTheCallWithTheLastError) {
  struct Case {
    int kind;
    int code;
    const char *text;
  };
  for (const Case &c : {Case{1, KVL_ERR_MEMORY, "Out of memory while reading"},
                        Case{2, KVL_ERR_KORVANEL, "Internal error in kvl_file_read_line: the stream gave up"}}) {
    SCOPED_TRACE(c.kind);
    kvl_error_clear();
    int kind = c.kind;
    kvl_file *fh = kvl_file_open_stream(nullptr, throwing_line, nullptr, nullptr, &kind);
    ASSERT_NE(fh, nullptr);
    GString *line = g_string_new("kept");
    int eof = 0;
    EXPECT_EQ(kvl_file_read_line(fh, line, &eof), 0);
    GError *error = kvl_error_get();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, c.code);
    EXPECT_NE(std::string(error->message).find(c.text), std::string::npos) << error->message;
    g_error_free(error);
    g_string_free(line, TRUE);
    int closed = 0;
    kvl_file_close(fh, &closed);
  }
}

}  // namespace
