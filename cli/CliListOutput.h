#pragma once

#include "bridge/BridgeListReader.h"
#include "cli/CliItemKind.h"
#include "cli/CliListedItem.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

// One item as `kestrow list` shows it, its texts in UTF-8.
struct CliListRow {
    CliItemKind kind = CliItemKind::password;
    QByteArrayView id; // UUID text in either case, shown in upper case
    QByteArrayView name;
    QByteArrayView detail;
    std::optional<QByteArrayView> folderPath; // normalised
    bool isCliEnabled = false;
    bool fromOtherMachine = false;

    // Whether the item lies in `folder` (normalised, UTF-8) or below it.
    bool isInFolderTree(QByteArrayView folder) const;
};

// The rows of a list in the reply's order; they are shown in kind order, each kind's in this order.
struct CliListRows {
    std::vector<CliListRow> rows;
    // Texts made anew (a folder that needed normalising); the rows' views of them point here.
    std::vector<QByteArray> storage;
    // Copies of texts of a reply that is not kept, packed in blocks that never move.
    std::vector<std::unique_ptr<char[]>> copies;
    char* copiesAt = nullptr; // the room at the end of the last block
    qsizetype copiesLeft = 0;

    // Room for `size` bytes of copies that lasts as long as the rows.
    char* copyRoom(qsizetype size);

    std::size_t size() const { return rows.size(); }
    // Calls `each` with every row in the order they are shown.
    template <typename Each>
    void forEachShown(Each&& each) const
    {
        for (const CliItemKind kind : kAllCliItemKinds)
            for (const CliListRow& row : rows)
                if (row.kind == kind)
                    each(row);
    }
};

// The list's two outputs, written straight from a list reply's bytes: the same bytes as
// CliListedItem's texts give through the terminal's escaping and Qt's JSON writer, at a
// fraction of the cost, since most texts (printable ASCII) need neither and go out as they are.
namespace CliListOutput {

// Reads a list reply in one pass (BridgeListReader) into the rows that `keep` keeps: each
// summary as CliListedItem::fromPayload makes it (a note's title or an account's issuer, its
// label when the issuer is blank, as the name; the folder normalised; other machines' items
// marked). False when the reply is to be decoded the usual way. The rows point into `reply` and
// `envelope`, which must outlive them.
bool read(QByteArrayView reply, const CliMachineIdentity& machine, const std::function<bool(const CliListRow&)>& keep,
          BridgeListReply& envelope, CliListRows& rows);

// The same for a reply read from `source` while it arrives (BridgeListReader's read of a
// source): the rows keep copies of their texts, so nothing of the reply outlives its summary.
// `whole` is as that read leaves it.
BridgeListReader::Outcome read(const BridgeListReader::Source& source, const CliMachineIdentity& machine,
                               const std::function<bool(const CliListRow&)>& keep, BridgeListReply& envelope,
                               CliListRows& rows, QByteArray& whole);

// Where the output goes, in pieces of a bounded size, so a large list is never held whole twice.
using Sink = std::function<void(const QByteArray& bytes)>;

// The table: KIND, NAME, FOLDER ("-" for none) and DETAIL, each column as wide as its widest
// cell up to 48, two spaces apart, a row's trailing blanks dropped; texts escaped for the terminal.
void table(const CliListRows& rows, const Sink& out);
QByteArray table(const CliListRows& rows);

// One compact JSON array of {cliEnabled, folder (when there is one), id, kind, name}, and a newline.
void json(const CliListRows& rows, const Sink& out);
QByteArray json(const CliListRows& rows);

} // namespace CliListOutput
} // namespace kestrow
