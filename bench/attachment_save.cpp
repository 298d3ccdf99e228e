// Saving many attachments of one file name: the attachment export of one conversation of
// N messages, each with a file the phone named "IMG_0001.JPG", into an empty folder, where
// they are numbered IMG_0001.JPG, IMG_0001.1.JPG ... IMG_0001.(N-1).JPG. Beside it, in the
// same run, the bare counterpart: the same export of N files of names of their own (nothing
// to number). Each figure is the fastest of N runs (3, or VELMOR_BENCH_REPEAT).
//
//   attachment_save [--files N]... [--runs N]
//
// --files may be given several times (1,000 and 5,000 by default). One line per count:
//   {"bench": "same-name", "files": N, "ms": ..., "probes": ..., "bare_ms": ...,
//    "bare_probes": ..., "ratio": ms / bare_ms}
// probes: the paths the choice of free names looked at (a save of N files of one name needs
// about 2N; the bare save N).
#include "bench_args.h"
#include "export/attachment_export.h"
#include "export/output_names.h"
#include "kit/export_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace velmor;

namespace {

// Messenger's loader answers every key with the one stored file and the name the key's
// record carries ("orifilename").
class OneFileStore final : public kit::ExportStore {
public:
    explicit OneFileStore(QString stored) : stored_(std::move(stored))
    {
        managers[MessageSourceMessenger] = &sms;
    }
    bool loadAttachmentMessenger(const QString& key, QVariantMap* record, QString* destPath) override
    {
        const auto it = names.constFind(key);
        if (it == names.cend())
            return false;
        *record = {{QStringLiteral("orifilename"), it.value()}};
        *destPath = stored_;
        return true;
    }
    QHash<QString, QString> names; // attachment key to the name it is saved under

private:
    QString stored_;
};

struct Figure {
    double ms = 0;
    quint64 probes = 0;
};

// The fastest of runs exports of one conversation of count attachments, all named
// "IMG_0001.JPG" (sameName) or each its own, each into a new empty folder.
Figure saveOnce(const QString& stored, qint64 count, bool sameName, int runs)
{
    OneFileStore store(stored);
    const TMessageIndexRecordPtr conversation = store.conversation(QStringLiteral("c1"), {{QStringLiteral("Ann Lee"), QStringLiteral("ann")}});
    for (qint64 i = 0; i < count; ++i) {
        const QString key = QStringLiteral("a%1").arg(i);
        store.names.insert(key, sameName ? QStringLiteral("IMG_0001.JPG") : QStringLiteral("IMG_%1.JPG").arg(i));
        store.add(conversation, {.time = 1650000000.0 + double(i), .type = MessageTypeImage, .attachment = key});
    }
    Figure best{-1, 0};
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir out;
        NullExportFeedback feedback;
        const quint64 probes = outputNameProbes();
        QElapsedTimer timer;
        timer.start();
        const ExportOutcome outcome = exportAttachments(out.path(), ConversationList({conversation}),
                                                        {.source = MessageSourceMessenger}, feedback);
        const double ms = timer.nsecsElapsed() / 1e6;
        const qsizetype saved = QDir(out.path() + QStringLiteral("/Ann Lee")).entryList(QDir::Files).size();
        if (!outcome.notWritten.isEmpty() || saved != count) {
            std::fprintf(stderr, "the save wrote %lld of %lld files\n", static_cast<long long>(saved),
                         static_cast<long long>(count));
            return {-1, 0};
        }
        if (best.ms < 0 || ms < best.ms)
            best = {ms, outputNameProbes() - probes};
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::BenchArgs args(argc, argv, {}, {"--files", "--runs"});
    if (!args.ok() || !args.positional().isEmpty()) {
        std::fprintf(stderr, "usage: attachment_save [--files N]... [--runs N]\n");
        return 2;
    }
    // --files may be repeated: the option parser keeps its last value, so read them here.
    QList<qint64> counts;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--files")
            counts << QByteArray(argv[++i]).toLongLong();
    if (counts.isEmpty())
        counts = {1000, 5000};
    for (const qint64 n : counts)
        if (n <= 0) {
            std::fprintf(stderr, "usage: attachment_save [--files N]... [--runs N]\n");
            return 2;
        }
    const qint64 repeat = qEnvironmentVariableIntValue("VELMOR_BENCH_REPEAT");
    const int runs = int(std::max<qint64>(1, args.number(QStringLiteral("--runs"), repeat > 0 ? repeat : 3)));

    QTemporaryDir phone;
    const QString stored = phone.filePath(QStringLiteral("stored.jpg"));
    QFile file(stored);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(2048, 'j')) != 2048)
        return 1;
    file.close();

    for (const qint64 n : counts) {
        const Figure same = saveOnce(stored, n, true, runs);
        const Figure bare = saveOnce(stored, n, false, runs);
        if (same.ms < 0 || bare.ms < 0)
            return 1;
        const QJsonObject line{{"bench", "same-name"},
                               {"files", n},
                               {"ms", qRound64(same.ms)},
                               {"probes", qint64(same.probes)},
                               {"bare_ms", qRound64(bare.ms)},
                               {"bare_probes", qint64(bare.probes)},
                               {"ratio", qRound64(same.ms / std::max(bare.ms, 0.001) * 100) / 100.0}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    }
    return 0;
}
