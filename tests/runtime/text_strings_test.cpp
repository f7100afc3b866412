// Held strings, dynamic strings and derived file names.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <vector>

#include "runtime/text.h"
#include "support/log_capture.h"

namespace {

using Words = std::vector<std::string>;

// A dynamic string released at the end of the test.
struct GStr {
  // A null initial text gives an empty string, so each test starts from length zero.
  GString *s = g_string_new(nullptr);
  // The free call also clears the pointer it is given, as HolderLifecycle checks below.
  ~GStr() { kvl::gstring_freef(s); }
  std::string text() const { return std::string(kvl::gstring_view(s)); }
};

TEST(TextHeld, CopiesBetweenFieldsAndHeldStrings) {
  // The length is applied first and the trailing blanks are dropped afterwards: five characters of
  // the text are "abc  ", which leaves "abc". A length beyond the end, as in the next check, stops
  // at the text's own end.
  EXPECT_EQ(kvl::trim_dup("abc  def  ", 5), "abc");
  EXPECT_EQ(kvl::trim_dup("ab", 10), "ab");
  EXPECT_EQ(kvl::fstr_to_cstr("  x  "), "  x");
  // The smaller of the length and the width decides: length 4 and width 3 copy three characters. A
  // length of -1 stands for the whole text.
  EXPECT_EQ(kvl::copy_to_fstr("abcdef", 4, 3), "abc");
  EXPECT_EQ(kvl::copy_to_fstr("abcdef", -1), "abcdef");
  EXPECT_EQ(kvl::copy_to_fstr("ab", 10, 5), "ab");
  std::string held;
  // The blanks of each field are dropped before it is appended, so the two pieces meet as "abcd"
  // with no gap.
  kvl::cstr_append_fstr(held, "ab  ");
  kvl::cstr_append_fstr(held, "cd  ");
  EXPECT_EQ(held, "abcd");
  // Trailing blanks do not count in the comparison, but a shorter text such as "abc" is still
  // different.
  EXPECT_TRUE(kvl::cstr_equals_fstr(held, "abcd    "));
  EXPECT_FALSE(kvl::cstr_equals_fstr(held, "abc"));
  EXPECT_EQ(kvl::cstr_compare(held, "abce"), -1);
  EXPECT_EQ(kvl::cstr_compare("", ""), 0);
  // Freeing a held string leaves it empty and still usable, so its length can be asked for.
  kvl::cstr_free(held);
  EXPECT_EQ(kvl::cstr_len(held), 0);
}

TEST(TextHeld, BaseNameAndPathAppend) {
  // A trailing separator is not part of the name, so "a/b/" gives "b". A path that is only a
  // separator stays "/", and an empty one stays empty.
  struct Case {
    const char *path, *base;
  } cases[] = {{"/a/b/c.pdb", "c.pdb"}, {"c.pdb", "c.pdb"}, {"a/b/", "b"}, {"/", "/"}, {"", ""}};
  for (const auto &c : cases) EXPECT_EQ(kvl::basenamef(c.path), c.base) << c.path;
  // The second argument is a width: the base name "abcdef" is cut to its first four characters.
  EXPECT_EQ(kvl::basenamef("/x/abcdef", 4), "abcd");

  std::string p;
  // No separator goes in front of the first part, since "/lib" would turn a relative path into an
  // absolute one. The second append does add one.
  kvl::path_append(p, "lib");
  kvl::path_append(p, "x.dat");
  EXPECT_EQ(p, "lib/x.dat");
  GStr g;
  g_string_assign(g.s, "dir/");
  // The string already ends in a separator, so a second one is not added.
  kvl::path_append(g.s, "f");
  EXPECT_EQ(g.text(), "dir/f");
}

// Each separator ends a field even when nothing stands before it, so n separators give n + 1
// fields: the three in "a,,b;c" give four. An empty text is one empty field, and an empty
// separator set splits nothing.
TEST(TextSplitSet, KeepsEmptyFields) {
  EXPECT_EQ(kvl::split_set("a,,b;c", ",;"), (Words{"a", "", "b", "c"}));
  EXPECT_EQ(kvl::split_set(",", ","), (Words{"", ""}));
  EXPECT_EQ(kvl::split_set("", ","), (Words{""}));
  EXPECT_EQ(kvl::split_set("abc", ""), (Words{"abc"}));
}

TEST(TextDynamic, SubstringFindTruncate) {
  GStr g;
  kvl::gstring_setf(g.s, "hello world", 5);
  EXPECT_EQ(g.text(), "hello");
  // The length 100 is more than the text has, so just its 6 characters are added: 5 + 6 = 11.
  kvl::gstring_append_lenf(g.s, " there", 100);
  EXPECT_EQ(kvl::gstring_lenf(g.s), 11);
  // Positions count from zero, so 6 is the "t" of "there" in "hello there". A count past the end
  // is cut to what is left.
  EXPECT_EQ(kvl::gstring_substrf(g.s, 6, 3), "the");
  EXPECT_EQ(kvl::gstring_substrf(g.s, 6, 50), "there");
  // A negative count means up to the end, here "there"; the last argument then limits the result
  // to two characters.
  EXPECT_EQ(kvl::gstring_substrf(g.s, 6, -1, 2), "th");
  // A start before the string or exactly at its end gives an empty result instead of an error.
  EXPECT_EQ(kvl::gstring_substrf(g.s, -1, 3), "");
  EXPECT_EQ(kvl::gstring_substrf(g.s, 11, 3), "");
  // Only the first five characters of the pattern are searched for, so "there" is found at 6. With
  // all nine the pattern does not occur, and -1 is returned.
  EXPECT_EQ(kvl::gstring_findf(g.s, "therefore", 5), 6);
  EXPECT_EQ(kvl::gstring_findf(g.s, "therefore", 9), -1);
  // Truncation can only shorten: a length past the end changes nothing, and a negative one is
  // taken as zero.
  kvl::gstring_truncatef(g.s, 99);
  EXPECT_EQ(kvl::gstring_lenf(g.s), 11);
  kvl::gstring_truncatef(g.s, -3);
  EXPECT_EQ(g.text(), "");
  EXPECT_EQ(kvl::gstring_lenf(nullptr), 0);
  EXPECT_EQ(kvl::gstring_substrf(nullptr, 0, 3), "");
}

TEST(TextDynamic, ReplaceAllAndDetab) {
  GStr g;
  g_string_assign(g.s, "aXbXX\tc");
  // The replacement contains the pattern itself, so the search has to go on after the inserted
  // text; searching it again would find the new "X" for ever.
  kvl::gstring_replace_all(g.s, "X", "XY");
  EXPECT_EQ(g.text(), "aXYbXYXY\tc");
  kvl::gstring_replace_all(g.s, "XY", "");
  EXPECT_EQ(g.text(), "ab\tc");
  kvl::gstring_replace_all(g.s, "", "z");
  EXPECT_EQ(g.text(), "ab\tc") << "an empty pattern changes nothing";
  // A tab becomes one blank and is not expanded to a tab stop.
  kvl::gstring_detabf(g.s);
  EXPECT_EQ(g.text(), "ab c");
}

TEST(TextDynamic, HolderLifecycle) {
  GString *h = nullptr;
  kvl::gstring_newf(h);
  ASSERT_NE(h, nullptr);
  g_string_append(h, "x");
  // The holder is passed by reference, so the call can release the old string and store the new
  // one in the same variable.
  kvl::gstring_newf(h);  // replaces the previous string
  EXPECT_EQ(h->len, 0u);
  kvl::gstring_freef(h);
  EXPECT_EQ(h, nullptr);
  // Freeing a holder that is already null is allowed, which makes repeated clean-up harmless.
  kvl::gstring_freef(h);
}

TEST(TextDynamic, PrintfAcceptsOneMatchingConversion) {
  GStr g;
  // Each accepted call appends to the same string, so the last check sees all four results in a
  // row: 42 and 1.500 in eight columns, 0.25 in twelve, then "ab" filled to eight. "%%" is a
  // literal percent sign and does not count as a conversion.
  EXPECT_EQ(kvl::gstring_printf_intf(g.s, "%8d", 42), 0);
  EXPECT_EQ(kvl::gstring_printf_realf(g.s, "%8.3f", 1.5), 0);
  EXPECT_EQ(kvl::gstring_printf_realf(g.s, "%12.4g", 0.25f), 0);
  EXPECT_EQ(kvl::gstring_printf_strf(g.s, "%-8s |%%", "ab  "), 0);
  EXPECT_EQ(g.text(), "      42   1.500        0.25ab       |%");
}

TEST(TextDynamic, PrintfRefusesOtherFormats) {
  kvltest::LogCapture cap;
  // The kind picks the function under test: i for integer, r for real and s for string. A format
  // is refused when its conversion does not fit that argument, or when it has none or more than
  // one.
  struct Case {
    const char *format;
    char kind;  // i, r, s
  } cases[] = {
      {"%s", 'i'}, {"%d %d", 'i'},  {"no conversion", 'i'}, {"%n", 'i'},   {"%ld", 'i'}, {"%*d", 'i'}, {"%1$d", 'i'},
      {"%d", 'r'}, {"%9999f", 'r'}, {"%.1234f", 'r'},       {"%s%s", 's'}, {"%d", 's'},  {"%", 's'},
  };
  GStr g;
  for (const auto &c : cases) {
    int status = c.kind == 'i'   ? kvl::gstring_printf_intf(g.s, c.format, 1)
                 : c.kind == 'r' ? kvl::gstring_printf_realf(g.s, c.format, 1.0)
                                 : kvl::gstring_printf_strf(g.s, c.format, "x");
    EXPECT_EQ(status, 1) << c.format;
  }
  // A refused format must leave the string as it was, so after all the cases it is still empty.
  EXPECT_EQ(g.text(), "") << "nothing appended";
  EXPECT_TRUE(cap.contains("Invalid format \"%n\" for an integer"));
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  // The explicit length of 5 keeps the NUL and the "%s" after it. Built from the literal alone,
  // the string would end at "%d" and be a valid format.
  std::string truncated("%d\0%s", 5);
  EXPECT_EQ(kvl::gstring_printf_intf(g.s, truncated, 1), 1) << "NUL inside the format";
}

TEST(TextFileNames, WithExtAndDerivedNames) {
  // The second row shows why the new ending must be tested before the old one: "x_fit.pdb" also
  // ends in ".pdb", and replacing that would give "x_fit_fit.pdb". A root with neither ending just
  // gets the new one appended.
  struct Case {
    const char *root, *old_ext, *new_ext, *out;
  } cases[] = {
      {"x.pdb", ".pdb", "_fit.pdb", "x_fit.pdb"},
      {"x_fit.pdb", ".pdb", "_fit.pdb", "x_fit.pdb"},
      {"x", ".pdb", "_fit.pdb", "x_fit.pdb"},
      {"x.ent", "", ".ini", "x.ent.ini"},
  };
  for (const auto &c : cases) EXPECT_EQ(kvl::with_ext(c.root, c.old_ext, c.new_ext), c.out) << c.root;

  // The directory comes from the second argument, the path where the file was found; the last
  // argument drops it in favour of the current directory.
  EXPECT_EQ(kvl::derived_file_name("1abc.pdb", "/data/pdb/1abc.pdb", ".pdb", "_fit.pdb", false),
            "/data/pdb/1abc_fit.pdb");
  EXPECT_EQ(kvl::derived_file_name("1abc.pdb", "/data/pdb/1abc.pdb", ".pdb", "_fit.pdb", true), "1abc_fit.pdb");
  // The current directory, wherever the atom file was named or found.
  EXPECT_EQ(kvl::derived_file_name("/data/pdb/1abc.pdb", "/data/pdb/1abc.pdb", ".pdb", "_fit.pdb", true),
            "1abc_fit.pdb");
  EXPECT_EQ(kvl::derived_file_name("sub/1abc", "", ".pdb", ".x", true), "1abc.x");
  // With an empty found path the name is built from the root alone.
  EXPECT_EQ(kvl::derived_file_name("1abc", "", ".pdb", "_fit.pdb", false), "1abc_fit.pdb");
  EXPECT_EQ(kvl::derived_file_name("1abc", "1abc.pdb", ".pdb", ".x", false), "1abc.x");
  EXPECT_EQ(kvl::derived_file_name("sub/1abc", "/data/sub/1abc.pdb", ".pdb", ".x", false), "/data/sub/1abc.x")
      << "the directory is not repeated";
  // A file directly under the root directory keeps its single leading separator.
  EXPECT_EQ(kvl::derived_file_name("1abc", "/1abc.pdb", ".pdb", ".x", false), "/1abc.x");
  // This variant takes blank-padded extensions; the padding must go before ".pdb" can match the
  // end of the name.
  EXPECT_EQ(kvl::derived_file_namef("x.pdb", "d/x.pdb", ".pdb   ", "_fit.pdb  ", false), "d/x_fit.pdb");
}

}  // namespace
