#pragma once
// One bounds-checked cursor over untrusted bytes, shared by every parser of outside data.
// Every read checks the remaining length first and fails (answers false / nullopt and
// records why) instead of reading past the end.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace velmor {

class ByteCursor {
public:
    ByteCursor() = default;
    ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit ByteCursor(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}
    explicit ByteCursor(const QByteArray& bytes)
        : data_(reinterpret_cast<const uint8_t*>(bytes.constData())), size_(size_t(bytes.size())) {}

    size_t position() const { return pos_; }
    size_t size() const { return size_; }
    size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ >= size_; }
    const uint8_t* data() const { return data_; }
    // Why the last failed read failed (empty when none failed).
    const QString& error() const { return error_; }

    bool seek(size_t pos)
    {
        if (pos > size_)
            return fail(QStringLiteral("seek to %1 past end %2").arg(pos).arg(size_));
        pos_ = pos;
        return true;
    }
    bool skip(size_t n)
    {
        if (n > remaining())
            return fail(QStringLiteral("skip %1 at %2 past end %3").arg(n).arg(pos_).arg(size_));
        pos_ += n;
        return true;
    }
    bool has(size_t n) const { return n <= remaining(); }

    std::optional<uint8_t> u8() { return readInt<uint8_t>(1, false); }
    std::optional<uint16_t> u16be() { return readInt<uint16_t>(2, true); }
    std::optional<uint32_t> u24be() { return readInt<uint32_t>(3, true); }
    std::optional<uint32_t> u32be() { return readInt<uint32_t>(4, true); }
    std::optional<uint64_t> u64be() { return readInt<uint64_t>(8, true); }
    std::optional<uint16_t> u16le() { return readInt<uint16_t>(2, false); }
    std::optional<uint32_t> u32le() { return readInt<uint32_t>(4, false); }
    std::optional<uint64_t> u64le() { return readInt<uint64_t>(8, false); }
    // Big-endian unsigned integer of n bytes (1..8).
    std::optional<uint64_t> uintBE(size_t n) { return n >= 1 && n <= 8 ? readInt<uint64_t>(n, true) : std::nullopt; }

    // n raw bytes, or nullopt when fewer remain.
    std::optional<std::span<const uint8_t>> bytes(size_t n)
    {
        if (n > remaining()) {
            fail(QStringLiteral("need %1 bytes at %2, %3 remain").arg(n).arg(pos_).arg(remaining()));
            return std::nullopt;
        }
        std::span<const uint8_t> out(data_ + pos_, n);
        pos_ += n;
        return out;
    }
    std::optional<QByteArray> byteArray(size_t n)
    {
        auto b = bytes(n);
        if (!b)
            return std::nullopt;
        return QByteArray(reinterpret_cast<const char*>(b->data()), qsizetype(b->size()));
    }

    // A cursor over the next n bytes (consumed from this one).
    std::optional<ByteCursor> sub(size_t n)
    {
        auto b = bytes(n);
        if (!b)
            return std::nullopt;
        return ByteCursor(b->data(), b->size());
    }

    bool fail(const QString& why)
    {
        error_ = why;
        return false;
    }

private:
    template <typename T>
    std::optional<T> readInt(size_t n, bool bigEndian)
    {
        if (n > remaining()) {
            fail(QStringLiteral("need %1 bytes at %2, %3 remain").arg(n).arg(pos_).arg(remaining()));
            return std::nullopt;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t b = data_[pos_ + i];
            v |= bigEndian ? (b << (8 * (n - 1 - i))) : (b << (8 * i));
        }
        pos_ += n;
        return T(v);
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    QString error_;
};

} // namespace velmor
