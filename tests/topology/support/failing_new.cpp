// The failing operator new of the runtime tests, for the topology tests.
#include "runtime/support/failing_new.cpp"
