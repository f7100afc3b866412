// FASTA alignment reader.
#define KVL_FUZZ_FORMAT "FASTA"
#include "fuzz_pir.cpp"
