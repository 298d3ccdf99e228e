// The test kit's database builders and its small sample phone, compiled into the
// generator so that the backups it writes hold the very schema the tests read.
#include "../../tests/kit/address_book.cpp"
#include "../../tests/kit/damage.cpp"
#include "../../tests/kit/fixture_db.cpp"
#include "../../tests/kit/sample_phone.cpp"
#include "../../tests/kit/sms_db.cpp"
#include "../../tests/kit/typedstream_builder.cpp"
