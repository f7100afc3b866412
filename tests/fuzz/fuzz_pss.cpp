// PSS alignment reader.
#define KVL_FUZZ_FORMAT "PSS"
#include "fuzz_pir.cpp"
