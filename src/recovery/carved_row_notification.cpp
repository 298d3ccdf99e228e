// getSqliteRecords: one carving run as the recovery job and the save wizard make it, with
// the application's progress and every row posted on the carving thread.
#include "model/app_services.h"
#include "platform/notification_center.h"
#include "recovery/carved_row_json.h"
#include "recovery/sqlite_carver.h"

#include <QString>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace velmor::recovery {

int getSqliteRecords(const char* path, int sectionIndex, int sectionPercent, int notifyType)
{
    if (!path)
        return -1;
    struct stat st {};
    if (stat(path, &st) != 0)
        return -1;
    // The carving thread is a worker: progress hops to the main thread, where the bar lives.
    const bool reporting = progressShown();
    ProgressSink& sink = mainThreadProgress();
    if (reporting)
        sink.setupProgressSection(unsigned(sectionIndex), unsigned(sectionPercent), double(st.st_size),
                                  unsigned(notifyType));
    // A hop per page would cost more than carving the page, and on a busy machine each hop
    // waits for the main thread to be scheduled (about a millisecond): report (and read the
    // stop flag) whenever another two-hundredth of the file has been walked, twice per step
    // of the bar, which is every page of a small file. Stop still takes effect within a few
    // milliseconds of carving.
    const uint64_t reportStep = std::max<uint64_t>(1, uint64_t(st.st_size) / 200);
    uint64_t nextReport = 0;

    uint64_t freeSpaceCounter = 0;  // "ROWID" of FREESPACE rows counts from 0 in every run
    auto& center = NotificationCenter::defaultCenter();
    auto post = [&](const CarvedRow& row) {
        const std::string json = carvedRowJson(row, freeSpaceCounter);
        // The text is ASCII: cells travel as numbers and base64.
        center.post(kDeletedSqliteRecordsNotification, QString::fromLatin1(json.data(), qsizetype(json.size())));
    };
    CarveStats stats;
    bool headerPrinted = false;
    // The database header's figures, before any page is walked.
    auto printHeader = [&] {
        if (headerPrinted)
            return;
        headerPrinted = true;
        std::printf("%s:%d: g->page_size: %u, g->page_count: %u\n", "getSqliteRecords", 880, stats.pageSize,
                    stats.pageCount);
        std::fflush(stdout);
    };
    auto progress = [&](uint32_t, uint64_t offset) {
        printHeader();
        if (!reporting || offset < nextReport)
            return true;
        nextReport = offset + reportStep;
        return sink.setProgressPosAndGetFlag(unsigned(sectionIndex), double(offset), unsigned(notifyType)) != 1;
    };

    const CarveError error = carveSqliteFile(path, post, progress, &stats);
    if (error) {
        std::printf("%s:%d: %s\n", "getSqliteRecords", 880, error.message.c_str());
        std::fflush(stdout);
        return -1;
    }
    printHeader();
    std::printf("%s:%d:Finished page: %d\n", "getSqliteRecords", 1181, int(stats.lastPage + 1));
    std::fflush(stdout);
    return 0;
}

} // namespace velmor::recovery
