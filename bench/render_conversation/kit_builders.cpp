// The test kit's database builder, compiled in so that the demo database has the very
// schema the tests read.
#include "../../tests/kit/fixture_db.cpp"
#include "../../tests/kit/sms_db.cpp"
#include "../../tests/kit/typedstream_builder.cpp"
