#pragma once

#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"

#include <QList>
#include <QString>

namespace kestrow {

// The records of each searched kind that match, in the order of the lists searched.
struct VaultSearchResult {
    QList<PasswordMetadata> passwords{};
    QList<APIKeyMetadata> apiKeys{};
    QList<CertificateMetadata> certificates{};
    QList<SecureNoteMetadata> notes{};

    bool operator==(const VaultSearchResult&) const = default;
};

// The vault's text search over secret-free metadata: a record matches when one of its searched
// fields contains the query as a contiguous substring after both are lower-cased with the Unicode
// default mapping (no locale, no accent folding). Passwords are searched on name, username and
// website; API keys on name and website; certificates on name, issuer and subject; notes on their
// title only. SSH keys, notes fields, folders, tags and secrets never take part. An empty query is
// contained in every text, so it matches every record. Pure; safe on any thread.
class VaultSearch final {
public:
    VaultSearch() = delete;

    static VaultSearchResult search(const QString& query, const QList<PasswordMetadata>& passwords,
                                    const QList<APIKeyMetadata>& apiKeys,
                                    const QList<CertificateMetadata>& certificates,
                                    const QList<SecureNoteMetadata>& notes);
};

} // namespace kestrow
