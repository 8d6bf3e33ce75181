#pragma once

#include "bridge/BridgeListReader.h"
#include "core/ItemReferenceKind.h"
#include "cli/CliListedItem.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

// One item as `kestrow list` shows it, its texts in UTF-8.
struct CliListRow {
    ItemReferenceKind kind = ItemReferenceKind::password;
    QByteArrayView id; // UUID text in either case, shown in upper case
    QByteArrayView name;
    QByteArrayView detail;
    std::optional<QByteArrayView> folderPath; // normalised
    bool isCliEnabled = false;
    bool fromOtherMachine = false;
    // What CliListRows found of the texts when it kept the row: whether name, detail and folder
    // are all printable ASCII, and whether none holds a quote or a backslash besides. Such texts
    // go out as they are; a row not kept by CliListRows says neither.
    bool printable = false;
    bool plainInJson = false;

    // Whether the item lies in `folder` (normalised, UTF-8) or below it.
    bool isInFolderTree(QByteArrayView folder) const;
};

// The rows of a list, each kind's in the reply's order; they are shown in kind order.
// Each row is kept compact, its texts side by side in blocks of the rows' own, so a list of tens
// of thousands of items takes a few dozen bytes an item beyond its texts, and no reply it was
// read from needs to outlive it. The table's column widths are measured as each row is kept,
// while its texts are at hand, so the table is written in one pass over the rows.
class CliListRows final {
public:
    // What a row keeps of its texts: all of them, or those the table shows, without the id (a
    // third of a large list's memory, which is fresh memory for a run of the tool, every page of
    // it a fault).
    enum class Keeps { everything, tableColumns };
    explicit CliListRows(Keeps keeps = Keeps::everything) : m_keeps(keeps) {}

    std::size_t size() const { return m_size; }
    // Keeps a copy of `row` and its texts.
    void add(const CliListRow& row);
    // Calls `each` with every row in the order they are shown.
    template <typename Each>
    void forEachShown(Each&& each) const
    {
        for (const std::deque<Stored>& kind : m_rows)
            for (const Stored& stored : kind)
                each(rowOf(stored));
    }
    // The widest of the table's cells (KIND, NAME, FOLDER, DETAIL) in the rows kept, as shown
    // on the terminal: in bytes for printable ASCII, in UTF-16 units for an escaped text.
    const std::array<qsizetype, 4>& cellWidths() const { return m_cellWidths; }

private:
    struct Stored {
        const char* texts; // id, name, detail and folder, one after the other
        std::uint32_t idSize, nameSize, detailSize, folderSize;
        ItemReferenceKind kind;
        bool hasFolder, isCliEnabled, fromOtherMachine, printable, plainInJson;
    };
    static CliListRow rowOf(const Stored& stored);
    char* room(qsizetype size);

    Keeps m_keeps;
    // Per kind, in kind order; each grows without moving, so never held twice.
    std::array<std::deque<Stored>, kAllItemReferenceKinds.size()> m_rows;
    std::size_t m_size = 0;
    std::array<qsizetype, 4> m_cellWidths{};
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr; // the room at the end of the last block
    qsizetype m_freeSize = 0;
};

// The list's two outputs, written straight from a list reply's bytes: the same bytes as
// CliListedItem's texts give through the terminal's escaping and Qt's JSON writer, at a
// fraction of the cost, since most texts (printable ASCII) need neither and go out as they are.
namespace CliListOutput {

// Reads a list reply in one pass (BridgeListReader) into the rows that `keep` keeps: each
// summary as CliListedItem::fromPayload makes it (a note's title or an account's issuer, its
// label when the issuer is blank, as the name; the folder normalised; other machines' items
// marked). False when the reply is to be decoded the usual way. The rows keep copies of their
// texts.
bool read(QByteArrayView reply, const CliMachineIdentity& machine, const std::function<bool(const CliListRow&)>& keep,
          BridgeListReply& envelope, CliListRows& rows);

// The same for a reply read from `source` while it arrives (BridgeListReader's read of a
// source), so nothing of the reply outlives its summary. `whole` is as that read leaves it.
BridgeListReader::Outcome read(const BridgeListReader::Source& source, const CliMachineIdentity& machine,
                               const std::function<bool(const CliListRow&)>& keep, BridgeListReply& envelope,
                               CliListRows& rows, QByteArray& whole);

// Where the output goes, in pieces of a bounded size, so a large list is never held whole twice.
using Sink = std::function<void(const QByteArray& bytes)>;

// The table: KIND, NAME, FOLDER ("-" for none) and DETAIL, each column as wide as its widest
// cell up to 48, two spaces apart, a row's trailing blanks dropped; texts escaped for the terminal.
void table(const CliListRows& rows, const Sink& out);
QByteArray table(const CliListRows& rows);

// One compact JSON array of {cliEnabled, detail, folder, id, kind, name, username}, and a
// newline: the same keys for every kind, null where a kind has none (a folder, a user name).
// The rows must keep everything.
void json(const CliListRows& rows, const Sink& out);
QByteArray json(const CliListRows& rows);

// The same table or JSON of items decoded the usual way (CliListedItem::fromPayload), for a
// reply the one-pass reading leaves to that decoding: built with Qt's JSON writer and in UTF-16.
QByteArray ofItems(const QList<CliListedItem>& items, bool asJson);

} // namespace CliListOutput
} // namespace kestrow
