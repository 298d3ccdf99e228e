/*
 * Wraps OpenSSL's hashes, HMAC, PBKDF2 and AES-256 for Qt byte arrays. The one-shot functions
 * answer an empty array on refused input or a reported OpenSSL failure. AesCbcDecryptor works in
 * steps instead: init, then update as often as needed, then finish, with the cipher context
 * carrying the chain and any partial block from one call to the next. Padding is off throughout,
 * so whoever calls must deal with padding bytes.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace velmor::crypto {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

QByteArray hmac(const EVP_MD* md, const QByteArray& key, const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(md, key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
              size_t(data.size()), out, &len))
        return {};
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

QByteArray pbkdf2(const EVP_MD* md, const QByteArray& password, const QByteArray& salt, quint32 iterations,
                  int keyLength)
{
    // OpenSSL takes the count as an int; a value above 0x7fffffff would turn negative in the cast
    // below.
    if (iterations == 0 || keyLength <= 0 || iterations > 0x7fffffffu)
        return {};
    QByteArray out(keyLength, '\0');
    if (!PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                           int(iterations), md, keyLength, reinterpret_cast<unsigned char*>(out.data())))
        return {};
    return out;
}

// Handles exactly one block with a 32-byte key; other sizes give an empty array.
QByteArray ecbBlock(const QByteArray& key, const QByteArray& block, bool encrypt)
{
    if (key.size() != 32 || block.size() != 16)
        return {};
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                                   reinterpret_cast<const unsigned char*>(key.constData()), nullptr, encrypt ? 1 : 0))
        return {};
    // With padding on, decryption would hold the block back for a final call, and len would be 0
    // here.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    QByteArray out(32, '\0');
    int len = 0;
    if (!EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(block.constData()), 16))
        return {};
    out.truncate(len);
    return out.size() == 16 ? out : QByteArray();
}

} // namespace

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) { return hmac(EVP_sha256(), key, data); }
QByteArray hmacSha1(const QByteArray& key, const QByteArray& data) { return hmac(EVP_sha1(), key, data); }

QByteArray sha1(const QByteArray& data)
{
    unsigned char out[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), out);
    return QByteArray(reinterpret_cast<const char*>(out), SHA_DIGEST_LENGTH);
}

// Gives 40 lower-case hex digits, two for each of the 20 bytes.
QString sha1Hex(const QByteArray& data)
{
    return QString::fromLatin1(sha1(data).toHex());
}

QByteArray pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, quint32 iterations, int keyLength)
{
    return pbkdf2(EVP_sha1(), password, salt, iterations, keyLength);
}

QByteArray pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, quint32 iterations, int keyLength)
{
    return pbkdf2(EVP_sha256(), password, salt, iterations, keyLength);
}

QByteArray aes256EcbDecryptBlock(const QByteArray& key, const QByteArray& block) { return ecbBlock(key, block, false); }
QByteArray aes256EcbEncryptBlock(const QByteArray& key, const QByteArray& block) { return ecbBlock(key, block, true); }

// A null context means that init has not succeeded or finish has run; update and finish then fail.
struct AesCbcDecryptor::Impl {
    CipherCtx ctx;
};

AesCbcDecryptor::AesCbcDecryptor() : d(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is a complete type and can be deleted.
AesCbcDecryptor::~AesCbcDecryptor() = default;

bool AesCbcDecryptor::init(const QByteArray& key, const QByteArray& iv)
{
    // Wrong sizes are refused before the context is touched, so an earlier one stays in use. An
    // empty iv is accepted and stands for 16 zero bytes.
    if (key.size() != 32 || (!iv.isEmpty() && iv.size() != 16))
        return false;
    d->ctx.reset(EVP_CIPHER_CTX_new());
    const QByteArray ivBytes = iv.isEmpty() ? QByteArray(16, '\0') : iv;
    if (!d->ctx || !EVP_DecryptInit_ex(d->ctx.get(), EVP_aes_256_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()),
                                       reinterpret_cast<const unsigned char*>(ivBytes.constData()))) {
        d->ctx.reset();
        return false;
    }
    // Must follow the init call. Without it OpenSSL would hold back the last full block and check
    // its padding in finish.
    EVP_CIPHER_CTX_set_padding(d->ctx.get(), 0);
    return true;
}

std::optional<QByteArray> AesCbcDecryptor::update(const QByteArray& in)
{
    if (!d->ctx)
        return std::nullopt;
    // One block of extra room, since bytes left from an earlier call may come out now: 10 bytes
    // give nothing, and 22 more then give 32.
    QByteArray out(in.size() + 16, '\0');
    int len = 0;
    if (!EVP_DecryptUpdate(d->ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                           reinterpret_cast<const unsigned char*>(in.constData()), int(in.size())))
        return std::nullopt;
    out.truncate(len);
    return out;
}

// Writes into the caller's buffer, which needs room for inLength + 16 bytes. On failure outLength
// is left unset.
bool AesCbcDecryptor::update(const char* in, qsizetype inLength, char* out, qsizetype* outLength)
{
    int len = 0;
    // The limit is the largest int less 16, so the output length with its extra block still fits
    // an int.
    if (!d->ctx || inLength < 0 || inLength > 0x7fffffef ||
        !EVP_DecryptUpdate(d->ctx.get(), reinterpret_cast<unsigned char*>(out), &len,
                           reinterpret_cast<const unsigned char*>(in), int(inLength)))
        return false;
    *outLength = len;
    return true;
}

bool AesCbcDecryptor::finish()
{
    if (!d->ctx)
        return false;
    unsigned char tail[32];
    int len = 0;
    // With padding off, the final call yields no bytes and fails when a partial block is left, so
    // true means the whole input was a multiple of 16 bytes.
    const bool ok = EVP_DecryptFinal_ex(d->ctx.get(), tail, &len) == 1 && len == 0;
    // Dropped on failure too; another init is needed before the next update.
    d->ctx.reset();
    return ok;
}

QByteArray aes256CbcEncryptNoPadding(const QByteArray& key, const QByteArray& iv, const QByteArray& plain)
{
    // Nothing is padded here, so plain must already be a whole number of 16-byte blocks; 20 bytes,
    // for example, give an empty array.
    if (key.size() != 32 || plain.size() % 16)
        return {};
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    const QByteArray ivBytes = iv.isEmpty() ? QByteArray(16, '\0') : iv;
    if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()),
                                    reinterpret_cast<const unsigned char*>(ivBytes.constData())))
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    QByteArray out(plain.size() + 16, '\0');
    int len = 0;
    if (!EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                           reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size())))
        return {};
    // No final call is needed: whole blocks come out of the update at once, and the result is as
    // long as plain.
    out.truncate(len);
    return out;
}

} // namespace velmor::crypto
