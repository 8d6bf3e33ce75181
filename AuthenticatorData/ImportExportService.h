#pragma once

#include "AuthenticatorData/AccountKeychainStoring.h"
#include "AuthenticatorData/AccountMetadata.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QList>

namespace kestrow {

class CoreLogger;

enum class ImportExportErrorCode {
    invalidJSON, // the export could not be encoded
};

class ImportExportError final : public CodedError<ImportExportErrorCode> {
public:
    // "Invalid JSON format"
    static ImportExportError invalidJSON();

private:
    using CodedError::CodedError;
};

// The account export: one JSON file holding every authenticator account with its secret, as
// {"items": [...]}, keys sorted, two-space indentation, no format name, version or date. Its
// readers (an import, another tool) depend on the keys and value forms, not on the white space.
//
// An account is written with:
//   primary   the id as an upper-case UUID text
//   account   the label; issuer; icon and folderPath only when present
//   secret    the raw secret bytes as Base64 (standard alphabet, padded, one line)
//   period    whole seconds, any fraction dropped
//   added     the creation time, e.g. "2026-03-01T09:30:00.000Z"
//   algorithm "sha1", "sha256" or "sha512"; digits always
//   type      "totp", or "hotp" with its counter
//   favorite, isExcludedFromWatch only when true; hosts only when not empty
// The last-used time, the CLI flag, the scraped flag and the colour are not exported.
class ImportExportService {
public:
    // The export of `accounts` in their order, each secret read from `secrets` under the
    // account's upper-case id. An account whose secret cannot be read is left out and logged
    // ("Failed to export account <ID>: <error>"), never failing the export; with none left the
    // file holds an empty list. A value JSON cannot carry (a period that is not finite or out of
    // range) fails with invalidJSON. The bytes hold secrets: the caller wipes them after use.
    static QByteArray exportAccounts(const QList<AccountMetadata>& accounts, AccountKeychainStoring& secrets,
                                     CoreLogger* logger = nullptr);
};

} // namespace kestrow
