#pragma once
// A phone-like message table whose texts run into overflow pages, written by SQLite:
//
//   CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, kind INTEGER,
//                         handle_id INTEGER, date INTEGER, is_from_me INTEGER, data BLOB)
//
// Every value is made from the row id (longMessageRow), so that a reader of carved rows can
// tell which row a text is and what the whole row held. The rows are deleted in rounds with
// new rows written between them: SQLite hands the freed overflow pages of one round to the
// rows written after it (those deleted texts lose the rest of their chain), and the
// deletions rebalance the table's pages (cells move and leave old copies of live rows).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velmor::kit {

struct LongMessagesOptions {
    int rows = 3000;               // rows written first; rounds of deletions and new rows follow
    int pageSize = 4096;
    int shortestText = 5 * 1024;   // text lengths in bytes, spread over this range by row id
    int longestText = 50 * 1024;
    // Every longEvery-th row (by row id) has a long text as above, the others a short one of
    // 20 to 100 bytes that stays in its page (1: every text is long). The rows written after
    // the deletions have long texts.
    int longEvery = 1;
    QString encoding;              // PRAGMA encoding: empty for UTF-8, "UTF-16le" or "UTF-16be"
    bool secureDelete = false;     // PRAGMA secure_delete: freed space zeroed
    int reservedBytes = 0;         // bytes left unused at the end of every page
    bool autoVacuum = false;       // PRAGMA auto_vacuum=FULL: freed pages leave the file at each commit
    // Which rows are deleted: Rounds (three rounds of row ids of one remainder, each followed
    // by new rows), or Sevenths (every 7th row and a run of 20 in the middle, in one
    // transaction, then newRows new rows with long texts that take the freed pages), or
    // TakenTails: tailRounds rounds, each writing a long row (on the table's last leaf) and a
    // short one, deleting the long one and writing a short row that SQLite puts in the tail of
    // its freed cell (its overflow page number with it, where that block is the first with
    // room); then the long rows of the first ones are deleted, at once.
    enum class Deletions { Rounds, Sevenths, TakenTails } deletions = Deletions::Rounds;
    int tailRounds = 100;
    // Long texts of plain ASCII words (their stored length the same in every encoding), exactly
    // as long as longMessageRow's length; with sameRecordLength every long row's record is as
    // long as every other's (one text length, kind and handle of one byte, data of 40 bytes).
    bool asciiTexts = false;
    bool sameRecordLength = false;
    int newRows = 0;               // Sevenths: rows written after the deletions (at most 100)
    // Other b-trees over the long texts: an index on message(text), whose entries are written
    // before their rows, and a WITHOUT ROWID table 'draft (guid TEXT PRIMARY KEY, text TEXT)'
    // that keeps the text of every row written after the first ones. Both take the overflow
    // pages the deleted rows freed.
    bool textTrees = false;
};

// One row's values.
struct LongMessageRow {
    qint64 rowid = 0;
    QString text;          // starts with "message NNNNNN:" (the row id), then words
    qint64 kind = 0;
    qint64 handle = 0;
    qint64 date = 0;
    qint64 fromMe = 0;
    QByteArray data;
};
LongMessageRow longMessageRow(qint64 rowid, const LongMessagesOptions& options = {});

// The row id a text of longMessageRow names (its "message NNNNNN:" prefix), 0 for none.
qint64 longMessageRowId(const QString& text);

struct LongMessagesDb {
    QList<qint64> deleted;  // row ids deleted, in row id order
    QList<qint64> live;     // row ids that stand
};

// Writes the table at path (an existing file is replaced). Throws FixtureError when SQLite
// refuses.
LongMessagesDb buildLongMessagesDb(const QString& path, const LongMessagesOptions& options = {});

// What carving a database of buildLongMessagesDb gave, row by row, against the rows written.
// A row is told by its text (its "message NNNNNN:" start, or for a text cut before that,
// its length and first bytes).
struct LongMessagesCarving {
    QString error;               // the carver's refusal
    QSet<qint64> standing;       // deleted rows whose text's start lies on a table leaf page
    // Deleted rows whose record stands whole in the file: on a table leaf page, and the rest in
    // an overflow chain whose pages hold it and end with it, which no other deleted row's cell
    // reaches (then the file cannot tell whose bytes the chain holds).
    QSet<qint64> wholeInFile;
    QMap<qint64, int> whole;     // deleted rows given whole, how often
    QMap<qint64, int> cut;       // deleted rows given cut, marked so, their values a start of the row's
    QSet<qint64> cutThoughWhole; // rows of wholeInFile given cut and never whole
    QMap<qint64, int> wrong;     // deleted rows given with other values, or cut without the mark
    QMap<qint64, int> wrongWhole;  // of those, the ones given whole (not marked cut)
    int rows = 0;
    int liveCopies = 0;          // rows holding a live row's values (whole, or the start of them)
    // Rows whose text is the start of a live row's text (or of every row's, "message 0..."),
    // shorter than it and not marked cut: the values after it were read from the text.
    int textStarts = 0;
    int junk = 0;                // rows of no row written
    QStringList notes;           // one line for each live copy, text start, wrong or junk row
    QMap<qint64, QStringList> placesOf;  // deleted rows given (whole, cut or wrong): where each copy lay
};
LongMessagesCarving carveLongMessages(const QByteArray& file, const LongMessagesOptions& options,
                                      const QList<qint64>& deleted);

} // namespace velmor::kit
