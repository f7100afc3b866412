// The failing operator new of the runtime tests, for the alignment tests.
#include "runtime/support/failing_new.cpp"
