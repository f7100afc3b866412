// The failing operator new of the runtime tests, for the record tests.
#include "runtime/support/failing_new.cpp"
