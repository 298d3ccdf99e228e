#pragma once
// The simulated phone's side of TLS: its own key pair, the certificates of a pairing made
// as the host makes them (a root, a host and a device certificate, all signed by the
// root's key), and a TLS stream over a tunnel socket on which the phone presents its
// device certificate and accepts only the host that holds the certificates it was paired
// with.
#include <QByteArray>
#include <QVariantMap>

#include <optional>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace velmor::sim {

// Which connections the phone wraps in TLS: the lockdown session after StartSession
// (EnableSessionSSL), and the services it starts (EnableServiceSSL).
struct TlsMode {
    bool session = false;
    bool services = false;
    // The highest protocol version the phone speaks: 12 (TLS 1.2) or 13 (TLS 1.3).
    int maxVersion = 12;

    bool any() const { return session || services; }
    // "session", "services", "on" (both) or anything else (off).
    static TlsMode parse(const QByteArray& text);
    // From VELMOR_SIM_TLS.
    static TlsMode fromEnvironment() { return parse(qgetenv("VELMOR_SIM_TLS")); }
};

// The phone's RSA key pair, made once per process: the public half as PKCS#1 PEM (what
// lockdown answers for "DevicePublicKey").
QByteArray devicePublicKeyPem();

// The certificates of one pairing, all PEM.
struct PairCertificates {
    QByteArray rootCertificate, rootPrivateKey;
    QByteArray hostCertificate, hostPrivateKey;
    QByteArray deviceCertificate;
};
// Made as a host makes them when it pairs: fresh root and host keys, the device
// certificate for the phone's public key; each call gives a different set.
PairCertificates makePairCertificates();

// The host's pair record of those certificates (what the multiplexer daemon keeps): the
// three certificates, the host's and the root's private keys, HostID, SystemBUID and the
// escrow bag.
QVariantMap makePairRecord(const PairCertificates& certs, const QString& hostId, const QString& systemBuid,
                           const QByteArray& escrowBag);

// What the phone remembers of a host it trusts: the certificates the host presented when
// it paired.
struct PhoneTrust {
    QString hostId;
    QByteArray rootCertificate, hostCertificate, deviceCertificate;
};

constexpr long kTlsNothingYet = -2;

// One TLS connection of the phone over a tunnel socket (blocking, every wait bounded).
class TlsStream {
public:
    TlsStream() = default;
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // The server handshake: the phone's device certificate and key; the host must show
    // the root or host certificate of trust. False when the handshake failed (the host
    // presented other certificates, or hung up).
    bool accept(int fd, const PhoneTrust& trust, int maxVersion, int timeoutMs = 10000);
    bool readFull(void* buf, size_t n, int timeoutMs = 10000);
    bool writeFull(const void* buf, size_t n);
    // Reads what arrives within timeoutMs, up to n bytes: the count, 0 at the end of the
    // stream, -1 on a failure or timeout, kTlsNothingYet when a record without data came.
    long readSome(void* buf, size_t n, int timeoutMs);
    // Decrypted bytes wait to be read.
    bool pending() const;
    // The host turned TLS off again (after StopSession): its close_notify is read when it
    // sent one; later bytes on the socket are plain text.
    void endAfterPeer(int timeoutMs = 2000);
    // Sends close_notify (the end of a service connection).
    void shutdown();
    bool active() const { return ssl_ != nullptr; }

private:
    void release();
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

// Relays a TLS tunnel to a plain socket until either side ends: the service handlers keep
// speaking plain bytes on the other end of the pair.
void relayTls(TlsStream& tls, int tunnelFd, int plainFd);

} // namespace velmor::sim
