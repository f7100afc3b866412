// External programs (the compressors), run as separate processes without a
// shell, with their standard output sent to a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

// Runs argv[0] (found on the search path) with the arguments argv, standard
// output to the open descriptor out_fd (the library's own when -1), standard
// input inherited and its error output passed on to the library's, and waits
// for it. It starts from a vfork, as posix_spawn starts a program: the new
// process shares the caller's memory until the program replaces it (nothing
// of a large caller is copied, no fork handler runs), with the caller's
// signal mask, and gets none of the caller's other descriptors. With a
// `file_limit` (bytes; -1: none) the program can write no file past that
// size from its first instruction: such a write fails (EFBIG), and an
// output found past it at the end fails the run. A program that cannot be started or that ends with a
// non-zero status is reported under kvl_system; returns the status (0 ok,
// 1 failure).
int run_program(const std::vector<std::string> &argv, int out_fd, int64_t file_limit = -1);

// The words of an argument vector joined by blanks (for messages only).
std::string command_text(const std::vector<std::string> &argv);

// A command line split into words by shell quoting rules (it is never given
// to a shell: no expansion, redirection or command separators), run as
// run_program with its output to output_path (no markers expanded) through
// output_file.h: a partial file that replaces the file only when the
// program succeeded, so a failed run keeps an existing file. On the
// library's standard output when output_path is empty. Returns the status.
int system_command(std::string_view command_line, std::string_view output_path);

}  // namespace kvl
