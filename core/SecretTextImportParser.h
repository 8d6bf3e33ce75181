#pragma once

#include "platform/Error.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

namespace kestrow {

enum class SecretTextImportKind { apiKey, password, secureNote };

// One secret found in pasted text. `redactedSecret` is what the import panel shows in place of
// the secret: at most 8 of its characters, always at least 4 hidden.
struct SecretTextImportCandidate {
    SecretTextImportKind kind = SecretTextImportKind::password;
    QString name;
    std::optional<QString> username;
    QString secret;
    QString redactedSecret;
    bool requiresName = false; // the user must name it before it can be saved

    // The candidate with redactedSecret computed from the secret.
    static SecretTextImportCandidate make(SecretTextImportKind kind, QString name, std::optional<QString> username,
                                          QString secret, bool requiresName);

    // Every field; texts under canonical equivalence.
    bool operator==(const SecretTextImportCandidate& other) const;
};

struct SecretTextImportResult {
    QList<SecretTextImportCandidate> candidates; // in line order, never empty
    bool operator==(const SecretTextImportResult&) const = default;
};

enum class SecretTextImportErrorCode { empty, tooLarge };

// The import panel words these itself; message() is only the case name, for logs.
class SecretTextImportError final : public CodedError<SecretTextImportErrorCode> {
public:
    explicit SecretTextImportError(SecretTextImportErrorCode code);
};

// Turns pasted text into import candidates: `.env` assignments, `key: value` lines, a JSON object
// of credentials, or one bare secret. Pure and safe to call from any thread.
namespace SecretTextImportParser {

// The most text the parser looks at, in UTF-8 bytes; it bounds every regular expression and the
// JSON parse, which all run after the check.
inline constexpr std::size_t kMaximumInputBytes = 131072;

// "••••"
QString mask();
// The mask of a text: for n user-perceived characters, "••••" when n <= 4, otherwise the first
// min(n - 4, 8) characters followed by "••••".
QString maskOf(QStringView secret);
// A JSON object (after trimming) is redacted member by member; any other text is masked.
QString redact(QStringView secret);

// Throws SecretTextImportError: `empty` when nothing but white space and line breaks is given,
// `tooLarge` when the text passed in is longer than kMaximumInputBytes as UTF-8.
SecretTextImportResult parse(QStringView text);

} // namespace SecretTextImportParser
} // namespace kestrow
