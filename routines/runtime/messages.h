// The numbered message catalogue and the numbered message writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvl {

constexpr int kMaxMessages = 1000;
constexpr int kMaxMessageChars = 128000;

// One catalogue entry: type 0 undefined, 1 output, 2 note, 3 warning,
// 4 error (with its error code).
struct MessageEntry {
  int type = 0;
  int code = 0;
  int start = 0;  // 1-based position in the text store, 0 when undefined
  int length = 0;
};

// Reads the catalogue file into the process-wide tables; returns the status.
int rdmsg(std::string_view path, int max_number = kMaxMessages, int max_chars = kMaxMessageChars);
// Reads catalogue text already in memory (used by rdmsg); `source` names it in reports.
int rdmsg_text(std::string_view source, std::string_view text, int max_number = kMaxMessages,
               int max_chars = kMaxMessageChars);
// The same through GLib's scanner alone. rdmsg_text first tries rdmsg_plain,
// which reads catalogues written the usual way without it and returns false
// (having reported nothing) at any other form; `status` is its result when
// it returns true.
int rdmsg_scanned(std::string_view source, std::string_view text, int max_number = kMaxMessages,
                  int max_chars = kMaxMessageChars);
bool rdmsg_plain(std::string_view text, int max_number, int max_chars, int &status);
// Entry of message `number` (a copy; type 0 when undefined or out of range).
MessageEntry message_entry(int number);
// The stored text of message `number` (empty when undefined).
std::string_view message_text(int number);

// Values that fill a message's placeholders: @I1..@I5, @i1..@i3, @R1..@R4,
// @r1..@r3, @S1..@S4, @s1..@s3, @L1..@L4, @l1..@l3. Absent scalars are
// std::nullopt (or simply not listed).
struct MsgValues {
  std::vector<std::optional<int>> I{};
  std::vector<std::vector<int>> i{};
  std::vector<std::optional<double>> R{};
  std::vector<std::vector<double>> r{};
  std::vector<std::optional<std::string_view>> S{};
  std::vector<std::vector<std::string>> s{};
  std::vector<std::optional<bool>> L{};
  std::vector<std::vector<bool>> l{};
};

// Composes and writes numbered message `number` under `routine`; an error
// message also replaces the last error. Never stops the caller, except on
// an undefined or out-of-range number (internal error).
void wrtmsg(int number, std::string_view routine, const MsgValues &values = {});
// True when the message is defined and its level is switched on.
bool msg_on(int number);
// Composes the line of a message without writing it (for tests and callers
// that need the text); empty for an undefined number.
std::string compose_message(int number, std::string_view routine, const MsgValues &values = {});

// Warnings of one stage that may come many times (one per atom, say): each
// kind (same number and text) is written the first time only, and `flush`
// (the end of the stage, or the destructor) writes one line (message 306)
// per kind that came again, with the number of times it came. Other
// message types are written as by wrtmsg.
class repeated_warnings {
 public:
  explicit repeated_warnings(std::string_view routine) : routine_(routine) {}
  repeated_warnings(const repeated_warnings &) = delete;
  repeated_warnings &operator=(const repeated_warnings &) = delete;
  ~repeated_warnings() { flush(); }

  void write(int number, std::string_view routine, const MsgValues &values = {});
  void flush();

 private:
  struct kind {
    int number;
    std::string text;  // the composed line after its prefix
    int count;
  };
  std::string routine_;
  std::vector<kind> kinds_;
  std::unordered_map<std::string, size_t> index_;
};

// Default file name: when `name` holds the word DEFAULT it becomes prefix +
// root (or alt_root when root is DEFAULT) + two 4-digit counters + extension.
// `name_capacity` is the length of the caller's name field.
void gennam2(std::string_view prefix, std::string_view root, std::string_view alt_root, int counter1, int counter2,
             std::string &name, std::string_view extension, size_t name_capacity = 600);

}  // namespace kvl
