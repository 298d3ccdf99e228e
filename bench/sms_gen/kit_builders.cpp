// The test kit's database builders, compiled into the generator so that the benchmark
// reads the very schema the tests read.
#include "../../tests/kit/address_book.cpp"
#include "../../tests/kit/fixture_db.cpp"
#include "../../tests/kit/sms_db.cpp"
#include "../../tests/kit/typedstream_builder.cpp"
