#pragma once
// Thin wrappers over OpenSSL's EVP interfaces for the backup code.
#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace velmor::crypto {

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
QByteArray hmacSha1(const QByteArray& key, const QByteArray& data);

QByteArray sha1(const QByteArray& data);
// 40 lower-case hexadecimal digits.
QString sha1Hex(const QByteArray& data);

// PBKDF2; answers empty when iterations is 0 or the library fails.
QByteArray pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, quint32 iterations, int keyLength);
QByteArray pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, quint32 iterations, int keyLength);

// One 16-byte block with a 32-byte key; empty on bad sizes.
QByteArray aes256EcbDecryptBlock(const QByteArray& key, const QByteArray& block);
QByteArray aes256EcbEncryptBlock(const QByteArray& key, const QByteArray& block);

// Streaming AES-256-CBC decryption with padding handling off: update() takes any
// number of bytes and answers the whole blocks decrypted so far; finish() fails when
// bytes that do not fill a block are left over.
class AesCbcDecryptor {
public:
    AesCbcDecryptor();
    ~AesCbcDecryptor();
    AesCbcDecryptor(const AesCbcDecryptor&) = delete;
    AesCbcDecryptor& operator=(const AesCbcDecryptor&) = delete;

    // key: 32 bytes; iv: 16 bytes (zero when empty).
    bool init(const QByteArray& key, const QByteArray& iv = {});
    std::optional<QByteArray> update(const QByteArray& in);
    // The same into a caller's buffer, which must hold inLength + 16 bytes; *outLength
    // receives the bytes written. For streams, where a fresh array per chunk would cost
    // more than the decryption.
    bool update(const char* in, qsizetype inLength, char* out, qsizetype* outLength);
    bool finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// AES-256-CBC encryption without padding (tests build encrypted fixtures with it).
QByteArray aes256CbcEncryptNoPadding(const QByteArray& key, const QByteArray& iv, const QByteArray& plain);

} // namespace velmor::crypto
