#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"

#include "AuthenticatorData/internal/RecordText.h"

#include "core/JsonDecoding.h"

#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <future>
#include <numeric>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

// A piece's name, kept in the piece itself: a publish lists every name of a large vault, and
// thousands of strings each in a block of its own cost a cache miss apiece. All zero: no name yet.
using PieceName = std::array<char, VaultCLIMetadataSnapshot::kPieceNameLength>;

QString textOf(const PieceName& name)
{
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// A piece is named by its bytes: the first 128 bits of their SHA-256, in hex. Two writers that
// cut the same records alike name the same file, so each can keep what the other wrote, and a
// name in a manifest tells exactly what its file holds.
PieceName nameOfPiece(const QByteArray& bytes)
{
    const QByteArray hex = crypto::sha256(bytes).first(VaultCLIMetadataSnapshot::kPieceNameLength / 2).toHex();
    PieceName name;
    Q_ASSERT(hex.size() == qsizetype(name.size()));
    std::copy_n(hex.constData(), name.size(), name.begin());
    return name;
}

// What a written piece remembers of one of its records: its id, and its stamp, which tells
// whether a record writes the same entry. A copy of every record would be one more copy of the
// whole vault, kept only to be compared.
struct PieceMark {
    QUuid id;
    RecordStamp stamp;
};

// One piece as last published: its name, the records it holds, in order, a number no other
// piece of its kind had, and the offset in its file just past each record's entry. A piece holds
// its records from the cut that makes it until it is written, then only their marks.
template <typename Metadata>
struct Piece {
    PieceName name{};
    QList<Metadata> records;
    QList<PieceMark> marks;
    std::uint64_t serial = 0;
    QList<std::uint32_t> ends;
    // The ids of its first and last record, kept here beside the piece's other fields: a hinted
    // publish looks at every piece's ends, and the records' or marks' own blocks of a large vault
    // are a cache miss apiece.
    QUuid firstId;
    QUuid lastId;

    // A new piece of `from`, without a name yet.
    static Piece of(QList<Metadata> from, std::uint64_t serial)
    {
        Piece piece;
        piece.records = std::move(from);
        piece.serial = serial;
        if (!piece.records.isEmpty()) {
            piece.firstId = piece.records.constFirst().id;
            piece.lastId = piece.records.constLast().id;
        }
        return piece;
    }

    qsizetype size() const { return records.isEmpty() ? marks.size() : records.size(); }
    bool isEmpty() const { return size() == 0; }
    QUuid idAt(qsizetype k) const { return records.isEmpty() ? marks[k].id : records[k].id; }
    // Whether `record` writes the same entry as the piece's record at `k`; `stamp` gives the
    // record's stamp, asked for only when the piece holds marks.
    template <typename StampOfRecord>
    bool writesSameEntry(qsizetype k, const Metadata& record, StampOfRecord&& stamp) const
    {
        return records.isEmpty() ? marks[k].stamp == stamp() : writesSameText(records[k], record);
    }
    bool writesSameEntry(qsizetype k, const Metadata& record) const
    {
        return writesSameEntry(k, record, [&] { return stampOf(record); });
    }
    // Once written, the records give way to their marks; `stampAt(k)` gives the stamp of the
    // record at `k`.
    template <typename StampAt>
    void written(StampAt&& stampAt)
    {
        marks.clear();
        marks.reserve(records.size());
        for (qsizetype k = 0; k < records.size(); ++k)
            marks.append({records[k].id, stampAt(k)});
        records = {};
    }
};

// A kind's pieces as last published, and the piece each record stands in.
template <typename Metadata>
struct Pieces {
    using Entry = Piece<Metadata>;
    std::vector<Entry> list;
    QHash<QUuid, std::uint64_t> pieceOf; // a record's id: its piece's serial
    std::uint64_t serials = 0;           // the last serial given
    // Per piece, where its first record stood in the list it was cut from, and its serial; and
    // that list's length. Kept apart from the pieces, so a hinted cut finds where the pieces
    // between two changes stand without reading each piece or its records.
    std::vector<qsizetype> starts;
    std::vector<std::uint64_t> serialsInOrder;
    qsizetype covered = 0;
    // The pieces' names end to end, in order, as the manifest lists them, and where in the list
    // the new pieces of the last cut stand: a publish writes those, names them by their bytes
    // (zeros until then) and lists these.
    QByteArray names;
    std::vector<std::size_t> freshAt;

    auto begin() { return list.begin(); }
    auto end() { return list.end(); }
    auto begin() const { return list.cbegin(); }
    auto end() const { return list.cend(); }
    std::size_t size() const { return list.size(); }
};

bool isPieceName(const QString& name)
{
    if (name.size() != 32)
        return false;
    for (const QChar c : name) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// A kind's new pieces, and the index in the previous list of each piece they let go, in order.
template <typename Metadata>
struct Cut {
    Pieces<Metadata> pieces;
    std::vector<std::size_t> letGo;
};

// The new pieces of `records`: every piece last published whose records still stand together in
// the same order, each one written exactly as before (code unit by code unit), is kept as it is;
// the records between kept pieces are cut into new pieces without a name yet. A change of one
// record thus makes one new piece (two when it joins a small neighbour), whatever the vault's
// size. With `changed`, the ids of every record that may differ from what was published (added,
// changed or removed), the records it does not name are as published and in the same order. A
// piece that held no named record then stands whole when its first and its last record stand
// where its length puts them: a record put into it would move its last one. Such pieces also
// come in the order they were published, so the next one is the only one a record can begin.
// A run of such pieces between two changes is kept once its first and last pieces stand where
// the records before them put them, so a change looks at the ends of a few pieces on either
// side of it and at the records around it, never at every piece or record.
// The pieces kept are moved out of `previous`; those let go are in it, whole, as is where its
// records stood when there is no hint.
template <typename Metadata>
Cut<Metadata> cut(const QList<Metadata>& records, Pieces<Metadata>&& previous, qsizetype pieceRecords,
                  const QList<QUuid>* changed = nullptr)
{
    std::vector<Piece<Metadata>>& before = previous.list;
    constexpr std::size_t none = std::size_t(-1);
    // The serials of the pieces a named record stood in, sorted; with no hint every piece is
    // compared record by record. A change names a few records, and every piece is asked whether
    // it is among them, so a short sorted list beats a hash.
    std::vector<std::uint64_t> touched;
    if (changed) {
        touched.reserve(std::size_t(changed->size()));
        for (const QUuid& id : *changed)
            if (const auto found = previous.pieceOf.constFind(id); found != previous.pieceOf.constEnd())
                touched.push_back(*found);
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    }
    const auto isTouched = [&](std::uint64_t serial) {
        return std::binary_search(touched.cbegin(), touched.cend(), serial);
    };

    // The piece of before that may begin at a record: with a hint, the next one untouched;
    // without, the one that began with the same record.
    QHash<QUuid, std::size_t> byFirst;
    if (!changed) {
        byFirst.reserve(qsizetype(before.size()));
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (!before[i].isEmpty())
                byFirst.insert(before[i].firstId, i);
        }
    }
    std::size_t untouched = 0;
    const auto beginning = [&](const Metadata& record) {
        if (!changed) {
            const auto found = byFirst.constFind(record.id);
            return found == byFirst.constEnd() ? none : *found;
        }
        while (untouched < before.size() && (before[untouched].isEmpty() || isTouched(before[untouched].serial)))
            ++untouched;
        return untouched < before.size() && before[untouched].firstId == record.id ? untouched++ : none;
    };

    // With a hint, the places the pieces stood in the published list: a run of pieces that held
    // no named record is kept whole when its first and its last piece stand where they stood,
    // moved by the same count. Their records are as published and in the same order, so nothing
    // came between them. A run ends at a piece that held a named record (or none at all).
    const bool placed = changed && previous.starts.size() == before.size() &&
                        previous.serialsInOrder.size() == before.size();
    const auto startOf = [&](std::size_t k) { return k < before.size() ? previous.starts[k] : previous.covered; };
    std::vector<std::size_t> runEnds;
    if (placed) {
        // A piece without records (none is cut so, but a list is taken as it comes), then each
        // touched piece, found by its serial: passes over plain numbers, not over the pieces.
        for (std::size_t k = 0; k < before.size(); ++k)
            if (startOf(k + 1) <= startOf(k))
                runEnds.push_back(k);
        const auto& serials = previous.serialsInOrder;
        for (const std::uint64_t serial : touched)
            for (auto at = serials.cbegin(); (at = std::find(at, serials.cend(), serial)) != serials.cend(); ++at)
                runEnds.push_back(std::size_t(at - serials.cbegin()));
        std::sort(runEnds.begin(), runEnds.end());
        runEnds.erase(std::unique(runEnds.begin(), runEnds.end()), runEnds.end());
    }
    // Whether the piece at `k` stands, whole, `shift` records from where it stood.
    const auto standsShifted = [&](std::size_t k, qsizetype shift) {
        const qsizetype from = startOf(k) + shift, length = startOf(k + 1) - startOf(k);
        const Piece<Metadata>& piece = before[k];
        return length > 0 && from >= 0 && from + length <= records.size() && piece.size() == length &&
               records[from].id == piece.firstId && records[from + length - 1].id == piece.lastId;
    };

    Cut<Metadata> result;
    std::vector<char> kept(before.size(), 0);
    Pieces<Metadata>& cutPieces = result.pieces;
    cutPieces.serials = previous.serials;
    // The new list as it is cut, a slot per piece: a kept piece stays where it is in before
    // until the cut is done, so a change that keeps most pieces in their places moves none.
    std::vector<std::size_t> origin; // per slot, its piece's index in before; none: a new piece
    origin.reserve(before.size() + 2);
    std::vector<Piece<Metadata>> fresh; // the new pieces, in the order of their slots
    std::vector<qsizetype> startsAt; // per slot, where its first record stands in records
    startsAt.reserve(before.size() + 2);
    std::vector<std::size_t> freshSlots; // per new piece, its slot
    // Whether every kept piece keeps its place, noted as each is kept: a change inside the list
    // or at its end, where before's list becomes the new one but in the new pieces' slots.
    bool inPlace = true;
    const auto lastSlot = [&]() -> const Piece<Metadata>& {
        return origin.back() != none ? before[origin.back()] : fresh.back();
    };
    const auto keep = [&](std::size_t k, qsizetype at) {
        inPlace = inPlace && k == origin.size();
        origin.push_back(k);
        startsAt.push_back(at);
        kept[k] = 1;
    };
    const auto addFresh = [&](QList<Metadata> from, qsizetype at) {
        fresh.push_back(Piece<Metadata>::of(std::move(from), ++cutPieces.serials));
        freshSlots.push_back(origin.size());
        origin.push_back(none);
        startsAt.push_back(at);
    };
    QList<Metadata> loose;
    qsizetype looseFrom = 0; // where loose's first record stands in records
    const auto flush = [&] {
        if (loose.isEmpty())
            return;
        // A small remainder joins the piece before it rather than staying a piece of its own.
        if (loose.size() < pieceRecords / 4 && !origin.empty() &&
            lastSlot().size() + loose.size() <= 2 * pieceRecords) {
            // A kept piece holds marks only: its records are the list's, where it stands.
            QList<Metadata> joined = lastSlot().records.isEmpty() ? records.mid(startsAt.back(), lastSlot().size())
                                                                  : lastSlot().records; // shared, not copied
            joined.append(loose);
            // A kept piece that takes the remainder is let go after all, and stays in before
            // whole, so the new piece takes its entries' texts from its file.
            if (origin.back() != none) {
                kept[origin.back()] = 0;
            } else {
                fresh.pop_back();
                freshSlots.pop_back();
            }
            origin.pop_back();
            looseFrom = startsAt.back();
            startsAt.pop_back();
            loose = std::move(joined);
        }
        if (loose.size() <= 2 * pieceRecords) {
            addFresh(std::move(loose), looseFrom);
        } else {
            for (qsizetype at = 0; at < loose.size(); at += pieceRecords)
                addFresh(loose.mid(at, pieceRecords), looseFrom + at);
        }
        loose = {};
    };
    qsizetype i = 0;
    while (i < records.size()) {
        // A piece is kept once, even where an id comes twice.
        if (const std::size_t found = beginning(records[i]); found != none && !kept[found]) {
            const Piece<Metadata>& piece = before[found];
            const qsizetype length = piece.size();
            bool same = length <= records.size() - i;
            if (changed) {
                same = same && records[i + length - 1].id == piece.lastId;
            } else {
                for (qsizetype k = 0; same && k < length; ++k)
                    same = piece.writesSameEntry(k, records[i + k]);
            }
            if (same) {
                flush();
                keep(found, i);
                i += length;
                if (placed && untouched == found + 1) {
                    // The run after it: the last piece that still stands as far moved, found by
                    // halving, and every piece up to it kept.
                    const qsizetype shift = i - length - startOf(found);
                    const auto end = std::upper_bound(runEnds.cbegin(), runEnds.cend(), found);
                    std::size_t last = found, beyond = end == runEnds.cend() ? before.size() : *end;
                    while (beyond - last > 1) {
                        const std::size_t middle = last + (beyond - last) / 2;
                        (standsShifted(middle, shift) ? last : beyond) = middle;
                    }
                    // Kept in one stretch: a run may hold nearly every piece of the vault. It
                    // follows `found` slot for slot, so it keeps its place when `found` did.
                    const std::size_t from = origin.size(), count = last - found;
                    origin.resize(from + count);
                    std::iota(origin.begin() + std::ptrdiff_t(from), origin.end(), found + 1);
                    startsAt.resize(from + count);
                    for (std::size_t k = 0; k < count; ++k)
                        startsAt[from + k] = previous.starts[found + 1 + k] + shift;
                    std::fill(kept.begin() + std::ptrdiff_t(found + 1), kept.begin() + std::ptrdiff_t(last + 1), 1);
                    i = startOf(last + 1) + shift;
                    untouched = last + 1;
                }
                continue;
            }
        }
        // Most runs are one piece that changed: room for it, and a few records more, at once.
        if (loose.isEmpty()) {
            loose.reserve(pieceRecords + pieceRecords / 4);
            looseFrom = i;
        }
        loose.append(records[i]);
        ++i;
    }
    flush();

    // Where each record now stands: a hinted cut keeps what it knew, drops the named ids of the
    // pieces it let go (those still listed stand in new pieces, below), and notes the new pieces.
    QHash<QUuid, std::uint64_t>& pieceOf = cutPieces.pieceOf;
    if (changed) {
        pieceOf = std::move(previous.pieceOf);
        for (const QUuid& id : *changed)
            if (const auto found = pieceOf.find(id); found != pieceOf.end() && isTouched(*found))
                pieceOf.erase(found);
        for (const Piece<Metadata>& piece : fresh)
            for (qsizetype k = 0; k < piece.size(); ++k)
                pieceOf.insert(piece.idAt(k), piece.serial);
    } else {
        pieceOf.reserve(records.size());
    }
    // The serials and names in order: a kept piece's from what the last cut noted, a new one's
    // given here.
    constexpr qsizetype nameLength = VaultCLIMetadataSnapshot::kPieceNameLength;
    const bool listed = qsizetype(before.size()) * nameLength == previous.names.size();
    const bool ordered = previous.serialsInOrder.size() == before.size();
    // In place, the lists of before are the new ones but in the new pieces' slots.
    inPlace = inPlace && origin.size() == before.size();
    std::size_t nextFresh = 0;
    const bool reused = inPlace && listed && ordered;
    if (reused) {
        cutPieces.serialsInOrder = std::move(previous.serialsInOrder);
        cutPieces.names = std::move(previous.names);
        for (const std::size_t slot : freshSlots) {
            const Piece<Metadata>& piece = fresh[nextFresh++];
            cutPieces.serialsInOrder[slot] = piece.serial;
            std::fill_n(cutPieces.names.data() + qsizetype(slot) * nameLength, nameLength, '\0');
        }
    } else {
        cutPieces.serialsInOrder.reserve(origin.size());
        cutPieces.names.reserve(qsizetype(origin.size()) * nameLength);
    }
    // Otherwise kept pieces that followed each other before and still do are copied as one stretch.
    for (std::size_t slot = 0; !reused && slot < origin.size();) {
        const std::size_t k = origin[slot];
        if (k == none) {
            const Piece<Metadata>& piece = fresh[nextFresh++];
            cutPieces.serialsInOrder.push_back(piece.serial);
            cutPieces.names.append(piece.name.data(), qsizetype(piece.name.size()));
            ++slot;
            continue;
        }
        std::size_t count = 1;
        while (slot + count < origin.size() && origin[slot + count] == k + count)
            ++count;
        if (ordered) {
            const auto from = previous.serialsInOrder.cbegin() + std::ptrdiff_t(k);
            cutPieces.serialsInOrder.insert(cutPieces.serialsInOrder.end(), from, from + std::ptrdiff_t(count));
        } else {
            for (std::size_t j = k; j < k + count; ++j)
                cutPieces.serialsInOrder.push_back(before[j].serial);
        }
        if (listed) {
            cutPieces.names.append(
                QByteArrayView(previous.names).sliced(qsizetype(k) * nameLength, qsizetype(count) * nameLength));
        } else {
            for (std::size_t j = k; j < k + count; ++j)
                cutPieces.names.append(before[j].name.data(), qsizetype(before[j].name.size()));
        }
        slot += count;
    }

    // The list itself. In place, before's list becomes the new one and only the places of the
    // pieces let go change hands; before then holds those. Otherwise the pieces are moved into a
    // list of their own.
    std::vector<Piece<Metadata>>& next = cutPieces.list;
    nextFresh = 0;
    if (inPlace) {
        next = std::move(before);
        before = {};
        for (const std::size_t k : freshSlots) {
            result.letGo.push_back(before.size());
            cutPieces.freshAt.push_back(k);
            before.push_back(std::move(next[k]));
            next[k] = std::move(fresh[nextFresh++]);
        }
    } else {
        next.reserve(origin.size());
        for (std::size_t k = 0; k < origin.size(); ++k) {
            if (origin[k] == none)
                cutPieces.freshAt.push_back(k);
            next.push_back(origin[k] != none ? std::move(before[origin[k]]) : std::move(fresh[nextFresh++]));
        }
        for (std::size_t k = 0; k < before.size(); ++k)
            if (!kept[k])
                result.letGo.push_back(k);
    }
    if (!changed)
        for (const Piece<Metadata>& piece : next)
            for (qsizetype k = 0; k < piece.size(); ++k)
                pieceOf.insert(piece.idAt(k), piece.serial);
    cutPieces.starts = std::move(startsAt);
    cutPieces.covered = records.size();
    return result;
}

// Our pieces of a kind that another writer's manifest, `standing`, no longer names: their files
// are gone. With `named`, the ids of the records changed since our publish, their records are
// named as well (in `also`, which is returned then); without, they are taken out, and with them
// what placed the pieces in the list they were cut from, which a cut without a hint never uses.
template <typename Metadata>
const QList<QUuid>* forgetGonePieces(Pieces<Metadata>& pieces, const QSet<QByteArray>& standing,
                                     const QList<QUuid>* named, QList<QUuid>& also)
{
    const auto isGone = [&](const Piece<Metadata>& piece) {
        return !standing.contains(QByteArray::fromRawData(piece.name.data(), qsizetype(piece.name.size())));
    };
    if (named) {
        const QList<QUuid>* result = named;
        for (const Piece<Metadata>& piece : pieces) {
            if (!isGone(piece))
                continue;
            if (result == named) {
                also = *named;
                result = &also;
            }
            for (qsizetype k = 0; k < piece.size(); ++k)
                also.append(piece.idAt(k));
        }
        return result;
    }
    const auto gone = std::remove_if(pieces.list.begin(), pieces.list.end(), isGone);
    if (gone != pieces.list.end()) {
        pieces.list.erase(gone, pieces.list.end());
        pieces.pieceOf.clear();
        pieces.starts.clear();
        pieces.serialsInOrder.clear();
        pieces.covered = 0;
        pieces.names.clear();
    }
    return nullptr;
}

// The entries of the pieces a publish lets go, by record id: a new piece takes the text of a
// record that writes the same text as before from the file it stood in, rather than encoding it
// again, so a change of one record in a piece encodes that record alone. A file that is gone or
// does not hold entries where its piece says is not read from; its records are encoded.
template <typename Metadata>
class DroppedEntries {
public:
    // `dropped`: the pieces the publish lets go, whose files stand until the new manifest does.
    DroppedEntries(const VaultCLIMetadataSnapshotStore& store, const std::vector<const Piece<Metadata>*>& dropped)
        : m_store(store)
    {
        qsizetype entries = 0;
        for (const Piece<Metadata>* piece : dropped)
            entries += piece->size();
        m_at.reserve(entries);
        for (const Piece<Metadata>* piece : dropped) {
            if (piece->ends.size() != piece->size())
                continue;
            for (qsizetype k = 0; k < piece->size(); ++k)
                m_at.insert(piece->idAt(k), {piece, k});
        }
    }

    // The entry `record` had, when it writes the same text; empty otherwise. `stamp` gives the
    // record's stamp.
    template <typename StampOfRecord>
    QByteArrayView entry(const Metadata& record, StampOfRecord&& stamp)
    {
        const auto found = m_at.constFind(record.id);
        if (found == m_at.constEnd())
            return {};
        const Piece<Metadata>& piece = *found->piece;
        const qsizetype k = found->index;
        if (!piece.writesSameEntry(k, record, stamp))
            return {};
        const QByteArray* text = bytesOf(piece);
        if (!text)
            return {};
        const qsizetype start = k == 0 ? 1 : qsizetype(piece.ends[k - 1]) + 1;
        return QByteArrayView(*text).sliced(start, qsizetype(piece.ends[k]) - start);
    }

private:
    struct Place {
        const Piece<Metadata>* piece;
        qsizetype index;
    };

    // The piece's file as it was written: an array whose entries end where the piece says.
    const QByteArray* bytesOf(const Piece<Metadata>& piece)
    {
        auto found = m_bytes.find(piece.serial);
        if (found == m_bytes.end()) {
            std::optional<QByteArray> bytes;
            try {
                if (const std::optional<QString> path = m_store.piecePath(textOf(piece.name)))
                    bytes = files::readOwnedFile(*path, VaultCLIMetadataSnapshotStore::kMaxFileSize, false);
            } catch (const FileError&) {
                bytes.reset();
            }
            if (bytes && !holdsEntriesOf(*bytes, piece))
                bytes.reset();
            found = m_bytes.insert(piece.serial, std::move(bytes));
        }
        return found->has_value() ? &**found : nullptr;
    }

    static bool holdsEntriesOf(const QByteArray& bytes, const Piece<Metadata>& piece)
    {
        if (piece.ends.isEmpty() || bytes.size() != qsizetype(piece.ends.back()) + 1 || !bytes.startsWith('['))
            return false;
        qsizetype start = 1;
        for (qsizetype k = 0; k < piece.ends.size(); ++k) {
            const qsizetype end = piece.ends[k];
            const char after = k + 1 < piece.ends.size() ? ',' : ']';
            if (end <= start || bytes[start] != '{' || bytes[end - 1] != '}' || bytes[end] != after)
                return false;
            start = end + 1;
        }
        return true;
    }

    const VaultCLIMetadataSnapshotStore& m_store;
    QHash<QUuid, Place> m_at;
    QHash<std::uint64_t, std::optional<QByteArray>> m_bytes;
};

// A piece's file, named by its bytes. A new one no reader looks at until a manifest names it:
// created exclusively and written whole, or removed; true then. A file of that name that holds
// those bytes already (another writer's, or ours cut again alike) is left as it stands, and one
// that holds anything else (cut short by a crash of the machine, or planted) is replaced whole for
// its readers; false then, and it is not this publish's to remove should the publish fail.
bool writePieceFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, files::kPrivateFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) {
        std::optional<QByteArray> standing;
        try {
            standing = files::readOwnedFile(path, VaultCLIMetadataSnapshotStore::kMaxFileSize, false);
        } catch (const FileError&) {
            // Not a file of ours to read: replaced below.
        }
        if (standing != bytes)
            files::replaceFileForReaders(path, bytes, files::kPrivateFileMode, {}, false);
        return false;
    }
    if (fd < 0)
        throw FileError(FileErrorCode::openFailed, path, errno);
    const char* cursor = bytes.constData();
    qsizetype left = bytes.size();
    int error = 0;
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        cursor += written;
        left -= written;
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0) {
        ::unlink(native.constData());
        throw FileError(FileErrorCode::writeFailed, path, error);
    }
    return true;
}

} // namespace

struct VaultCLIMetadataSnapshotStore::Published {
    std::uint64_t serial = 0;
    // The file as it stood once replaced; none when that could not be looked at.
    std::optional<files::FileIdentity> identity;
    Pieces<PasswordMetadata> passwords;
    Pieces<APIKeyMetadata> apiKeys;
    Pieces<CertificateMetadata> certificates;
    Pieces<SecureNoteMetadata> notes;
    Pieces<SSHKeyMetadata> sshKeys;

    template <typename F>
    void eachKind(F&& f) const
    {
        f(passwords);
        f(apiKeys);
        f(certificates);
        f(notes);
        f(sshKeys);
    }

    QSet<QString> names() const
    {
        QSet<QString> all;
        eachKind([&](const auto& pieces) {
            for (const auto& piece : pieces)
                all.insert(textOf(piece.name));
        });
        return all;
    }
};

std::shared_ptr<VaultCLIMetadataSnapshotStore> VaultCLIMetadataSnapshotStore::shared()
{
    static const std::shared_ptr<VaultCLIMetadataSnapshotStore> store =
        std::make_shared<VaultCLIMetadataSnapshotStore>(Paths::fromSystemEnvironment());
    return store;
}

VaultCLIMetadataSnapshotStore::VaultCLIMetadataSnapshotStore(const Paths& paths)
    : VaultCLIMetadataSnapshotStore(paths, Options{})
{}

VaultCLIMetadataSnapshotStore::VaultCLIMetadataSnapshotStore(const Paths& paths, Options options)
    : m_dataDirectory(paths.dataDir()),
      m_options(options),
      m_directoryPath(Paths::join(m_dataDirectory, QString::fromLatin1(kDirectoryName))),
      m_filePath(Paths::join(m_directoryPath, QString::fromLatin1(kFileName)))
{}

VaultCLIMetadataSnapshotStore::~VaultCLIMetadataSnapshotStore()
{
    const std::lock_guard guard(m_mutex);
    finishLocked();
}

QString VaultCLIMetadataSnapshotStore::directoryPath() const
{
    return m_directoryPath;
}

QString VaultCLIMetadataSnapshotStore::filePath() const
{
    return m_filePath;
}

std::optional<QString> VaultCLIMetadataSnapshotStore::piecePath(const QString& name) const
{
    // A manifest is outside input to its reader: only our own pattern of names is ever opened.
    if (!isPieceName(name))
        return std::nullopt;
    return Paths::join(directoryPath(), QString::fromLatin1(kPiecePrefix) + name + QString::fromLatin1(kPieceSuffix));
}

namespace {

// The directory is narrowed to its owner alone, as a look finds it or by a change of its mode.
bool narrowed(const QByteArray& native)
{
    struct stat info {};
    if (::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        (info.st_mode & 07777) == files::kPrivateDirectoryMode)
        return true;
    return ::chmod(native.constData(), files::kPrivateDirectoryMode) == 0;
}

} // namespace

void VaultCLIMetadataSnapshotStore::prepareDirectory()
{
    const QString directory = directoryPath();
    const QByteArray native = QFile::encodeName(directory);
    // An existing directory may have been widened: every write narrows it again, and still counts
    // when it cannot. Only a directory this store has not seen (or that failed it) is looked for.
    // One already narrow is only looked at: a change of mode would dirty its inode on every write.
    if (m_directoryReady && narrowed(native))
        return;
    if (!QFileInfo(directory).isDir())
        files::ensurePrivateDirectory(directory);
    ::chmod(native.constData(), files::kPrivateDirectoryMode);
    m_directoryReady = true;
}

files::KeptFileLock::Held VaultCLIMetadataSnapshotStore::takeLock()
{
    // Writers in several processes take turns, so each replacement is whole and in order.
    if (!m_lock)
        m_lock = std::make_unique<files::KeptFileLock>(files::lockPathFor(filePath()));
    return m_lock->acquire();
}

// A replacement under way: the moment the work on the store's thread has ended (the file
// replaced and the pieces it dropped removed); the moment the new file stands (or what failed
// before); what failed after it; what stands once it succeeded; whether a caller already waited
// for it to stand.
struct VaultCLIMetadataSnapshotStore::Pending {
    std::promise<void> finishing;
    std::future<void> finished = finishing.get_future();
    std::promise<void> standing;
    std::future<void> stands = standing.get_future();
    std::exception_ptr lateFailure;
    std::unique_ptr<Published> next;
    bool waited = false;
};

void VaultCLIMetadataSnapshotStore::save(const VaultCLIMetadataSnapshot& snapshot)
{
    const std::lock_guard guard(m_mutex);
    finishLocked();
    begin(bytesAlone(snapshot.encode()), {});
    if (std::exception_ptr failure = finishLocked())
        std::rethrow_exception(failure);
}

void VaultCLIMetadataSnapshotStore::publish(const QDateTime& savedAt, const QList<PasswordMetadata>& passwords,
                                            const QList<APIKeyMetadata>& apiKeys,
                                            const QList<CertificateMetadata>& certificates,
                                            const QList<SecureNoteMetadata>& notes,
                                            const QList<SSHKeyMetadata>& sshKeys, const VaultFolderDictionary& folders)
{
    beginPublish(savedAt, passwords, apiKeys, certificates, notes, sshKeys, folders);
    const std::lock_guard guard(m_mutex);
    if (std::exception_ptr failure = finishLocked())
        std::rethrow_exception(failure);
}

void VaultCLIMetadataSnapshotStore::beginPublish(
    const QDateTime& savedAt, const QList<PasswordMetadata>& passwords, const QList<APIKeyMetadata>& apiKeys,
    const QList<CertificateMetadata>& certificates, const QList<SecureNoteMetadata>& notes,
    const QList<SSHKeyMetadata>& sshKeys, const VaultFolderDictionary& folders, const VaultSnapshotChanges* changes)
{
    const std::lock_guard guard(m_mutex);
    finishLocked();
    const std::uint64_t serial = ++m_publishes;
    const qsizetype total = passwords.size() + apiKeys.size() + certificates.size() + notes.size() + sshKeys.size();
    if (total < m_options.piecesFrom) {
        // Encoded on the store's thread as well, from copies of the lists (each shared, not
        // copied record by record); the copies go once encoded, before the new file stands, so
        // the caller's next change of a list still changes it in place.
        auto encode = [=](const PieceWriter&) {
            return Prepared{VaultCLIMetadataSnapshot::fromMetadata(savedAt, passwords, apiKeys, certificates, notes,
                                                                   sshKeys, folders)
                                .encode(),
                            {},
                            std::nullopt};
        };
        begin(std::move(encode), {});
        return;
    }
    const QString file = filePath();
    prepareDirectory();

    files::KeptFileLock::Held lock = takeLock();
    // The file we put there, unchanged, names every piece we wrote. What another process wrote
    // since names those of ours it kept (a name tells what its file holds), and the rest of ours
    // are gone with their files. A file we cannot read as a manifest leaves nothing of ours.
    std::unique_ptr<Published> previous = std::move(m_published);
    bool ours = false;
    if (previous && previous->identity) {
        try {
            ours = files::identityOf(file) == previous->identity;
        } catch (const FileError&) {
            // Whatever stands there is replaced below.
        }
    }
    std::optional<QSet<QByteArray>> standing;
    if (previous && !ours)
        standing = standingPieceNames();
    if (!ours && !standing)
        previous = std::make_unique<Published>();

    // The pieces the file names that the new manifest does not go once it stands (readers that
    // still hold the previous manifest read the file again when a piece is gone): after our own
    // publish those the cut lets go, after another writer's every piece its manifest names. With
    // neither known, every piece in the directory the new manifest does not name.
    std::optional<QSet<QByteArray>> dropped;
    if (ours)
        dropped.emplace();

    // A hint counts only from the publish whose pieces still stand as this store wrote them.
    const bool hinted = (ours || standing) && changes && changes->since == previous->serial;
    auto next = std::make_unique<Published>();
    next->serial = serial;
    // Per kind, the pieces of before it lets go: their files stand until the new manifest does,
    // so the new pieces take the texts of unchanged records from them.
    struct LetGo {
        std::vector<const Piece<PasswordMetadata>*> passwords;
        std::vector<const Piece<APIKeyMetadata>*> apiKeys;
        std::vector<const Piece<CertificateMetadata>*> certificates;
        std::vector<const Piece<SecureNoteMetadata>*> notes;
        std::vector<const Piece<SSHKeyMetadata>*> sshKeys;
    } letGo;
    const auto cutKind = [&](const auto& records, auto& pieces, auto& into, auto& gone, VaultItemType kind) {
        const QList<QUuid>* named = nullptr;
        if (hinted)
            if (const auto found = changes->ids.constFind(kind); found != changes->ids.constEnd())
                named = &*found;
        // Of ours, those another writer let go are cut again: with a hint, their records are
        // named as changed, so their neighbours still stand as they stood; without, they are
        // simply not there to keep.
        QList<QUuid> alsoGone;
        if (standing)
            named = forgetGonePieces(pieces, *standing, named, alsoGone);
        auto [cutPieces, letGoAt] = cut(records, std::move(pieces), m_options.pieceRecords, named);
        into = std::move(cutPieces);
        for (const std::size_t at : letGoAt) {
            const auto& piece = pieces.list[at];
            gone.push_back(&piece);
            if (ours)
                dropped->insert(QByteArray(piece.name.data(), qsizetype(piece.name.size())));
        }
    };
    cutKind(passwords, previous->passwords, next->passwords, letGo.passwords, VaultItemType::password);
    cutKind(apiKeys, previous->apiKeys, next->apiKeys, letGo.apiKeys, VaultItemType::apiKey);
    cutKind(certificates, previous->certificates, next->certificates, letGo.certificates, VaultItemType::certificate);
    cutKind(notes, previous->notes, next->notes, letGo.notes, VaultItemType::secureNote);
    cutKind(sshKeys, previous->sshKeys, next->sshKeys, letGo.sshKeys, VaultItemType::sshKey);
    if (standing)
        dropped = std::move(*standing);

    // `before` keeps the pieces `letGo` points at until the new ones are encoded, and goes once
    // the new manifest stands: letting go of every piece of a large vault takes a while, which
    // the change need not wait for.
    // Each piece is encoded, named by its bytes and written on the store's thread, beside the
    // commit this publish follows, and its bytes let go before the next, so a whole vault's
    // pieces are never held at once; the manifest follows, once every name is known.
    auto prepare = [this, before = std::shared_ptr<const Published>(std::move(previous)), letGo, next = next.get(),
                    savedAt, folders, dropped = std::move(dropped)](const PieceWriter& writePiece) mutable {
        Prepared prepared;
        const auto encodeKind = [&](auto& pieces, const auto& gone) {
            DroppedEntries entriesOf(*this, gone);
            for (const std::size_t at : pieces.freshAt) {
                auto& piece = pieces.list[at];
                // A record's stamp, a hash of all of it, is taken once: to find its entry in the
                // file it stood in, then for the mark the written piece keeps.
                std::vector<std::optional<RecordStamp>> stamps(std::size_t(piece.records.size()));
                const auto stampAt = [&](qsizetype i) {
                    std::optional<RecordStamp>& stamp = stamps[std::size_t(i)];
                    if (!stamp)
                        stamp = stampOf(piece.records[i]);
                    return *stamp;
                };
                const VaultCLIMetadataSnapshot::PieceEntries entries{
                    [&](qsizetype i) { return entriesOf.entry(piece.records[i], [&] { return stampAt(i); }); },
                    &piece.ends};
                const QByteArray bytes = VaultCLIMetadataSnapshot::encodePiece(piece.records, entries);
                piece.name = nameOfPiece(bytes);
                constexpr qsizetype nameLength = VaultCLIMetadataSnapshot::kPieceNameLength;
                std::copy_n(piece.name.data(), nameLength, pieces.names.data() + qsizetype(at) * nameLength);
                writePiece(textOf(piece.name), bytes);
                piece.written(stampAt);
            }
        };
        encodeKind(next->passwords, letGo.passwords);
        encodeKind(next->apiKeys, letGo.apiKeys);
        encodeKind(next->certificates, letGo.certificates);
        encodeKind(next->notes, letGo.notes);
        encodeKind(next->sshKeys, letGo.sshKeys);
        const VaultCLIMetadataSnapshot::PieceNameRuns names{next->passwords.names, next->apiKeys.names,
                                                            next->certificates.names, next->notes.names,
                                                            next->sshKeys.names};
        prepared.manifest = VaultCLIMetadataSnapshot::encodeManifest(savedAt, names, folders);
        // A piece cut again alike keeps its file, though the piece it was is let go.
        if (dropped) {
            next->eachKind([&](const auto& pieces) {
                constexpr qsizetype nameLength = VaultCLIMetadataSnapshot::kPieceNameLength;
                for (qsizetype at = 0; !dropped->isEmpty() && at < pieces.names.size(); at += nameLength)
                    dropped->remove(QByteArray::fromRawData(pieces.names.constData() + at, nameLength));
            });
            prepared.dropped.emplace();
            for (const QByteArray& name : std::as_const(*dropped))
                prepared.dropped->insert(QString::fromLatin1(name));
        }
        prepared.retired = std::move(before);
        return prepared;
    };
    begin(std::move(prepare), std::move(lock), std::move(next));
}

void VaultCLIMetadataSnapshotStore::begin(Preparation prepare, files::KeptFileLock::Held lock,
                                          std::unique_ptr<Published> next)
{
    const QString file = filePath();
    if (!lock.holds()) {
        prepareDirectory();
        lock = takeLock();
    }
    // Abandoned temporary files (of writers killed before their rename) are swept at the store's
    // first replacement and then now and then, not before every one: each sweep reads the
    // directory, which holds every piece.
    constexpr std::chrono::minutes kSweepEvery{10};
    const auto now = std::chrono::steady_clock::now();
    const bool sweep = !m_lastSweep || now - *m_lastSweep >= kSweepEvery;
    if (sweep)
        m_lastSweep = now;
    m_pending = std::make_unique<Pending>();
    m_pending->next = std::move(next);
    Pending* pending = m_pending.get();
    // The snapshot is derived from the keychain and published again by every load of the vault,
    // so it is replaced for readers only, never synced: a reader sees the old manifest or the new
    // one, and a writer killed at any moment leaves one of them with every piece it names. After a
    // crash of the machine a piece may come back empty or cut; readers then fail the load and treat
    // the snapshot as absent until the next publish, which, in a new process, cuts every piece
    // afresh and replaces each file that does not hold what its name says. The new
    // pieces are written before the manifest that names them, and the pieces no manifest names go
    // once the new one stands; the lock is held until the end.
    auto body = [this, pending, file, sweep, prepare = std::move(prepare), lock = std::move(lock)]() mutable {
        bool standing = false;
        std::vector<QByteArray> created;
        try {
            const Prepared prepared = prepare([&](const QString& name, const QByteArray& bytes) {
                const QString path = *piecePath(name);
                if (writePieceFile(path, bytes))
                    created.push_back(QFile::encodeName(path));
            });
            prepare = {};
            // Only a scan of the directory needs every name the new manifest keeps; taken before
            // the manifest stands, since from then on the caller may take `next` as its own.
            QSet<QString> keep;
            if (!prepared.dropped && pending->next)
                keep = pending->next->names();
            files::replaceFileForReaders(
                file, prepared.manifest, files::kPrivateFileMode,
                [&] {
                    ::chmod(QFile::encodeName(file).constData(), files::kPrivateFileMode);
                    if (pending->next) {
                        try {
                            pending->next->identity = files::identityOf(file);
                        } catch (const FileError&) {
                            // Unknown: the next publish takes the file for another writer's.
                        }
                    }
                    standing = true;
                    pending->standing.set_value();
                },
                sweep);
            if (prepared.dropped)
                removePieces(*prepared.dropped);
            else
                removePiecesBut(keep);
        } catch (...) {
            if (standing) {
                pending->lateFailure = std::current_exception();
            } else {
                for (const QByteArray& path : created)
                    ::unlink(path.constData());
                pending->standing.set_exception(std::current_exception());
            }
        }
        lock.release();
        pending->finishing.set_value();
    };
    // Shared, so a job the worker cannot take leaves the work whole for this thread.
    const auto replace = std::make_shared<decltype(body)>(std::move(body));
    if (!m_worker.post([replace] { (*replace)(); }))
        (*replace)();
}

std::optional<std::uint64_t> VaultCLIMetadataSnapshotStore::lastPublished()
{
    const std::lock_guard guard(m_mutex);
    if (m_pending && !m_pending->waited)
        return std::nullopt;
    if (!m_published)
        return std::nullopt;
    return m_published->serial;
}

void VaultCLIMetadataSnapshotStore::finishPublishing()
{
    const std::lock_guard guard(m_mutex);
    if (!m_pending || m_pending->waited)
        return;
    try {
        m_pending->stands.get();
    } catch (...) {
        finishLocked();
        throw;
    }
    m_pending->waited = true;
    m_published = std::move(m_pending->next);
}

// A replacement nobody waited for is waited for by the next call. One that failed, before or
// after the new file stood, leaves nothing known of what stands: the next publish writes every
// piece afresh and sweeps every piece its manifest does not name.
std::exception_ptr VaultCLIMetadataSnapshotStore::finishLocked()
{
    if (!m_pending)
        return nullptr;
    const std::unique_ptr<Pending> pending = std::move(m_pending);
    pending->finished.wait();
    std::exception_ptr failure;
    if (!pending->waited) {
        try {
            pending->stands.get();
            m_published = std::move(pending->next);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (pending->lateFailure && !failure)
        failure = pending->lateFailure;
    if (failure) {
        m_published.reset();
        m_directoryReady = false;
    }
    return failure;
}

void VaultCLIMetadataSnapshotStore::removePieces(const QSet<QString>& names) const
{
    for (const QString& name : names)
        if (const std::optional<QString> path = piecePath(name))
            ::unlink(QFile::encodeName(*path).constData());
}

// Every piece in the directory that `keep` does not name (those of other writers and of killed
// ones, too).
void VaultCLIMetadataSnapshotStore::removePiecesBut(const QSet<QString>& keep) const
{
    const QString prefix = QString::fromLatin1(kPiecePrefix), suffix = QString::fromLatin1(kPieceSuffix);
    const QStringList entries =
        QDir(directoryPath())
            .entryList({prefix + QStringLiteral("*") + suffix}, QDir::Files | QDir::Hidden | QDir::System);
    QSet<QString> gone;
    for (const QString& entry : entries) {
        QString name = entry.mid(prefix.size(), entry.size() - prefix.size() - suffix.size());
        if (!keep.contains(name))
            gone.insert(std::move(name));
    }
    removePieces(gone);
}

std::optional<QSet<QByteArray>> VaultCLIMetadataSnapshotStore::standingPieceNames() const
{
    // Read without a parse of the whole manifest: a large vault's lists thousands of names, and
    // another writer's publish comes before most changes. Every writer of pieces named as ours
    // writes this form; a manifest in any other names none of our pieces.
    std::optional<QByteArray> bytes;
    try {
        bytes = loadBytes();
    } catch (const FileError&) {
        return std::nullopt; // unreadable: nothing of ours is known to stand
    }
    const std::optional<VaultCLIMetadataSnapshot::PieceNameRuns> runs =
        bytes ? VaultCLIMetadataSnapshot::pieceNameRuns(*bytes) : std::nullopt;
    if (!runs)
        return std::nullopt;
    constexpr qsizetype nameLength = VaultCLIMetadataSnapshot::kPieceNameLength;
    QSet<QByteArray> all;
    all.reserve((runs->passwords.size() + runs->apiKeys.size() + runs->certificates.size() + runs->notes.size() +
                 runs->sshKeys.size()) /
                nameLength);
    for (const QByteArray* run : {&runs->passwords, &runs->apiKeys, &runs->certificates, &runs->notes, &runs->sshKeys})
        for (qsizetype at = 0; at < run->size(); at += nameLength)
            all.insert(run->sliced(at, nameLength));
    return all;
}

std::optional<QByteArray> VaultCLIMetadataSnapshotStore::loadBytes() const
{
    return files::readOwnedFile(filePath(), kMaxFileSize, false);
}

VaultCLIMetadataSnapshotStore::Loaded VaultCLIMetadataSnapshotStore::decode(QByteArray bytes) const
{
    // A piece goes only once a newer manifest stands in the file, so a few rounds always meet a
    // manifest whose pieces are all there, unless writers follow each other without a pause.
    constexpr int kRounds = 4;
    for (int round = 1;; ++round) {
        const QJsonObject object = json::parseObject(bytes);
        if (!VaultCLIMetadataSnapshot::isManifest(object))
            return Loaded{std::move(bytes), VaultCLIMetadataSnapshot::fromJson(object)};
        bool missing = false;
        try {
            VaultCLIMetadataSnapshot snapshot =
                VaultCLIMetadataSnapshot::fromManifest(object, [&](const QString& name) -> QByteArray {
                    const std::optional<QString> path = piecePath(name);
                    if (!path)
                        throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, QStringLiteral("pieces"));
                    std::optional<QByteArray> piece = files::readOwnedFile(*path, kMaxFileSize, false);
                    if (!piece) {
                        missing = true;
                        throw FileError(FileErrorCode::readFailed, *path, ENOENT);
                    }
                    return *std::move(piece);
                });
            return Loaded{std::move(bytes), std::move(snapshot)};
        } catch (const FileError&) {
            if (!missing || round == kRounds)
                throw;
        }
        std::optional<QByteArray> again = loadBytes();
        if (!again)
            throw FileError(FileErrorCode::readFailed, filePath(), ENOENT);
        if (*again == bytes)
            throw FileError(FileErrorCode::readFailed, filePath(), ENOENT);
        bytes = *std::move(again);
    }
}

std::optional<VaultCLIMetadataSnapshot> VaultCLIMetadataSnapshotStore::load() const
{
    std::optional<QByteArray> bytes = loadBytes();
    if (!bytes)
        return std::nullopt;
    return decode(*std::move(bytes)).snapshot;
}

} // namespace kestrow
