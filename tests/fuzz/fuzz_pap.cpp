// PAP alignment reader.
#define KVL_FUZZ_FORMAT "PAP"
#include "fuzz_pir.cpp"
