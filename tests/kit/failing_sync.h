#pragma once
// A disk whose syncs fail, for a scope: every sync of a file's data or of a file system
// (files::replaceSyncCall) answers the error given, as a disk answers when a write it had
// accepted could not be placed (EIO), or a file system that ran out of room for what it
// held in memory (ENOSPC). The writes themselves pass.
#include "platform/files.h"

#include <atomic>

namespace velmor::kit {

class FailingSync {
public:
    explicit FailingSync(int error)
    {
        error_ = error;
        saved_ = files::replaceSyncCall(&answer);
    }
    ~FailingSync() { files::replaceSyncCall(saved_); }
    FailingSync(const FailingSync&) = delete;
    FailingSync& operator=(const FailingSync&) = delete;

private:
    static int answer(int, bool) { return error_; }
    static inline std::atomic<int> error_{0};
    files::SyncCall saved_ = nullptr;
};

} // namespace velmor::kit
