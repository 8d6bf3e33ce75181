/*
 * Filters four metadata lists by one query and returns the hits per kind. The query is lower-cased
 * once; each kind's lambda then picks the fields to test, and matching copies the accepted records
 * in input order. Nothing is kept between calls.
 */
#include "AuthenticatorData/VaultSearch.h"

#include "core/Text.h"

#include <optional>

namespace kestrow {

namespace {

// Lowers only the field, so the query must arrive lowered: "Mail" would not be found even in
// "Mail".
bool contains(const QString& field, const QString& loweredQuery)
{
    return text::lowerCased(field).contains(loweredQuery);
}

// An absent field matches nothing, not even an empty query. Dereferencing gives a plain QString,
// so the call goes to the overload above and does not recurse.
bool contains(const std::optional<QString>& field, const QString& loweredQuery)
{
    return field && contains(*field, loweredQuery);
}

template <typename Record, typename Matches>
QList<Record> matching(const QList<Record>& records, Matches matches)
{
    QList<Record> found;
    for (const Record& record : records)
        if (matches(record))
            found.append(record);
    return found;
}

} // namespace

VaultSearchResult VaultSearch::search(const QString& query, const QList<PasswordMetadata>& passwords,
                                      const QList<APIKeyMetadata>& apiKeys,
                                      const QList<CertificateMetadata>& certificates,
                                      const QList<SecureNoteMetadata>& notes)
{
    const QString q = text::lowerCased(query);
    VaultSearchResult result;
    result.passwords = matching(passwords, [&](const PasswordMetadata& r) {
        return contains(r.name, q) || contains(r.username, q) || contains(r.website, q);
    });
    result.apiKeys =
        matching(apiKeys, [&](const APIKeyMetadata& r) { return contains(r.name, q) || contains(r.website, q); });
    result.certificates = matching(certificates, [&](const CertificateMetadata& r) {
        return contains(r.name, q) || contains(r.issuer, q) || contains(r.subject, q);
    });
    result.notes = matching(notes, [&](const SecureNoteMetadata& r) { return contains(r.title, q); });
    return result;
}

} // namespace kestrow
