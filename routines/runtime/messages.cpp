/*
 * Loads the numbered message catalogue and writes its messages with values filled in. A file read
 * by rdmsg goes to rdmsg_text, which tries the quick reader rdmsg_plain and falls back on the
 * GScanner reader; both put entries into one process-wide Catalogue through rdmsg_store. wrtmsg
 * looks an entry up, composes prefix and text, records an error as the last error and logs the
 * line piece by piece. A catalogue must be loaded first, because wrtmsg stops the run on an
 * undefined message.
 */
#include "runtime/messages.h"

#include <glib.h>

#include <array>
#include <cstring>

#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/termination.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr size_t kLineCapacity = 16384;
constexpr size_t kMaxArrayItems = 999;

// An entry finds its text in `store` by a 1-based start and a length, so `store` may grow by
// appending without upsetting earlier entries.
struct Catalogue {
  std::array<MessageEntry, kMaxMessages + 1> entries{};  // index 0 unused
  std::string store;                                     // all texts, end to end
  int capacity = kMaxMessageChars;
};

Catalogue &catalogue() {
  static Catalogue c;
  return c;
}

// Scanner values of the type words: -1..-3 for output, note and warning;
// code + 1 for the error kinds (a symbol value may not be 0).
struct TypeWord {
  const char *word;
  int value;
};
constexpr TypeWord kTypeWords[] = {
    {"Output", -1},
    {"Note", -2},
    {"Warning", -3},
    {"ZeroDivisionError", 1},
    {"IOError", 2},
    {"MemoryError", 3},
    {"EOFError", 4},
    {"TypeError", 5},
    {"NotImplementedError", 6},
    {"IndexError", 7},
    {"ValueError", 8},
    {"FileFormatError", 9},
    {"OverflowError", 10},
    {"StatisticsError", 11},
    {"SequenceMismatchError", 12},
    {"UnicodeError", 13},
    {"KorvanelError", 14},
};

void rdmsg_report(GScanner *scanner, gchar *message, gboolean error) {
  const char *name = scanner->input_name ? scanner->input_name : "";
  // Gives the place as source:line:position, for example "messages.lib:12:5: ...", taken from
  // where the scanner stands when it reports.
  std::string text = sformat("%s:%u:%u: %s", name, g_scanner_cur_line(scanner), g_scanner_cur_position(scanner),
                             message ? message : "");
  if (error)
    report_error("rdmsg", KorvanelError, text);
  else
    report_warning("rdmsg", text);
}

// Both readers store through here. A negative value is a plain type (-3 becomes type 3, code 0), a
// positive one an error with code value minus 1 (2 becomes LOG_ERROR, code 1). A number defined
// twice keeps the later text; the earlier one stays in `store` and still counts towards max_chars.
// The caller must have limited max_number to kMaxMessages, as `number` indexes the entries
// directly.
int rdmsg_store(int number, int value, std::string_view text, int max_number, int max_chars) {
  Catalogue &c = catalogue();
  if (number < 1 || number > max_number) {
    report_errorf("rdmsg", IndexError, "Message index %d out of range 1-%d", number, max_number);
    return 1;
  }
  MessageEntry e;
  e.type = value < 0 ? -value : LOG_ERROR;
  e.code = value < 0 ? 0 : value - 1;
  if (c.store.size() + text.size() > static_cast<size_t>(max_chars)) {
    report_error("rdmsg", KorvanelError, "Too many characters in the message lib");
    c.entries[number] = MessageEntry{};  // not stored: stays undefined
    return 1;
  }
  // The start is 1-based so that 0 can mean undefined in message_text; an empty text still gets a
  // start above 0 and counts as defined.
  e.start = static_cast<int>(c.store.size()) + 1;
  e.length = static_cast<int>(text.size());
  c.store.append(text);
  c.entries[number] = e;
  return 0;
}

// A missing value leaves 7 blanks in place of the number, so the text after it stays in the same
// column.
void append_value_int(std::string &line, const std::optional<int> *v) {
  line.push_back(' ');
  if (v && *v)
    append_int(line, **v, 7);
  else
    line.append(7, ' ');
}

void append_value_real(std::string &line, const std::optional<double> *v) {
  line.push_back(' ');
  if (v && *v)
    append_fixed(line, **v, 12, 4);
  else
    line.append(12, ' ');
}

// Null stands for "no such value": a digit outside the family's range, a placeholder without a
// digit (index -1), or fewer values than the text asks for.
template <class T>
const T *nth(const std::vector<T> &values, int index, int max_index) {
  if (index < 1 || index > max_index || static_cast<size_t>(index) > values.size()) return nullptr;
  return &values[static_cast<size_t>(index - 1)];
}

// Writes one placeholder's value at the end of the line.
void append_placeholder(std::string &line, char family, char digit, const MsgValues &v) {
  // Capital letters name single values, small letters whole arrays with a blank before each item,
  // cut after 999 items. A missing I, R or L value is written as blanks, while a missing S or
  // array adds nothing.
  int n = (digit >= '0' && digit <= '9') ? digit - '0' : -1;
  switch (family) {
    case 'I': append_value_int(line, nth(v.I, n, 5)); break;
    case 'R': append_value_real(line, nth(v.R, n, 4)); break;
    case 'S':
      if (auto *s = nth(v.S, n, 4); s && *s) {
        line.push_back(' ');
        line.append(rtrim(**s));
      }
      break;
    case 'L':
      line.push_back(' ');
      if (auto *l = nth(v.L, n, 4); l && *l)
        line.push_back(**l ? 'T' : 'F');
      else
        line.push_back(' ');
      break;
    case 'i':
      if (auto *a = nth(v.i, n, 3))
        for (size_t k = 0; k < a->size() && k < kMaxArrayItems; ++k) {
          line.push_back(' ');
          append_int(line, (*a)[k], 7);
        }
      break;
    case 'r':
      if (auto *a = nth(v.r, n, 3))
        for (size_t k = 0; k < a->size() && k < kMaxArrayItems; ++k) {
          line.push_back(' ');
          append_fixed(line, (*a)[k], 12, 4);
        }
      break;
    case 's':
      if (auto *a = nth(v.s, n, 3))
        for (size_t k = 0; k < a->size() && k < kMaxArrayItems; ++k) {
          line.push_back(' ');
          line.append(rtrim((*a)[k]));
        }
      break;
    case 'l':
      if (auto *a = nth(v.l, n, 3))
        for (size_t k = 0; k < a->size() && k < kMaxArrayItems; ++k) {
          line.push_back(' ');
          line.push_back((*a)[k] ? 'T' : 'F');
        }
      break;
    default: break;
  }
}

// The line of a defined message (type 1..4), prefix and text.
std::string compose(int number, const MessageEntry &e, std::string_view routine, const MsgValues &values) {
  // The prefix is 7 characters of name, 4 of number and 3 of kind, 14 like that of msg_prefix:
  // "ludcmp" and error 253 give "ludcmp__253E> ".
  std::string line;
  line.reserve(128);
  std::string_view name = routine.substr(0, routine.size() < 7 ? routine.size() : 7);
  line.append(name);
  line.append(7 - name.size(), '_');
  std::string num = format_int(number, 4);
  for (size_t k = 0; k < 3; ++k)
    if (num[k] == ' ') num[k] = '_';
  line.append(num);
  line.append(e.type == LOG_WARNING ? "W> " : e.type == LOG_ERROR ? "E> " : "_> ");
  std::string_view text = message_text(number);
  for (size_t k = 0; k < text.size() && line.size() < kLineCapacity; ++k) {
    if (text[k] != '@') {
      line.push_back(text[k]);
      continue;
    }
    // A placeholder is always three characters, such as "@I1". With an unknown letter all three
    // vanish from the line; an '@' at the very end reads blanks for the other two and also
    // vanishes.
    char family = k + 1 < text.size() ? text[k + 1] : ' ';
    char digit = k + 2 < text.size() ? text[k + 2] : ' ';
    append_placeholder(line, family, digit, values);
    k += 2;
  }
  // The loop tests the length only before each step, so one placeholder can carry the line past
  // the capacity.
  if (line.size() > kLineCapacity) line.resize(kLineCapacity);
  return std::string(rtrim(line));
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; }

}  // namespace

// Reads a catalogue written the usual way (decimal numbers, type words as
// spelled in kTypeWords, quoted texts whose only escapes are \n \t \\ \",
// "#" comments) without the scanner. Returns false, with nothing reported,
// at anything else: the caller then reads the whole text with the scanner,
// which takes the same entries from such a text and also reads every other
// form it accepts. `status` is rdmsg_store's on a true return.
bool rdmsg_plain(std::string_view text, int max_number, int max_chars, int &status) {
  // The scanner ends its input at a zero byte.
  if (text.find('\0') != std::string_view::npos) return false;
  size_t at = 0;
  const size_t n = text.size();
  // Loops because a comment can be followed by more blanks and further comments.
  auto skip = [&]() {
    for (;;) {
      while (at < n && is_blank(text[at])) ++at;
      if (at < n && text[at] == '#') {
        while (at < n && text[at] != '\n') ++at;
        continue;
      }
      return;
    }
  };
  // A token ends at a blank or the end; the scanner may read on otherwise.
  auto ends = [&](size_t k) { return k == n || is_blank(text[k]); };
  std::string unescaped;
  status = 0;
  for (skip(); at < n; skip()) {
    size_t start = at;
    while (at < n && at - start < 9 && text[at] >= '0' && text[at] <= '9') ++at;
    // At most 9 digits are taken, so the number fits an int; a tenth makes ends() fail. A leading
    // zero is left to the scanner, which reads such a number as octal.
    if (at == start || !ends(at) || (text[start] == '0' && at - start > 1)) return false;
    int number = 0;
    for (size_t k = start; k < at; ++k) number = number * 10 + (text[k] - '0');
    skip();
    start = at;
    while (at < n && (g_ascii_isalnum(text[at]) || text[at] == '_')) ++at;
    if (!ends(at)) return false;
    // The comparison is exact. A type word in another letter case goes to the scanner, whose
    // default settings ignore case in symbols.
    const TypeWord *type = nullptr;
    for (const TypeWord &w : kTypeWords)
      if (text.substr(start, at - start) == w.word) type = &w;
    if (!type) return false;
    skip();
    if (at == n || (text[at] != '"' && text[at] != '\'')) return false;
    const char quote = text[at++];
    start = at;
    size_t end = text.find(quote, at);
    if (end == std::string_view::npos) return false;
    std::string_view msg = text.substr(start, end - start);
    // Between single quotes a backslash is an ordinary character, so only double-quoted texts are
    // unescaped. Without a backslash the text is used straight from the input, with no copy.
    if (quote == '"' && msg.find('\\') != std::string_view::npos) {
      // \" ends no text here: the quote found may be an escaped one.
      unescaped.clear();
      // Starts again at the opening quote to find the true end: in "a\"b" the search above stopped
      // at the escaped quote, this loop goes on to the last one.
      size_t k = start;
      for (; k < n && text[k] != '"'; ++k) {
        if (text[k] != '\\') {
          unescaped.push_back(text[k]);
          continue;
        }
        if (++k == n) return false;
        switch (text[k]) {
          case 'n': unescaped.push_back('\n'); break;
          case 't': unescaped.push_back('\t'); break;
          case '\\': unescaped.push_back('\\'); break;
          case '"': unescaped.push_back('"'); break;
          default: return false;
        }
      }
      if (k == n) return false;
      end = k;
      // A view of the local buffer, good until the next escaped text; rdmsg_store copies it before
      // that.
      msg = unescaped;
    }
    at = end + 1;
    if (rdmsg_store(number, type->value, msg, max_number, max_chars) != 0) {
      status = 1;
      return true;
    }
  }
  return true;
}

int rdmsg_text(std::string_view source, std::string_view text, int max_number, int max_chars) {
  Catalogue &c = catalogue();
  for (auto &e : c.entries) e = MessageEntry{};
  c.store.clear();
  if (max_number > kMaxMessages) max_number = kMaxMessages;
  int status = 0;
  // A false return may come after some entries were already stored; rdmsg_scanned empties the
  // catalogue again, so they are not stored twice.
  if (rdmsg_plain(text, max_number, max_chars, status)) return status;
  return rdmsg_scanned(source, text, max_number, max_chars);
}

int rdmsg_scanned(std::string_view source, std::string_view text, int max_number, int max_chars) {
  Catalogue &c = catalogue();
  for (auto &e : c.entries) e = MessageEntry{};
  c.store.clear();
  if (max_number > kMaxMessages) max_number = kMaxMessages;

  GScanner *scanner = g_scanner_new(nullptr);
  std::string name(source);
  // The scanner keeps only the pointer, so `name` has to live until g_scanner_destroy.
  scanner->input_name = name.c_str();
  scanner->msg_handler = rdmsg_report;
  g_scanner_input_text(scanner, text.data(), static_cast<guint>(text.size()));
  for (const TypeWord &w : kTypeWords) g_scanner_scope_add_symbol(scanner, 0, w.word, GINT_TO_POINTER(w.value));

  int status = 0;
  for (;;) {
    GTokenType tok = g_scanner_get_next_token(scanner);
    if (tok == G_TOKEN_EOF) break;
    if (tok != G_TOKEN_INT) {
      // The last argument marks this as an error, so rdmsg_report makes it the last error as well
      // as logging it.
      g_scanner_unexp_token(scanner, G_TOKEN_INT, nullptr, nullptr, nullptr, nullptr, TRUE);
      status = 1;
      break;
    }
    gulong number = scanner->value.v_int;
    if (g_scanner_get_next_token(scanner) != G_TOKEN_SYMBOL) {
      g_scanner_unexp_token(scanner, G_TOKEN_SYMBOL, nullptr, "Message type", nullptr, nullptr, TRUE);
      status = 1;
      break;
    }
    int value = GPOINTER_TO_INT(scanner->value.v_symbol);
    if (g_scanner_get_next_token(scanner) != G_TOKEN_STRING) {
      g_scanner_unexp_token(scanner, G_TOKEN_STRING, nullptr, nullptr, nullptr, nullptr, TRUE);
      status = 1;
      break;
    }
    std::string_view msg(scanner->value.v_string);
    // A number too large for int becomes G_MAXINT instead of wrapping to some valid index.
    int n = number > static_cast<gulong>(G_MAXINT) ? G_MAXINT : static_cast<int>(number);
    if (rdmsg_store(n, value, msg, max_number, max_chars) != 0) {
      status = 1;
      break;
    }
  }
  g_scanner_destroy(scanner);
  return status;
}

int rdmsg(std::string_view path, int max_number, int max_chars) {
  std::string p(rtrim(path));
  // Cleared before the file is opened, so that a failed open or read leaves no messages of an
  // earlier catalogue defined.
  for (auto &e : catalogue().entries) e = MessageEntry{};
  FileHandle *fh = nullptr;
  if (file_openf(fh, p, "r") != 0) return 1;
  std::string contents;
  int status = file_read_contents(fh, contents) ? 0 : 1;
  if (status == 0) status = rdmsg_text(p, contents, max_number, max_chars);
  file_closef(fh, status);
  return status;
}

MessageEntry message_entry(int number) {
  if (number < 1 || number > kMaxMessages) return MessageEntry{};
  return catalogue().entries[static_cast<size_t>(number)];
}

// The view points into the catalogue's store and is good only until a catalogue is read again. An
// undefined or out-of-range number gives an empty view.
std::string_view message_text(int number) {
  MessageEntry e = message_entry(number);
  if (e.start <= 0) return {};
  return std::string_view(catalogue().store).substr(static_cast<size_t>(e.start - 1), static_cast<size_t>(e.length));
}

bool msg_on(int number) {
  MessageEntry e = message_entry(number);
  return e.type >= 1 && e.type <= 5 && loglevel_on(e.type) != 0;
}

std::string compose_message(int number, std::string_view routine, const MsgValues &values) {
  MessageEntry e = message_entry(number);
  if (e.type < 1 || e.type > 4) return {};
  return compose(number, e, routine, values);
}

void wrtmsg(int number, std::string_view routine, const MsgValues &values) {
  if (number < 1 || number > kMaxMessages) abnormal_stop("wrtmsg____E> msg_index out of range" + format_int(number, 7));
  MessageEntry e = message_entry(number);
  if (e.type < 1 || e.type > 4)
    abnormal_stop("wrtmsg____E> msg_level out of range: " + format_int(e.type, 6) +
                  "\\n             possibly because the message is undefined in messages.lib");
  bool on = msg_on(number);
  bool is_error = e.type == LOG_ERROR;
  // An error goes on even when its level is switched off, because the last error still has to be
  // set.
  if (!on && !is_error) return;

  std::string line = compose(number, e, routine, values);
  if (is_error) error_setf(e.code, line);
  if (!on) return;

  // One log line per piece; continuation pieces are indented by 14 blanks.
  size_t pos = 0;
  bool first = true;
  std::string piece;
  // A text "a\nb" gives the prefix with "a", then 14 blanks with "b", so that the continuation
  // lines up behind the prefix.
  while (pos < line.size()) {
    size_t brk = line.find('\r', pos);
    if (brk == std::string::npos) brk = line.find('\n', pos);
    if (brk == std::string::npos) brk = line.size();
    piece.assign(first ? "" : "              ");
    piece.append(line, pos, brk - pos);
    logmsg(e.type, piece);
    first = false;
    pos = brk + 1;
  }
}

// Writes a warning the first time and only counts it after that; other types go straight to
// wrtmsg. Warnings count as equal when their whole composed lines agree, so one number with
// different values makes several kinds. Nothing is counted while warnings are switched off.
void repeated_warnings::write(int number, std::string_view routine, const MsgValues &values) {
  if (message_entry(number).type != LOG_WARNING) {
    wrtmsg(number, routine, values);
    return;
  }
  if (!msg_on(number)) return;
  std::string line = compose_message(number, routine, values);
  // The index stored is the place the new kind takes in kinds_ further down, so both containers
  // must grow and be cleared together.
  auto [at, added] = index_.try_emplace(line, kinds_.size());
  if (!added) {
    ++kinds_[at->second].count;
    return;
  }
  // Drops the prefix, as flush gives the number separately and message 306 gets a prefix of its
  // own.
  const size_t mark = line.find("> ");
  kinds_.push_back({number, mark == std::string::npos ? line : line.substr(mark + 2), 1});
  wrtmsg(number, routine, values);
}

// A warning raised three times was written once, and is summed up here with count 3; one raised
// once adds nothing. Message 306 must be defined in the catalogue, or wrtmsg stops the run.
void repeated_warnings::flush() {
  for (const kind &k : kinds_)
    if (k.count > 1) wrtmsg(306, routine_, {.I = {k.count, k.number}, .S = {k.text}});
  kinds_.clear();
  index_.clear();
}

// Builds a file name only when `name` is "DEFAULT" in any letter case; any other name is left
// alone. Root "abc", counters 1 and 2, extension ".log" and an empty prefix give
// "abc00010002.log".
void gennam2(std::string_view prefix, std::string_view root, std::string_view alt_root, int counter1, int counter2,
             std::string &name, std::string_view extension, size_t name_capacity) {
  auto upper_equal = [](std::string_view a, const char *b) {
    a = rtrim(a);
    while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
    // The lengths are compared first because the view has no closing zero byte to stop the
    // comparison.
    return a.size() == std::strlen(b) && g_ascii_strncasecmp(a.data(), b, a.size()) == 0;
  };
  if (!upper_equal(name, "DEFAULT")) return;
  std::string_view use = upper_equal(root, "DEFAULT") ? alt_root : root;
  while (!use.empty() && use.front() == ' ') use.remove_prefix(1);
  std::string out(rtrim(prefix));
  out.append(rtrim(use));
  size_t len = out.size();
  if (name_capacity < len + 5) {
    wrtmsg(223, "gennam2", {.I = {static_cast<int>(len + 5), 5}, .S = {"LEN(FNAME)"}});
    abnormal_stop("");
  }
  for (int counter : {counter1, counter2}) {
    std::string c = format_int(counter, 4);
    // Only the first three places are filled with zeros; the last one holds a digit.
    for (size_t k = 0; k < 3; ++k)
      if (c[k] == ' ') c[k] = '0';
    out.append(c);
  }
  std::string_view ext = extension;
  while (!ext.empty() && ext.front() == ' ') ext.remove_prefix(1);
  out.append(rtrim(ext));
  // A name that is too long loses its end, so the extension is cut first.
  if (out.size() > name_capacity) out.resize(name_capacity);
  name = out;
}

}  // namespace kvl
