// The test kit's JSON lines of a store, compiled into the benchmark so that --dump prints
// exactly what the tests compare.
#include "../../tests/kit/message_dump.cpp"
