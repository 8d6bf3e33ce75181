#pragma once

#include "activity/internal/ParallelRanges.h"
#include "platform/Files.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kestrow {

// Where one line stands in a history's bytes (its line feed not included).
struct JsonLineSpan {
    qsizetype offset = 0;
    qsizetype length = 0;
};

// The lines of a history that decoded, in file order, and how many did not.
template <typename Event>
struct DecodedJsonLines {
    QList<Event> events;
    QList<JsonLineSpan> spans; // of each event's line
    qsizetype unreadableLineCount = 0;
};

// A JSON Lines history shared with writers in other processes (agent hooks, recorders): every
// access holds the flock of its lock file (the path with ".lock"), shared to read, exclusive to
// write; the directory is kept 0700, the lock file and the data file 0600. Nothing falls back
// to a shared temporary directory.
class JsonLinesHistory final {
public:
    explicit JsonLinesHistory(QString path);

    const QString& path() const { return m_path; }

    // The whole file under a shared lock, or none when it does not exist. Throws FileError.
    std::optional<QByteArray> read() const;

    // Appends one line (without its line feed) under the exclusive lock. A last line that a
    // killed writer left without its line feed is first ended when `isWholeLine` accepts it, and
    // cut off otherwise, so the new line never lands on a torn one. Throws FileError.
    void append(const QByteArray& line, const std::function<bool(QByteArrayView)>& isWholeLine) const;

    // A read-modify-write under the exclusive lock: `change` gets the current bytes (none when
    // there is no file) and returns what to do. Throws FileError, and what `change` throws.
    struct Change {
        std::optional<QByteArray> replaceWith; // the whole new content, written atomically
        std::optional<QByteArray> appendLine;  // or one line to append (as append() does)
    };
    void update(const std::function<Change(const std::optional<QByteArray>&)>& change,
                const std::function<bool(QByteArrayView)>& isWholeLine) const;

    // Splits at line feeds, blank lines left out.
    static QList<JsonLineSpan> splitLines(const QByteArray& bytes);

    // A run of whole lines of a history's bytes: [begin, end), begin at a line's start and end
    // after a line feed or at the end of the bytes.
    struct LinePiece {
        qsizetype begin = 0;
        qsizetype end = 0;
    };
    // The bytes cut into pieces of whole lines, a few for each decoding thread (one piece for a
    // short history, where threads cost more than they save).
    static std::vector<LinePiece> linePieces(QByteArrayView bytes);
    static std::vector<JsonLineSpan> splitLines(QByteArrayView bytes, LinePiece piece);

    // Decodes every line with `decode` (which throws on a bad line), on several threads for a
    // long history; a line that does not decode is counted and left out.
    template <typename Event>
    static DecodedJsonLines<Event> decodeLines(const QByteArray& bytes,
                                               const std::function<Event(QByteArrayView)>& decode);
    // The same with a `State` of each decoding thread handed to every call (a cache, say), made
    // afresh for each decode and gone when it ends.
    template <typename Event, typename State>
    static DecodedJsonLines<Event> decodeLines(const QByteArray& bytes,
                                               const std::function<Event(QByteArrayView, State&)>& decode);

private:
    void prepare() const;
    void appendLocked(const QByteArray& line, const std::function<bool(QByteArrayView)>& isWholeLine) const;

    QString m_path;
};

template <typename Event>
DecodedJsonLines<Event> JsonLinesHistory::decodeLines(const QByteArray& bytes,
                                                      const std::function<Event(QByteArrayView)>& decode)
{
    struct NoState {};
    return decodeLines<Event, NoState>(bytes, [&](QByteArrayView line, NoState&) { return decode(line); });
}

template <typename Event, typename State>
DecodedJsonLines<Event> JsonLinesHistory::decodeLines(const QByteArray& bytes,
                                                      const std::function<Event(QByteArrayView, State&)>& decode)
{
    // A long history is split and decoded on several threads, a piece of whole lines each, and
    // each thread constructs its events straight in their places of the list.
    const std::vector<LinePiece> pieces = linePieces(bytes);
    std::vector<std::vector<JsonLineSpan>> pieceSpans(pieces.size());
    forRanges(qsizetype(pieces.size()), 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype p = begin; p < end; ++p)
            pieceSpans[std::size_t(p)] = splitLines(bytes, pieces[std::size_t(p)]);
    });
    DecodedJsonLines<Event> out;
    std::vector<qsizetype> firstLine(pieces.size() + 1, 0);
    for (std::size_t p = 0; p < pieces.size(); ++p)
        firstLine[p + 1] = firstLine[p] + qsizetype(pieceSpans[p].size());
    const qsizetype count = firstLine.back();
    out.spans.reserve(count);
    for (const std::vector<JsonLineSpan>& spans : pieceSpans)
        out.spans.append(QList<JsonLineSpan>(spans.begin(), spans.end()));

    std::vector<char> unreadable(std::size_t(count), 0);
    out.events = listConstructedInPlace<Event>(count, [&](Event* events) {
        forRanges(qsizetype(pieces.size()), 1, [&](qsizetype begin, qsizetype end) {
            for (qsizetype p = begin; p < end; ++p) {
                State state;
                for (qsizetype i = firstLine[std::size_t(p)]; i < firstLine[std::size_t(p) + 1]; ++i) {
                    const JsonLineSpan span = out.spans.at(i);
                    try {
                        new (events + i)
                            Event(decode(QByteArrayView(bytes.constData() + span.offset, span.length), state));
                    } catch (const std::exception&) {
                        // Counted below: one bad line never hides the others. Its place holds
                        // an empty event until the list is closed up.
                        new (events + i) Event();
                        unreadable[std::size_t(i)] = 1;
                    }
                }
            }
        });
    });
    qsizetype kept = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (unreadable[std::size_t(i)]) {
            ++out.unreadableLineCount;
            continue;
        }
        if (kept != i) {
            out.events[kept] = std::move(out.events[i]);
            out.spans[kept] = out.spans.at(i);
        }
        ++kept;
    }
    if (kept != count) {
        out.events.resize(kept);
        out.spans.resize(kept);
    }
    return out;
}

} // namespace kestrow
