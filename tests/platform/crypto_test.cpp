/*
 * Checks the hash, key derivation and AES helpers against published answers, then checks that
 * decrypting in pieces gives the same bytes as the one-shot encryption started from. Refused input
 * shows up as an empty result from the plain functions, and as false from the streaming
 * decryptor's init or finish. That decryptor must be used in order: init, any number of update
 * calls, then finish.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

using namespace velmor::crypto;

namespace {
// Lets keys and blocks be written as hex text; the results are raw bytes, two digits to each.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }
}

TEST(Crypto, HmacKnownAnswers)
{
    // RFC 4231 test case 2 and RFC 2202 test case 2.
    EXPECT_EQ(hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hmacSha1("Jefe", "what do ya want for nothing?").toHex(), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(Crypto, Pbkdf2KnownAnswers)
{
    // RFC 6070 and the matching SHA-256 vectors.
    EXPECT_EQ(pbkdf2HmacSha1("password", "salt", 1, 20).toHex(), "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
    // A single round never reaches the step that feeds one round's output into the next, so a high
    // count is tested as well.
    EXPECT_EQ(pbkdf2HmacSha1("password", "salt", 4096, 20).toHex(), "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633");
    EXPECT_EQ(pbkdf2HmacSha256("password", "salt", 2, 32).toHex(),
              "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
    EXPECT_TRUE(pbkdf2HmacSha1("password", "salt", 0, 20).isEmpty()) << "zero rounds are refused";
}

TEST(Crypto, Sha1Hex)
{
    EXPECT_EQ(sha1Hex("abc"), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST(Crypto, AesEcbBlockKnownAnswer)
{
    // FIPS-197 appendix C.3.
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray plain = hex("00112233445566778899aabbccddeeff");
    const QByteArray cipher = hex("8ea2b7ca516745bfeafc49904b496089");
    EXPECT_EQ(aes256EcbEncryptBlock(key, plain), cipher);
    EXPECT_EQ(aes256EcbDecryptBlock(key, cipher), plain);
    // 16 bytes would be a valid key for AES-128, but this function takes 32-byte keys and must
    // refuse it rather than switch variant.
    EXPECT_TRUE(aes256EcbDecryptBlock(key.left(16), cipher).isEmpty());
    EXPECT_TRUE(aes256EcbDecryptBlock(key, cipher.left(15)).isEmpty());
}

TEST(Crypto, CbcStreamingMatchesOneShot)
{
    const QByteArray key(32, '\x42');
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    QByteArray plain;
    // The cast keeps the low byte, so values wrap: i = 37 gives 259, stored as 3. Neighbouring
    // blocks therefore differ, and blocks put out in the wrong order would show.
    for (int i = 0; i < 1000; ++i)
        plain.append(char(i * 7));
    // No padding is added by the cipher, so the length must be a multiple of 16: 1000 leaves 8
    // over, and 8 zero bytes make 1008.
    plain.append(QByteArray(16 - plain.size() % 16, '\0'));
    const QByteArray cipher = aes256CbcEncryptNoPadding(key, iv, plain);
    ASSERT_EQ(cipher.size(), plain.size());

    // Feed in odd-sized pieces: the decryptor keeps partial blocks until they fill.
    AesCbcDecryptor dec;
    ASSERT_TRUE(dec.init(key, iv));
    QByteArray out;
    // 37 is two blocks and 5 bytes, so the first call already has to hold bytes back. The last
    // piece is just 9 bytes, as mid stops at the end of the data.
    for (qsizetype pos = 0; pos < cipher.size(); pos += 37)
        out += *dec.update(cipher.mid(pos, 37));
    EXPECT_TRUE(dec.finish());
    EXPECT_EQ(out, plain);

    AesCbcDecryptor partial;
    ASSERT_TRUE(partial.init(key, iv));
    // 20 bytes are one block and 4 more. update accepts them, since the rest might still arrive;
    // only finish can tell that it did not.
    ASSERT_TRUE(partial.update(cipher.left(20)).has_value());
    EXPECT_FALSE(partial.finish()) << "a partial block left over is an error";

    AesCbcDecryptor bad;
    EXPECT_FALSE(bad.init(key.left(31)));
}
