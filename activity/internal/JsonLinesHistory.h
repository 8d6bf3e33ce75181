#pragma once

#include "activity/internal/ParallelRanges.h"
#include "platform/Files.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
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
    // Whether no event's key comes before the key of the one before it, when the decode was
    // given an order key; false without one.
    bool inOrder = false;
};

// The key a decode checks its events' order by (a time, say), worked out by the decoding
// threads while each event is still at hand rather than in a pass of its own afterwards.
template <typename Event>
using JsonLinesOrderKey = std::function<qint64(const Event&)>;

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
    // afresh for each decode and gone when it ends; with `orderKey`, inOrder says whether the
    // events came out in its order.
    template <typename Event, typename State>
    static DecodedJsonLines<Event> decodeLines(const QByteArray& bytes,
                                               const std::function<Event(QByteArrayView, State&)>& decode,
                                               const JsonLinesOrderKey<Event>& orderKey = {});

    // The history decoded as read() and decodeLines() give it together, without the whole file
    // in memory at once: under the shared lock the file is split into pieces of whole lines, and
    // each decoding thread reads the lines of its pieces a window at a time (a long history is
    // read on every refresh, and a buffer of its size costs as much to map in as reading it).
    // None when there is no file. A file that changes while it is read (a writer that does not
    // take the lock) is read again whole, as read() does. Throws FileError.
    template <typename Event, typename State>
    std::optional<DecodedJsonLines<Event>> readDecoded(const std::function<Event(QByteArrayView, State&)>& decode,
                                                       const JsonLinesOrderKey<Event>& orderKey = {}) const;

    // An open history file, read at offsets.
    class OpenFile final {
    public:
        // None when the path names no regular file. Throws FileError.
        static std::unique_ptr<OpenFile> open(const QString& path);
        ~OpenFile();
        OpenFile(const OpenFile&) = delete;
        OpenFile& operator=(const OpenFile&) = delete;

        qsizetype size() const { return m_size; }
        // Fills `out` with what the file holds from `offset` (less at its end); how much it read.
        qsizetype readAt(char* out, qsizetype size, qsizetype offset) const;
        // The pieces of whole lines that linePieces() would cut the file's bytes into, and the lines
        // of each piece; false when the file did not hold its size while they were read.
        bool split(std::vector<LinePiece>& pieces, std::vector<std::vector<JsonLineSpan>>& spans) const;
        // Whether the file still holds exactly the size it had when opened.
        bool keptItsSize() const;

    private:
        OpenFile(int fd, qsizetype size, QString path);
        int m_fd = -1;
        qsizetype m_size = 0;
        QString m_path;
    };

    // The lines of a file read a window at a time by one thread, in file order.
    class LineWindow final {
    public:
        explicit LineWindow(const OpenFile& file);
        // The bytes of the line at `span`; none when the file no longer holds that line there (a
        // line feed missing at its end or standing inside it).
        std::optional<QByteArrayView> line(JsonLineSpan span);

    private:
        const OpenFile& m_file;
        QByteArray m_buffer;
        qsizetype m_start = 0; // the file offset of m_buffer's first byte
        qsizetype m_filled = 0;
    };

private:
    // The events of the lines of each piece, which `decodePiece(spans, first, events, unreadable)`
    // constructs at events + first onwards (marking those it could not decode), on several
    // threads; the list then closed up, and its order checked by `orderKey` when there is one.
    template <typename Event>
    static DecodedJsonLines<Event> decodedInPlace(
        const std::vector<std::vector<JsonLineSpan>>& pieceSpans,
        const std::function<void(const std::vector<JsonLineSpan>&, qsizetype, Event*, char*)>& decodePiece,
        const JsonLinesOrderKey<Event>& orderKey);

    void prepare() const;
    // Runs `readFile` under the shared lock with the modes set again; false, without running it,
    // when there is no file.
    bool underSharedLock(const std::function<void()>& readFile) const;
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

template <typename Event>
DecodedJsonLines<Event> JsonLinesHistory::decodedInPlace(
    const std::vector<std::vector<JsonLineSpan>>& pieceSpans,
    const std::function<void(const std::vector<JsonLineSpan>&, qsizetype, Event*, char*)>& decodePiece,
    const JsonLinesOrderKey<Event>& orderKey)
{
    // Each thread constructs its events straight in their places of the list.
    DecodedJsonLines<Event> out;
    const std::size_t pieces = pieceSpans.size();
    std::vector<qsizetype> firstLine(pieces + 1, 0);
    for (std::size_t p = 0; p < pieces; ++p)
        firstLine[p + 1] = firstLine[p] + qsizetype(pieceSpans[p].size());
    const qsizetype count = firstLine.back();
    out.spans.reserve(count);
    for (const std::vector<JsonLineSpan>& spans : pieceSpans)
        out.spans.append(QList<JsonLineSpan>(spans.begin(), spans.end()));

    std::vector<char> unreadable(std::size_t(count), 0);
    // Of each piece's decoded events: whether they stand in order, and the first and last key.
    struct PieceOrder {
        bool any = false;
        bool inOrder = true;
        qint64 first = 0;
        qint64 last = 0;
    };
    std::vector<PieceOrder> order(orderKey ? pieces : 0);
    out.events = listConstructedInPlace<Event>(count, [&](Event* events) {
        forRanges(qsizetype(pieces), 1, [&](qsizetype begin, qsizetype end) {
            for (qsizetype p = begin; p < end; ++p) {
                decodePiece(pieceSpans[std::size_t(p)], firstLine[std::size_t(p)], events, unreadable.data());
                if (!orderKey)
                    continue;
                // While the piece's events are still in this thread's cache.
                PieceOrder& piece = order[std::size_t(p)];
                for (qsizetype i = firstLine[std::size_t(p)]; i < firstLine[std::size_t(p) + 1]; ++i) {
                    if (unreadable[std::size_t(i)])
                        continue;
                    const qint64 key = orderKey(events[i]);
                    if (!piece.any) {
                        piece.any = true;
                        piece.first = key;
                    } else if (key < piece.last) {
                        piece.inOrder = false;
                    }
                    piece.last = key;
                }
            }
        });
    });
    if (orderKey) {
        out.inOrder = true;
        std::optional<qint64> last;
        for (const PieceOrder& piece : order) {
            if (!piece.any)
                continue;
            if (!piece.inOrder || (last && piece.first < *last))
                out.inOrder = false;
            last = piece.last;
        }
    }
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

namespace jsonLinesDetail {

// Constructs at `place` the event `decode` makes of `line`, or an empty one with the line marked
// unreadable when it throws: one bad line never hides the others. The empty event holds its
// place until the list is closed up.
template <typename Event, typename Decode>
void constructDecoded(Event* place, char& unreadable, Decode&& decode)
{
    try {
        new (place) Event(decode());
    } catch (const std::exception&) {
        new (place) Event();
        unreadable = 1;
    }
}

} // namespace jsonLinesDetail

template <typename Event, typename State>
DecodedJsonLines<Event> JsonLinesHistory::decodeLines(const QByteArray& bytes,
                                                      const std::function<Event(QByteArrayView, State&)>& decode,
                                                      const JsonLinesOrderKey<Event>& orderKey)
{
    // A long history is split and decoded on several threads, a piece of whole lines each.
    const std::vector<LinePiece> pieces = linePieces(bytes);
    std::vector<std::vector<JsonLineSpan>> pieceSpans(pieces.size());
    forRanges(qsizetype(pieces.size()), 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype p = begin; p < end; ++p)
            pieceSpans[std::size_t(p)] = splitLines(bytes, pieces[std::size_t(p)]);
    });
    return decodedInPlace<Event>(
        pieceSpans,
        [&](const std::vector<JsonLineSpan>& spans, qsizetype first, Event* events, char* unreadable) {
            State state;
            for (std::size_t i = 0; i < spans.size(); ++i) {
                const JsonLineSpan span = spans[i];
                jsonLinesDetail::constructDecoded(events + first + qsizetype(i), unreadable[first + qsizetype(i)], [&] {
                    return decode(QByteArrayView(bytes.constData() + span.offset, span.length), state);
                });
            }
        },
        orderKey);
}

template <typename Event, typename State>
std::optional<DecodedJsonLines<Event>> JsonLinesHistory::readDecoded(
    const std::function<Event(QByteArrayView, State&)>& decode, const JsonLinesOrderKey<Event>& orderKey) const
{
    std::optional<DecodedJsonLines<Event>> out;
    bool held = false;
    const bool exists = underSharedLock([&] {
        const std::unique_ptr<OpenFile> file = OpenFile::open(m_path);
        std::vector<LinePiece> pieces;
        std::vector<std::vector<JsonLineSpan>> pieceSpans;
        if (!file || !file->split(pieces, pieceSpans))
            return;
        std::atomic<bool> linesHeld{true};
        out = decodedInPlace<Event>(
            pieceSpans,
            [&](const std::vector<JsonLineSpan>& spans, qsizetype first, Event* events, char* unreadable) {
                State state;
                LineWindow window(*file);
                for (std::size_t i = 0; i < spans.size(); ++i) {
                    Event* place = events + first + qsizetype(i);
                    char& mark = unreadable[first + qsizetype(i)];
                    std::optional<QByteArrayView> line;
                    try {
                        line = window.line(spans[i]);
                    } catch (const std::exception&) {}
                    if (!line) {
                        // Read whole again below.
                        linesHeld = false;
                        new (place) Event();
                        mark = 1;
                        continue;
                    }
                    jsonLinesDetail::constructDecoded(place, mark, [&] { return decode(*line, state); });
                }
            },
            orderKey);
        held = linesHeld && file->keptItsSize();
    });
    if (!exists)
        return std::nullopt;
    if (held)
        return out;
    // Changed while it was read, or no regular file: read whole, as read() reads it.
    const std::optional<QByteArray> bytes = read();
    if (!bytes)
        return std::nullopt;
    return decodeLines<Event, State>(*bytes, decode, orderKey);
}

} // namespace kestrow
