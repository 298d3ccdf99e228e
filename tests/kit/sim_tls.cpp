#include "kit/sim_tls.h"

#include "kit/sim_device.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace velmor::sim {

namespace {

struct Freer {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* x) const { X509_free(x); }
    void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer>;
using CertPtr = std::unique_ptr<X509, Freer>;
using BioPtr = std::unique_ptr<BIO, Freer>;

// The phone's key pair lives as long as the process.
EVP_PKEY* deviceKey()
{
    static EVP_PKEY* key = EVP_RSA_gen(2048);
    return key;
}

QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(n));
}

// Keys as the host library reads and writes them: PKCS#1 PEM.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
QByteArray privateKeyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    RSA* rsa = EVP_PKEY_get1_RSA(key);
    const bool ok = rsa && PEM_write_bio_RSAPrivateKey(bio.get(), rsa, nullptr, nullptr, 0, nullptr, nullptr);
    RSA_free(rsa);
    return ok ? bioBytes(bio.get()) : QByteArray();
}

QByteArray publicKeyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    RSA* rsa = EVP_PKEY_get1_RSA(key);
    const bool ok = rsa && PEM_write_bio_RSAPublicKey(bio.get(), rsa);
    RSA_free(rsa);
    return ok ? bioBytes(bio.get()) : QByteArray();
}
#pragma GCC diagnostic pop

QByteArray certificatePem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    return PEM_write_bio_X509(bio.get(), cert) ? bioBytes(bio.get()) : QByteArray();
}

CertPtr readCertificate(const QByteArray& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// A certificate for subjectKey signed by signKey (issuer null: self-signed), valid ten
// years, as the host's pairing makes them.
CertPtr makeCertificate(EVP_PKEY* subjectKey, EVP_PKEY* signKey, X509* issuer, bool authority)
{
    static std::atomic<long> serial{1};
    CertPtr cert(X509_new());
    X509* x = cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 60L * 60 * 24 * 365 * 10);
    X509_set_pubkey(x, subjectKey);
    X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
    addExtension(x, issuer ? issuer : x, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(x, issuer ? issuer : x, NID_subject_key_identifier, "hash");
    if (!authority)
        addExtension(x, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    X509_sign(x, signKey, EVP_sha256());
    return cert;
}

bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

void setReceiveTimeout(int fd, int timeoutMs)
{
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// The host must show one of the certificates the phone was paired with; the chain itself
// is the host's own root and is not checked further.
int verifyHost(int, X509_STORE_CTX* ctx)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* trust = static_cast<const PhoneTrust*>(SSL_get_app_data(ssl));
    if (X509_STORE_CTX_get_error_depth(ctx) != 0)
        return 1;
    X509* shown = X509_STORE_CTX_get_current_cert(ctx);
    if (!trust || !shown)
        return 0;
    for (const QByteArray* pem : {&trust->rootCertificate, &trust->hostCertificate}) {
        CertPtr known = readCertificate(*pem);
        if (known && X509_cmp(known.get(), shown) == 0)
            return 1;
    }
    return 0;
}

// The phone's socket as OpenSSL writes to it: a host that hung up makes a write fail
// with EPIPE instead of raising SIGPIPE, which would end the whole phone (a process that
// does not ignore the signal, as the sim_phone tool did not). A host that closes its end
// before the phone's answer or close_notify went out is an ordinary end of a connection.
// Reading, control and the rest are the socket BIO's own.
int writeNoSignal(BIO* bio, const char* data, int length)
{
    int fd = -1;
    BIO_get_fd(bio, &fd);
    BIO_clear_retry_flags(bio);
    ssize_t put;
    do
        put = ::send(fd, data, size_t(length), MSG_NOSIGNAL);
    while (put < 0 && errno == EINTR);
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return int(put);
}

const BIO_METHOD* phoneSocketMethod()
{
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* socket = BIO_s_socket();
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "simulated phone socket");
        BIO_meth_set_write(m, writeNoSignal);
        BIO_meth_set_read(m, BIO_meth_get_read(socket));
        BIO_meth_set_puts(m, BIO_meth_get_puts(socket));
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(socket));
        BIO_meth_set_create(m, BIO_meth_get_create(socket));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(socket));
        return m;
    }();
    return method;
}

} // namespace

TlsMode TlsMode::parse(const QByteArray& v)
{
    TlsMode mode;
    mode.session = v == "on" || v == "session";
    mode.services = v == "on" || v == "services";
    return mode;
}

QByteArray devicePublicKeyPem()
{
    static const QByteArray pem = publicKeyPem(deviceKey());
    return pem;
}

PairCertificates makePairCertificates()
{
    KeyPtr rootKey(EVP_RSA_gen(2048)), hostKey(EVP_RSA_gen(2048));
    CertPtr root = makeCertificate(rootKey.get(), rootKey.get(), nullptr, true);
    CertPtr host = makeCertificate(hostKey.get(), rootKey.get(), root.get(), false);
    CertPtr device = makeCertificate(deviceKey(), rootKey.get(), root.get(), false);
    return {certificatePem(root.get()), privateKeyPem(rootKey.get()), certificatePem(host.get()),
            privateKeyPem(hostKey.get()), certificatePem(device.get())};
}

QVariantMap makePairRecord(const PairCertificates& certs, const QString& hostId, const QString& systemBuid,
                           const QByteArray& escrowBag)
{
    return {{QStringLiteral("DeviceCertificate"), certs.deviceCertificate},
            {QStringLiteral("HostCertificate"), certs.hostCertificate},
            {QStringLiteral("HostPrivateKey"), certs.hostPrivateKey},
            {QStringLiteral("RootCertificate"), certs.rootCertificate},
            {QStringLiteral("RootPrivateKey"), certs.rootPrivateKey},
            {QStringLiteral("HostID"), hostId},
            {QStringLiteral("SystemBUID"), systemBuid},
            {QStringLiteral("EscrowBag"), escrowBag},
            {QStringLiteral("WiFiMACAddress"), QStringLiteral("00:00:00:00:00:00")}};
}

TlsStream::~TlsStream() { release(); }

void TlsStream::release()
{
    if (ssl_)
        SSL_free(ssl_);
    if (ctx_)
        SSL_CTX_free(ctx_);
    ssl_ = nullptr;
    ctx_ = nullptr;
}

bool TlsStream::accept(int fd, const PhoneTrust& trust, int maxVersion, int timeoutMs)
{
    release();
    fd_ = fd;
    ctx_ = SSL_CTX_new(TLS_server_method());
    CertPtr cert = readCertificate(trust.deviceCertificate);
    if (!ctx_ || !cert)
        return false;
    // The phone is as lenient as the host library about key sizes and digests.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_max_proto_version(ctx_, maxVersion >= 13 ? TLS1_3_VERSION : TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verifyHost);
    SSL_CTX_set_num_tickets(ctx_, 0);
    if (SSL_CTX_use_certificate(ctx_, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx_, deviceKey()) != 1)
        return false;
    ssl_ = SSL_new(ctx_);
    // A record that carries no data (a key update) answers "nothing yet" instead of
    // blocking for the next one.
    SSL_clear_mode(ssl_, SSL_MODE_AUTO_RETRY);
    SSL_set_app_data(ssl_, &trust);
    BIO* socket = BIO_new(phoneSocketMethod());
    if (!socket) {
        release();
        return false;
    }
    BIO_set_fd(socket, fd, BIO_NOCLOSE);
    SSL_set_bio(ssl_, socket, socket);
    // A host that stops in the middle of the handshake is given up, and so is one that
    // stops in the middle of a record later.
    setReceiveTimeout(fd, timeoutMs);
    const bool ok = SSL_accept(ssl_) == 1;
    SSL_set_app_data(ssl_, nullptr);
    ERR_clear_error();
    if (!ok)
        release();
    return ok;
}

long TlsStream::readSome(void* buf, size_t n, int timeoutMs)
{
    if (!ssl_)
        return -1;
    if (SSL_pending(ssl_) == 0 && !waitReadable(fd_, timeoutMs))
        return -1;
    const int got = SSL_read(ssl_, buf, int(n));
    if (got > 0)
        return got;
    const int error = SSL_get_error(ssl_, got);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ)
        return kTlsNothingYet;
    return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool TlsStream::readFull(void* buf, size_t n, int timeoutMs)
{
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const long got = readSome(p, n, timeoutMs);
        if (got == kTlsNothingYet)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool TlsStream::writeFull(const void* buf, size_t n)
{
    const auto* p = static_cast<const char*>(buf);
    while (n > 0 && ssl_) {
        const int put = SSL_write(ssl_, p, int(std::min<size_t>(n, 1 << 20)));
        if (put <= 0) {
            ERR_clear_error();
            return false;
        }
        p += put;
        n -= size_t(put);
    }
    return n == 0;
}

void TlsStream::endAfterPeer(int timeoutMs)
{
    if (!ssl_)
        return;
    // A TLS record starts with its content type (20-23); a plain message with the high
    // byte of its length, which is far smaller.
    unsigned char first = 0;
    if (waitReadable(fd_, timeoutMs) && ::recv(fd_, &first, 1, MSG_PEEK) == 1 && first >= 20 && first <= 23) {
        char c;
        SSL_read(ssl_, &c, 1);
        ERR_clear_error();
    }
    release();
}

bool TlsStream::pending() const { return ssl_ && SSL_pending(ssl_) > 0; }

void TlsStream::shutdown()
{
    if (ssl_)
        SSL_shutdown(ssl_);
    ERR_clear_error();
}

void relayTls(TlsStream& tls, int tunnelFd, int plainFd)
{
    std::vector<char> buf(64 * 1024);
    bool plainEnded = false;
    for (;;) {
        // Decrypted bytes already in hand count as readable.
        const bool inHand = tls.pending();
        pollfd p[2] = {{tunnelFd, POLLIN, 0}, {plainFd, POLLIN, 0}};
        const int r = ::poll(p, 2, inHand ? 0 : 1000);
        if (r < 0 && errno != EINTR)
            break;
        if (r < 0)
            continue;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(plainFd, buf.data(), buf.size(), 0);
            if (n <= 0) {
                plainEnded = true;
                break;
            }
            if (!tls.writeFull(buf.data(), size_t(n)))
                break;
        }
        if (inHand || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const long n = tls.readSome(buf.data(), buf.size(), 0);
            if (n == kTlsNothingYet)
                continue;
            if (n <= 0 || !writeFull(plainFd, buf.data(), size_t(n)))
                break;
        }
    }
    if (plainEnded)
        tls.shutdown();
    ::shutdown(plainFd, SHUT_RDWR);
}

} // namespace velmor::sim
