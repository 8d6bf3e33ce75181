#pragma once

#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/AccountMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace kestrow {

// Turns the free-text query of a command-line request into at most one record of one kind.
//
// Five tiers, each over the whole list in list order:
//   identifier       the record's id text equals the query, any letter case (first one wins);
//   exact            a match field equals the query as it arrived;
//   caseInsensitive  a match field equals the query, both lower-cased;
//   prefix           a lower-cased match field begins with the lower-cased query;
//   contains         a lower-cased match field contains the lower-cased query.
// One candidate in a tier is the answer. Two or more end the matching as ambiguous in the exact
// and case-insensitive tiers; several prefix candidates fall through to the contains tier, where
// several are ambiguous too. Lower-casing is the Unicode default mapping, independent of the
// locale; equality, prefix and containment hold under canonical equivalence (a precomposed "é"
// equals "e" followed by a combining acute) and only at whole user-perceived characters, so "e"
// is neither a prefix of "é" nor contained in it. The query is not trimmed.
//
// The reads take any unique answer. Requests that change or delete an item must act only on an
// id or an exact answer (`isExact`): a prefix or contains answer is a guess, to be shown to the
// user as a candidate (`isFuzzy`), never acted on.
namespace BridgeQueryMatcher {

enum class Tier { identifier, exact, caseInsensitive, prefix, contains };

// Where matching ended, over the positions of the list it was given.
struct Outcome {
    enum class Kind { notFound, unique, ambiguous };
    Kind kind = Kind::notFound;
    // unique: the answer's tier; ambiguous: the tier whose several candidates ended matching
    // (exact, caseInsensitive or contains); notFound: none.
    std::optional<Tier> tier;
    // unique: the one position; ambiguous: every candidate of the ending tier, in list order.
    QList<qsizetype> indices;

    bool operator==(const Outcome&) const = default;
};

// The compared forms of a list's records (id text and fields, lower-cased and canonical), each
// computed the first time a tier needs it and kept: one instance serves any number of queries over
// the same unchanged list. Not safe for concurrent use.
class PreparedKeys {
public:
    PreparedKeys(qsizetype count, std::function<QString(qsizetype)> identifier,
                 std::function<QStringList(qsizetype)> fields);
    // Keys of records with ids, whose identifier is their id's text (identifierText): the
    // identifier tier is then answered from the query read as an id, without a text per record.
    PreparedKeys(QList<QUuid> ids, std::function<QStringList(qsizetype)> fields);

    // Takes over from the keys of an earlier version of the same list what still holds: the
    // compared forms of every record (same id, same fields) that is still there, and, when every
    // record kept its position, the equality indexes, updated for the records that changed.
    // `previous` keeps working, only slower: what was taken from it is computed again on use.
    // Both must be keys of records with ids.
    void takeOverFrom(PreparedKeys& previous);

    qsizetype size() const { return m_count; }
    const QString& identifier(qsizetype i);          // lower-cased, canonical
    const QStringList& canonicalFields(qsizetype i); // the exact tier's forms
    const QStringList& loweredFields(qsizetype i);   // the lower-case tiers' forms

    // The equality tiers through indexes built on first use, so a query over an unchanged list
    // costs a lookup, not a scan: the first position whose identifier is `lowered`; the positions
    // (ascending, each once) with a canonical, or a lowered, field equal to the text.
    std::optional<qsizetype> firstWithIdentifier(const QString& lowered);
    const QList<qsizetype>& withCanonicalField(const QString& canonical);
    const QList<qsizetype>& withLoweredField(const QString& lowered);

private:
    const QStringList& rawFields(qsizetype i);
    using FieldIndex = QHash<QString, QList<qsizetype>>;
    using Forms = std::vector<std::optional<QStringList>>;
    FieldIndex indexOf(const QStringList& (PreparedKeys::*fields)(qsizetype));
    // Moves the forms of `from` at `j` to position `i`, when its fields are those of `i`.
    bool takeForms(PreparedKeys& from, qsizetype j, qsizetype i);
    // Moves `from`'s index to here, re-keying the positions in `changed` from `from`'s forms to
    // ours; the index stays unbuilt when a form it needs is missing.
    void takeIndex(PreparedKeys& from, std::optional<FieldIndex> PreparedKeys::*index, Forms PreparedKeys::*forms,
                   const QStringList& (PreparedKeys::*compute)(qsizetype), const std::vector<qsizetype>& changed);

    qsizetype m_count;
    std::optional<QList<QUuid>> m_ids;
    std::function<QString(qsizetype)> m_identifier;
    std::function<QStringList(qsizetype)> m_fields;
    std::vector<std::optional<QString>> m_identifiers;
    Forms m_raw;
    Forms m_canonical;
    Forms m_lowered;
    std::optional<QHash<QString, qsizetype>> m_byIdentifier;
    std::optional<FieldIndex> m_byCanonical;
    std::optional<FieldIndex> m_byLowered;
};

// The matching over prepared keys.
Outcome matchPrepared(const QString& query, PreparedKeys& keys);

// The keys of metadata records of one kind; the list is kept by value (it is shared, not copied).
template <typename Metadata>
PreparedKeys preparedKeys(QList<Metadata> items);

// The matching itself, over positions 0..count-1. `identifier` and `fields` are called with a
// position; an absent optional field is given as an empty text.
Outcome matchIndices(const QString& query, qsizetype count, const std::function<QString(qsizetype)>& identifier,
                     const std::function<QStringList(qsizetype)>& fields);

template <typename Record>
struct Match {
    Outcome::Kind kind = Outcome::Kind::notFound;
    std::optional<Tier> tier;
    // unique: the one record; ambiguous: the tied records, in list order.
    QList<Record> candidates;

    bool isUnique() const { return kind == Outcome::Kind::unique; }
    bool isAmbiguous() const { return kind == Outcome::Kind::ambiguous; }
    // A unique answer by id, by exact text or by text equal but for letter case.
    bool isExact() const
    {
        return isUnique() && (tier == Tier::identifier || tier == Tier::exact || tier == Tier::caseInsensitive);
    }
    // A unique answer found only as a prefix or a substring.
    bool isFuzzy() const { return isUnique() && (tier == Tier::prefix || tier == Tier::contains); }
    // The answer of the reads: the unique record, whatever its tier; none when nothing matched
    // or the query was ambiguous.
    std::optional<Record> record() const
    {
        return isUnique() ? std::optional<Record>(candidates.first()) : std::nullopt;
    }
};

template <typename Record>
Match<Record> match(const QString& query, const QList<Record>& items,
                    const std::function<QString(const Record&)>& identifier,
                    const std::function<QStringList(const Record&)>& fields)
{
    const Outcome outcome = matchIndices(
        query, items.size(), [&](qsizetype i) { return identifier(items[i]); },
        [&](qsizetype i) { return fields(items[i]); });
    Match<Record> result;
    result.kind = outcome.kind;
    result.tier = outcome.tier;
    for (qsizetype index : outcome.indices)
        result.candidates.append(items[index]);
    return result;
}

// The id as upper-case hyphenated UUID text, the form replies and audit records use.
QString identifierText(const QUuid& id);

// The match fields of each kind, in order; an absent optional field is an empty text.
QStringList accountMatchFields(const AccountMetadata& record);         // issuer, label
QStringList passwordMatchFields(const PasswordMetadata& record);       // name, username, website
QStringList apiKeyMatchFields(const APIKeyMetadata& record);           // name, website
QStringList certificateMatchFields(const CertificateMetadata& record); // name, issuer, subject
QStringList noteMatchFields(const SecureNoteMetadata& record);         // title
QStringList sshKeyMatchFields(const SSHKeyMetadata& record);           // name, comment, fingerprint

inline QStringList matchFields(const AccountMetadata& r)
{
    return accountMatchFields(r);
}
inline QStringList matchFields(const PasswordMetadata& r)
{
    return passwordMatchFields(r);
}
inline QStringList matchFields(const APIKeyMetadata& r)
{
    return apiKeyMatchFields(r);
}
inline QStringList matchFields(const CertificateMetadata& r)
{
    return certificateMatchFields(r);
}
inline QStringList matchFields(const SecureNoteMetadata& r)
{
    return noteMatchFields(r);
}
inline QStringList matchFields(const SSHKeyMetadata& r)
{
    return sshKeyMatchFields(r);
}

// `match` over metadata records of one kind, with the record's id text and its kind's fields.
template <typename Metadata>
Match<Metadata> matchMetadata(const QString& query, const QList<Metadata>& items)
{
    return match<Metadata>(
        query, items, [](const Metadata& r) { return identifierText(r.id); },
        [](const Metadata& r) { return matchFields(r); });
}

template <typename Metadata>
PreparedKeys preparedKeys(QList<Metadata> items)
{
    QList<QUuid> ids;
    ids.reserve(items.size());
    for (const Metadata& item : items)
        ids.append(item.id);
    return PreparedKeys(std::move(ids), [items](qsizetype i) { return matchFields(items[i]); });
}

// `matchMetadata` over keys prepared from the same `items` by `preparedKeys`.
template <typename Metadata>
Match<Metadata> matchMetadata(const QString& query, const QList<Metadata>& items, PreparedKeys& keys)
{
    const Outcome outcome = matchPrepared(query, keys);
    Match<Metadata> result;
    result.kind = outcome.kind;
    result.tier = outcome.tier;
    for (qsizetype index : outcome.indices)
        result.candidates.append(items[index]);
    return result;
}

} // namespace BridgeQueryMatcher
} // namespace kestrow
