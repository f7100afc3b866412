// External programs (the compressors), run as separate processes without a
// shell, with their standard output sent to a file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

// Runs argv[0] (found on the search path) with the arguments argv, standard
// output to the open descriptor out_fd (the library's own when -1), standard
// input and error inherited, and waits for it. A program that cannot be
// started or that ends with a non-zero status is reported under kvl_system;
// returns the status (0 ok, 1 failure).
int run_program(const std::vector<std::string> &argv, int out_fd);

// Runs argv as run_program does, its standard output read through a pipe and
// handed to `take` piece by piece. When `take` returns non-zero the program
// is stopped (its output is no longer wanted) and that value is returned
// with no report of the program's end; otherwise as run_program.
int run_program_into(const std::vector<std::string> &argv, const std::function<int(std::string_view)> &take);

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
