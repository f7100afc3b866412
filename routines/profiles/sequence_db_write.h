// Sequence databases written as PIR, FASTA or binary files, and PIR or
// FASTA database files converted chain by chain into binary ones.
#pragma once

#include <string_view>

#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/sequence_db.h"

namespace kvl {

// Writes the database in the format ("PIR", "FASTA" or "BINARY"); for text
// formats a chains list other than "ALL" names a file that receives the
// chain codes. A binary database is reached through windows of
// `window_size` chains and cannot be written as binary. Returns the status.
int write_sequence_db(std::string_view chains_list, std::string_view path, std::string_view format, sequence_db &db,
                      int window_size, libraries &libs);

// Streams the chains of a PIR or FASTA file named by the chains list into a
// new binary database file, cleaned and filtered by length as a read does.
// The database is left without chains. Returns the status.
// Structure entries are located in their atom files with the input
// settings `io` (default settings when null). A failed allocation ends the
// conversion with a MemoryError.
int convert_sequence_db(std::string_view chains_list, std::string_view input, std::string_view format,
                        std::string_view output, sequence_db &db, bool clean, int minlen, int maxlen, libraries &libs,
                        const io_data *io = nullptr);

}  // namespace kvl
