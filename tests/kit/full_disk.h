#pragma once
// A disk that fills up, for the writers' tests: files are made on the real disk through
// diskFiles(), and the write that passes the disk's room places the bytes that fit and
// fails with ENOSPC, as a full file system answers. With atClose the writes all pass and
// the close fails instead (a network file system reports there a write it could not place).
#include "export/export_job.h"

#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <memory>

#include <sys/resource.h>

namespace velmor::kit {

class FullDisk final : public OutputFiles {
public:
    enum class Fails { onWrite, atClose };
    // room: the bytes the disk still takes, shared by every file made through it.
    explicit FullDisk(qint64 room, Fails fails = Fails::onWrite) : room_(room), fails_(fails) {}

    std::unique_ptr<OutputFile> createNew(const QString& path, WriteError* error) override
    {
        std::unique_ptr<OutputFile> real = diskFiles().createNew(path, error);
        if (!real)
            return nullptr;
        return std::make_unique<File>(*this, std::move(real));
    }

private:
    static WriteError noSpace() { return {ENOSPC, qt_error_string(ENOSPC)}; }

    class File final : public OutputFile {
    public:
        File(FullDisk& disk, std::unique_ptr<OutputFile> real) : disk_(disk), real_(std::move(real)) {}
        bool write(const QByteArray& bytes) override
        {
            if (error_.number)
                return false;
            if (disk_.fails_ == Fails::atClose)
                return real_->write(bytes);
            const qint64 fit = qMin<qint64>(disk_.room_, bytes.size());
            disk_.room_ -= fit;
            if (fit > 0 && !real_->write(bytes.left(fit)))
                return false;
            if (fit == bytes.size())
                return true;
            error_ = noSpace();
            return false;
        }
        bool commit() override
        {
            if (disk_.fails_ == Fails::atClose && !error_.number)
                error_ = noSpace();
            if (error_.number) {
                real_->discard();
                return false;
            }
            return real_->commit();
        }
        void discard() override { real_->discard(); }
        WriteError error() const override { return error_.number ? error_ : real_->error(); }

    private:
        FullDisk& disk_;
        std::unique_ptr<OutputFile> real_;
        WriteError error_;
    };

    qint64 room_;
    Fails fails_;
};

// The largest file the process may write, lowered for the scope: a write past it fails
// with EFBIG, as a disk refuses what it cannot take (the signal it raises is ignored
// meanwhile). It holds for every file the process writes, whichever the writer.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved_ {};
    void (*handler_)(int) = nullptr;
};

} // namespace velmor::kit
