// The test kit's database builder, compiled in so that the demo database has the very
// schema the tests read, and its media writers for the demo's own pictures and video.
#include "../../tests/kit/fixture_db.cpp"
#include "../../tests/kit/keyed_archive_builder.cpp"
#include "../../tests/kit/kinds_phone.cpp"
#include "../../tests/kit/media_fixtures.cpp"
#include "../../tests/kit/sms_db.cpp"
#include "../../tests/kit/typedstream_builder.cpp"
