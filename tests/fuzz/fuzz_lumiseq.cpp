// LUMISEQ alignment reader.
#define KVL_FUZZ_FORMAT "LUMISEQ"
#include "fuzz_pir.cpp"
