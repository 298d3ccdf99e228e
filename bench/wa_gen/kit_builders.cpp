// The test kit's database builders, compiled into the generator so that the benchmark
// reads the very schema the tests read.
#include "../../tests/kit/fixture_db.cpp"
#include "../../tests/kit/keyed_archive_builder.cpp"
#include "../../tests/kit/whatsapp_db.cpp"
