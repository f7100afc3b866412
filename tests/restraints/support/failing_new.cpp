// The failing operator new of the runtime tests, for the restraint tests.
#include "runtime/support/failing_new.cpp"
