/*
 * Holds one process-wide atomic flag, initially false, that threads set and poll without a mutex.
 */
#include "model/job_stop.h"

#include <atomic>

namespace velmor {

namespace {
std::atomic<bool> g_stopRequested{false};
} // namespace

void setJobStopRequested(bool requested) { g_stopRequested.store(requested); }

bool jobStopRequested() { return g_stopRequested.load(); }

} // namespace velmor
