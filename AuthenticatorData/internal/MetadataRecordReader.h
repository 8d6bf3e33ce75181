#pragma once

// Reading the vault's stored item records straight from their UTF-8 text into the records, in one
// pass over each.
//
// A first load of a large vault reads every record of a kind; the list decoding beside it
// (MetadataListText.h) first splits a record into its members and then looks each field up among
// them, which made it most of the load. This reader walks a record once with the strict token
// scanner, matching each key against the kind's sorted field table, and fills the record as its
// members go by. It takes only records it reads exactly as QJsonDocument and fromJson read them:
// strict JSON, no field given twice, every field of the one type it must have (or null where a
// default stands in), dates and ids in the forms the writer uses. Anything else it declines, and
// the caller decodes that text the usual way, which gives it its record, its problem or its
// refusal as it always has.

#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <concepts>
#include <optional>

namespace kestrow::metadata {

template <typename Record>
concept ItemRecord = std::same_as<Record, PasswordMetadata> || std::same_as<Record, APIKeyMetadata> ||
    std::same_as<Record, CertificateMetadata> || std::same_as<Record, SecureNoteMetadata> ||
    std::same_as<Record, SSHKeyMetadata>;

// The records of one kind read one after another. Texts that repeat across records (folders,
// tags, scraping machines) are made into a QString once and shared by every record that holds
// them, so a list of thousands of records in a few folders holds a few folder names.
template <ItemRecord Record>
class RecordTextReader final {
public:
    // One record's text, a JSON object with nothing after it but white space; none when the
    // reader leaves the text to the usual decoding.
    std::optional<Record> read(QByteArrayView text);
    // The same, appended to `records` in place; false, and `records` as it was, when left.
    bool readInto(QByteArrayView text, QList<Record>& records);
    // A list's text, an array of records; none when the reader leaves any of it to the usual
    // decoding.
    std::optional<QList<Record>> readList(QByteArrayView text);

    // The text of a repeating field, shared with each earlier record that held the same bytes;
    // a tag list normalised, shared likewise. Public for the reading itself, which lives beside
    // the class.
    QString shared(const QByteArray& utf8);
    QStringList tags(const QStringList& stored);
    // The date of a stored date text; none when it is not one. A record's modification date is
    // most often its creation date, so the last text read is remembered.
    std::optional<QDateTime> date(QByteArrayView text);

private:
    QHash<QByteArray, QString> m_texts;
    QHash<QStringList, QStringList> m_lists;
    std::array<char, 25> m_lastDateText{};
    qsizetype m_lastDateLength = 0;
    std::optional<QDateTime> m_lastDate;
};

// Each stored row's text read into its record, in the rows' order; none when the reader leaves
// any of them, or the records are not of an item kind. `eachRead(records, i)` is called as the
// record of row i is appended, while it is still in the cache, so work done for every record
// needs no second walk over a list of thousands.
template <typename Record, typename EachRead>
std::optional<QList<Record>> readRecordRows(const QList<QByteArray>& rows, EachRead&& eachRead)
{
    if constexpr (!ItemRecord<Record>) {
        return std::nullopt;
    } else {
        RecordTextReader<Record> reader;
        QList<Record> records;
        records.reserve(rows.size());
        for (const QByteArray& row : rows) {
            if (!reader.readInto(row, records))
                return std::nullopt;
            eachRead(std::as_const(records), records.size() - 1);
        }
        return records;
    }
}

} // namespace kestrow::metadata
