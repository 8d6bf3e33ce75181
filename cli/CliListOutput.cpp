#include "cli/CliListOutput.h"

#include "cli/CliItemKind.h"
#include "cli/ShellText.h"
#include "core/Text.h"
#include "workspace/WorkspaceEnvironmentResolver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrow {

namespace {

constexpr qsizetype kMaxColumnWidth = 48;
// What the table's FOLDER column shows for an item in none.
constexpr QByteArrayView kNoFolder("-");

bool isPrintableAscii(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The name an account is listed by: its issuer, or its label when the issuer is blank.
QByteArrayView accountName(QByteArrayView issuer, QByteArrayView label)
{
    if (!issuer.isEmpty() && issuer.front() > ' ' && issuer.front() < 0x7f)
        return issuer; // a visible first character: not blank
    return text::isBlank(QString::fromUtf8(issuer)) ? label : issuer;
}

// A folder path as WorkspaceEnvironmentResolver::normalizeFolderPath makes it; one already in
// that form (printable ASCII, no empty or padded piece) is returned as it stands.
std::optional<QByteArrayView> normalizedFolder(std::optional<QByteArrayView> path, std::vector<QByteArray>& storage)
{
    if (!path)
        return std::nullopt;
    const QByteArrayView text = *path;
    // Each piece between slashes begins and ends with a visible character.
    bool normal = !text.isEmpty();
    char before = '/';
    for (const char c : text) {
        if (c < 0x20 || c >= 0x7f || (before == '/' && (c == '/' || c == ' ')) || (c == '/' && before == ' ')) {
            normal = false;
            break;
        }
        before = c;
    }
    if (normal && (before == '/' || before == ' '))
        normal = false;
    if (normal)
        return text;
    const auto normalized = WorkspaceEnvironmentResolver::normalizeFolderPath(QString::fromUtf8(text));
    if (!normalized)
        return std::nullopt;
    storage.push_back(normalized->toUtf8());
    return QByteArrayView(storage.back());
}

std::optional<QString> textOf(std::optional<QByteArrayView> text)
{
    return text ? std::optional(QString::fromUtf8(*text)) : std::nullopt;
}

// The kind's word, as ItemReferenceKinds::typeSegment gives it.
QByteArrayView nounOf(ItemReferenceKind kind)
{
    static const auto nouns = [] {
        std::array<QByteArray, kAllItemReferenceKinds.size()> words;
        for (const ItemReferenceKind each : kAllItemReferenceKinds)
            words[std::size_t(each)] = ItemReferenceKinds::typeSegment(each).toLatin1();
        return words;
    }();
    return nouns[std::size_t(kind)];
}

// A table cell: printable ASCII goes out as it is; anything else through the terminal escaping.
struct Cell {
    QByteArrayView bytes;
    bool plain = true;

    qsizetype width() const { return plain ? bytes.size() : shown().size(); }
    QString shown() const { return ShellText::displayText(QString::fromUtf8(bytes)); }
};

using Cells = std::array<Cell, 4>;

Cells cellsOf(const CliListRow& row)
{
    const QByteArrayView folder = row.folderPath.value_or(kNoFolder);
    Cells cells{Cell{nounOf(row.kind)}, Cell{row.name}, Cell{folder}, Cell{row.detail}};
    if (!row.printable)
        for (Cell& cell : cells)
            cell.plain = isPrintableAscii(cell.bytes);
    return cells;
}

// One row written into room made for it at once at the end of `out`, through a pointer, rather
// than appended a piece at a time; `out` is cut to what was written when the writer goes.
class RowWriter final {
public:
    RowWriter(QByteArray& out, qsizetype most) : m_out(out), m_start(out.size())
    {
        out.resize(m_start + most);
        m_first = m_to = out.data() + m_start;
    }
    ~RowWriter() { m_out.resize(m_start + (m_to - m_first)); }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    void put(char c) { *m_to++ = c; }
    void put(QByteArrayView bytes)
    {
        if (!bytes.isEmpty())
            std::memcpy(m_to, bytes.data(), std::size_t(bytes.size()));
        m_to += bytes.size();
    }
    void pad(qsizetype blanks)
    {
        std::memset(m_to, ' ', std::size_t(blanks));
        m_to += blanks;
    }
    // Takes back the blanks at the end of what was written.
    void dropBlanks()
    {
        while (m_to > m_first && m_to[-1] == ' ')
            --m_to;
    }

private:
    QByteArray& m_out;
    qsizetype m_start;
    char* m_first = nullptr;
    char* m_to = nullptr;
};

// Each column padded to its width and two spaces, the last as it is; a row ends without
// blanks. A row with an escaped cell is laid out in UTF-16 as the escaping measures it.
void appendRow(QByteArray& out, const Cells& cells, const std::array<qsizetype, 4>& widths)
{
    const bool plain = std::all_of(cells.begin(), cells.end(), [](const Cell& cell) { return cell.plain; });
    if (plain) {
        qsizetype most = cells[3].bytes.size() + 1;
        for (std::size_t column = 0; column < 3; ++column)
            most += std::max(widths[column], cells[column].bytes.size()) + 2;
        RowWriter row(out, most);
        for (std::size_t column = 0; column < 3; ++column) {
            const QByteArrayView bytes = cells[column].bytes;
            row.put(bytes);
            row.pad(std::max<qsizetype>(widths[column] - bytes.size(), 0) + 2);
        }
        row.put(cells[3].bytes);
        row.dropBlanks();
        row.put('\n');
        return;
    }
    QString line;
    for (std::size_t column = 0; column < 3; ++column) {
        const QString shown = cells[column].plain ? QString::fromLatin1(cells[column].bytes) : cells[column].shown();
        line += shown;
        line.resize(line.size() + std::max<qsizetype>(widths[column] - shown.size(), 0) + 2, u' ');
    }
    line += cells[3].plain ? QString::fromLatin1(cells[3].bytes) : cells[3].shown();
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    line.truncate(end);
    out.append(line.toUtf8()).append('\n');
}

// One JSON string as Qt's writer gives it: printable ASCII without a quote or backslash as it
// is, anything else written by Qt itself.
void appendJsonString(QByteArray& out, QByteArrayView text)
{
    if (isPrintableAscii(text) && !text.contains('"') && !text.contains('\\')) {
        out.append('"').append(text).append('"');
        return;
    }
    const QByteArray array = QJsonDocument(QJsonArray{QString::fromUtf8(text)}).toJson(QJsonDocument::Compact);
    out.append(QByteArrayView(array).sliced(1, array.size() - 2));
}


// A character of an id in upper case, as the usual decoding's QUuid text gives it.
char upperHex(char c)
{
    return c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c;
}

// One row of the JSON array: every row has the same keys, whatever its kind; what a kind lacks
// is null. `put` writes bytes as they are, `string` one text as a JSON string.
template <typename Put, typename String>
void writeJsonRow(const CliListRow& row, Put&& put, String&& string)
{
    put(row.isCliEnabled ? QByteArrayView("{\"cliEnabled\":true,\"detail\":") : "{\"cliEnabled\":false,\"detail\":");
    string(row.detail);
    put(",\"folder\":");
    if (row.folderPath)
        string(*row.folderPath);
    else
        put("null");
    put(",\"id\":\"");
    QVarLengthArray<char, 40> id(row.id.size());
    std::transform(row.id.begin(), row.id.end(), id.begin(), upperHex);
    put(QByteArrayView(id.data(), id.size()));
    put("\",\"kind\":\"");
    put(nounOf(row.kind));
    put("\",\"name\":");
    string(row.name);
    put(",\"username\":");
    if (CliItemKinds::hasUsername(row.kind))
        string(row.detail);
    else
        put("null");
    put("}");
}

void appendJsonRow(QByteArray& out, const CliListRow& row)
{
    if (!row.plainInJson) {
        writeJsonRow(
            row, [&out](QByteArrayView bytes) { out.append(bytes); },
            [&out](QByteArrayView text) { appendJsonString(out, text); });
        return;
    }
    // Texts that go out as they are (CliListRow::plainInJson): the row's room made at once and
    // written through a pointer. The keys, quotes, commas and literals of a row take fewer than
    // kFixedBytes.
    constexpr qsizetype kFixedBytes = 128;
    const QByteArrayView folder = row.folderPath.value_or(QByteArrayView());
    RowWriter to(out, kFixedBytes + 2 * row.detail.size() + folder.size() + row.id.size() + nounOf(row.kind).size() +
                          row.name.size());
    writeJsonRow(
        row, [&to](QByteArrayView bytes) { to.put(bytes); },
        [&to](QByteArrayView text) {
            to.put('"');
            to.put(text);
            to.put('"');
        });
}

} // namespace

bool CliListRow::isInFolderTree(QByteArrayView folder) const
{
    return folderPath &&
           (*folderPath == folder || (folderPath->startsWith(folder) && folderPath->size() > folder.size() &&
                                      folderPath->at(folder.size()) == '/'));
}

namespace {

// Output is handed over in pieces of about this size.
constexpr qsizetype kPieceBytes = 64 * 1024;

// Collects pieces up to kPieceBytes and hands each to the sink.
class PieceWriter {
public:
    explicit PieceWriter(const CliListOutput::Sink& sink) : m_sink(sink) { m_piece.reserve(kPieceBytes + 4096); }
    QByteArray& piece() { return m_piece; }
    // After each row: hands the piece over once it is full.
    void rowDone()
    {
        if (m_piece.size() >= kPieceBytes)
            flush();
    }
    void flush()
    {
        if (!m_piece.isEmpty())
            m_sink(m_piece);
        m_piece.resize(0); // its room stays for the next piece
    }

private:
    const CliListOutput::Sink& m_sink;
    QByteArray m_piece;
};

template <typename Write>
QByteArray collected(const CliListRows& rows, Write write)
{
    QByteArray all;
    write(rows, [&all](const QByteArray& bytes) { all.append(bytes); });
    return all;
}

// A summary as the list shows it: a note's title or an account's issuer (its label when the
// issuer is blank) as the name, the folder normalised, other machines' items marked.
CliListRow rowOf(BridgeListReply::Kind kind, const BridgeListedSummary& summary, const CliMachineIdentity& machine,
                 std::vector<QByteArray>& storage)
{
    static constexpr ItemReferenceKind kKinds[BridgeListReply::kindCount] = {
        ItemReferenceKind::otp,         ItemReferenceKind::password, ItemReferenceKind::apiKey,
        ItemReferenceKind::certificate, ItemReferenceKind::note,     ItemReferenceKind::ssh,
    };
    CliListRow row;
    row.kind = kKinds[kind];
    row.id = summary.id;
    row.detail = summary.detail;
    row.isCliEnabled = summary.isCliEnabled;
    if (kind == BridgeListReply::accounts) {
        row.name = accountName(summary.name, summary.detail);
    } else {
        row.name = summary.name;
        row.folderPath = normalizedFolder(summary.folderPath, storage);
        row.fromOtherMachine =
            summary.isScraped && summary.scrapeMachineId &&
            machine.isOtherMachine(true, textOf(summary.scrapeMachineName), textOf(summary.scrapeMachineId));
    }
    return row;
}

// Clears `printable` when `text` holds a byte that is not printable ASCII, and `noQuote` when it
// holds a quote or a backslash: sixteen bytes at a step where the processor compares that many
// at once, as the texts of a large list are most of its bytes.
void lookAt(QByteArrayView text, bool& printable, bool& noQuote)
{
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = at + text.size();
#if defined(__SSE2__)
    __m128i outside = _mm_setzero_si128(), quotes = _mm_setzero_si128();
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // As signed bytes, those from 0x80 are negative: below 0x20 as well.
        outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7f))));
        quotes = _mm_or_si128(quotes, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    }
    printable = printable && _mm_movemask_epi8(outside) == 0;
    noQuote = noQuote && _mm_movemask_epi8(quotes) == 0;
#endif
    unsigned outsideBytes = 0, quoteBytes = 0;
    for (; at < end; ++at) {
        outsideBytes |= unsigned(*at < 0x20 || *at >= 0x7f);
        quoteBytes |= unsigned(*at == '"' || *at == '\\');
    }
    printable = printable && outsideBytes == 0;
    noQuote = noQuote && quoteBytes == 0;
}

} // namespace

char* CliListRows::room(qsizetype size)
{
    constexpr qsizetype kBlockBytes = 64 * 1024;
    if (m_freeSize < size) {
        const qsizetype block = std::max(kBlockBytes, size);
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(std::size_t(block)));
        m_free = m_blocks.back().get();
        m_freeSize = block;
    }
    char* at = m_free;
    m_free += size;
    m_freeSize -= size;
    return at;
}

void CliListRows::add(const CliListRow& row)
{
    const QByteArrayView folder = row.folderPath.value_or(QByteArrayView());
    const QByteArrayView id = m_keeps == Keeps::everything ? row.id : QByteArrayView();
    Stored stored{nullptr,
                  std::uint32_t(id.size()),
                  std::uint32_t(row.name.size()),
                  std::uint32_t(row.detail.size()),
                  std::uint32_t(folder.size()),
                  row.kind,
                  row.folderPath.has_value(),
                  row.isCliEnabled,
                  row.fromOtherMachine,
                  false,
                  false};
    char* to = room(id.size() + row.name.size() + row.detail.size() + folder.size());
    stored.texts = to;
    for (const QByteArrayView text : {id, row.name, row.detail, folder}) {
        if (!text.isEmpty())
            std::memcpy(to, text.data(), std::size_t(text.size()));
        to += text.size();
    }
    // One look at each byte now spares the writers theirs: at name, detail and folder side by
    // side in their copy, in one run, as each alone is mostly shorter than a step of sixteen.
    bool printable = true, noQuote = true;
    lookAt(QByteArrayView(stored.texts + id.size(), to), printable, noQuote);
    stored.printable = printable;
    stored.plainInJson = printable && noQuote;
    // Measured now, while the texts are in cache: printable ASCII is as wide as its bytes.
    if (printable) {
        const qsizetype widths[] = {nounOf(row.kind).size(), row.name.size(),
                                    row.folderPath ? folder.size() : kNoFolder.size(), row.detail.size()};
        for (std::size_t column = 0; column < m_cellWidths.size(); ++column)
            m_cellWidths[column] = std::max(m_cellWidths[column], widths[column]);
    } else {
        const Cells cells = cellsOf(rowOf(stored));
        for (std::size_t column = 0; column < cells.size(); ++column)
            m_cellWidths[column] = std::max(m_cellWidths[column], cells[column].width());
    }
    m_rows[std::size_t(row.kind)].push_back(stored);
    ++m_size;
}

CliListRow CliListRows::rowOf(const Stored& stored)
{
    CliListRow row;
    row.kind = stored.kind;
    const char* at = stored.texts;
    const auto next = [&at](std::uint32_t size) {
        const QByteArrayView text(at, qsizetype(size));
        at += size;
        return text;
    };
    row.id = next(stored.idSize);
    row.name = next(stored.nameSize);
    row.detail = next(stored.detailSize);
    const QByteArrayView folder = next(stored.folderSize);
    if (stored.hasFolder)
        row.folderPath = folder;
    row.isCliEnabled = stored.isCliEnabled;
    row.fromOtherMachine = stored.fromOtherMachine;
    row.printable = stored.printable;
    row.plainInJson = stored.plainInJson;
    return row;
}

namespace CliListOutput {

namespace {

// The visitor of BridgeListReader that keeps the rows `keep` keeps.
BridgeListReader::Visitor keeping(const CliMachineIdentity& machine, const std::function<bool(const CliListRow&)>& keep,
                                  CliListRows& rows)
{
    return [&machine, &keep, &rows](BridgeListReply::Kind kind, const BridgeListedSummary& summary) {
        std::vector<QByteArray> normalized;
        const CliListRow row = rowOf(kind, summary, machine, normalized);
        if (keep(row))
            rows.add(row);
    };
}

} // namespace

bool read(QByteArrayView reply, const CliMachineIdentity& machine, const std::function<bool(const CliListRow&)>& keep,
          BridgeListReply& envelope, CliListRows& rows)
{
    return BridgeListReader::read(reply, envelope, keeping(machine, keep, rows));
}

BridgeListReader::Outcome read(const BridgeListReader::Source& source, const CliMachineIdentity& machine,
                               const std::function<bool(const CliListRow&)>& keep, BridgeListReply& envelope,
                               CliListRows& rows, QByteArray& whole)
{
    return BridgeListReader::read(source, envelope, keeping(machine, keep, rows), whole);
}

void table(const CliListRows& rows, const Sink& sink)
{
    const Cells header{Cell{"KIND"}, Cell{"NAME"}, Cell{"FOLDER"}, Cell{"DETAIL"}};
    std::array<qsizetype, 4> widths{};
    for (std::size_t column = 0; column < 4; ++column)
        widths[column] = std::min(std::max(header[column].width(), rows.cellWidths()[column]), kMaxColumnWidth);
    PieceWriter out(sink);
    appendRow(out.piece(), header, widths);
    rows.forEachShown([&](const CliListRow& row) {
        appendRow(out.piece(), cellsOf(row), widths);
        out.rowDone();
    });
    out.flush();
}

QByteArray table(const CliListRows& rows)
{
    return collected(rows, [](const CliListRows& all, const Sink& sink) { table(all, sink); });
}

void json(const CliListRows& rows, const Sink& sink)
{
    PieceWriter writer(sink);
    QByteArray& out = writer.piece();
    out.append('[');
    bool first = true;
    rows.forEachShown([&](const CliListRow& row) {
        if (!first)
            out.append(',');
        first = false;
        appendJsonRow(out, row);
        writer.rowDone();
    });
    out.append("]\n");
    writer.flush();
}

QByteArray json(const CliListRows& rows)
{
    return collected(rows, [](const CliListRows& all, const Sink& sink) { json(all, sink); });
}

QByteArray ofItems(const QList<CliListedItem>& items, bool asJson)
{
    if (asJson) {
        QJsonArray array;
        for (const CliListedItem& item : items) {
            const QJsonObject object{{QStringLiteral("kind"), ItemReferenceKinds::typeSegment(item.kind)},
                                     {QStringLiteral("id"), item.id},
                                     {QStringLiteral("name"), item.name},
                                     {QStringLiteral("cliEnabled"), item.isCliEnabled},
                                     {QStringLiteral("detail"), item.detail},
                                     {QStringLiteral("folder"),
                                      item.folderPath ? QJsonValue(*item.folderPath) : QJsonValue(QJsonValue::Null)},
                                     {QStringLiteral("username"), CliItemKinds::hasUsername(item.kind)
                                                                      ? QJsonValue(item.detail)
                                                                      : QJsonValue(QJsonValue::Null)}};
            array.append(object);
        }
        return QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n';
    }
    using Row = std::array<QString, 4>;
    std::vector<Row> rows;
    rows.reserve(std::size_t(items.size()) + 1);
    rows.push_back(
        {QStringLiteral("KIND"), QStringLiteral("NAME"), QStringLiteral("FOLDER"), QStringLiteral("DETAIL")});
    const QString noFolder = QStringLiteral("-");
    for (const CliListedItem& item : items)
        rows.push_back({ItemReferenceKinds::typeSegment(item.kind), ShellText::displayText(item.name),
                        ShellText::displayText(item.folderPath.value_or(noFolder)),
                        ShellText::displayText(item.detail)});
    std::array<qsizetype, 4> widths{};
    qsizetype length = 0;
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < 4; ++column) {
            widths[column] = std::min(std::max(widths[column], row[column].size()), kMaxColumnWidth);
            length += row[column].size();
        }
    }
    QString table;
    table.reserve(length + qsizetype(rows.size()) * (widths[0] + widths[1] + widths[2] + 7));
    for (const Row& row : rows) {
        const qsizetype start = table.size();
        for (std::size_t column = 0; column < 3; ++column) {
            table += row[column];
            table.resize(table.size() + std::max<qsizetype>(widths[column] - row[column].size(), 0) + 2, u' ');
        }
        table += row[3];
        qsizetype end = table.size();
        while (end > start && table.at(end - 1).isSpace())
            --end;
        table.truncate(end);
        table += QLatin1Char('\n');
    }
    return table.toUtf8();
}

} // namespace CliListOutput
} // namespace kestrow
