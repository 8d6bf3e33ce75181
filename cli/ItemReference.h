#pragma once

#include "cli/CliItemKind.h"

#include <QString>

#include <optional>

namespace kestrow {

// One item reference, kestrow://<type>/<name>/<field>[?folder=<path>]: the name and folder
// percent-encoded as UTF-8, the type one of the command nouns (password, api-key, cert, note,
// ssh, otp), the field a word naming a field of the item's reply (password, key, content, ...).
struct ItemReference {
    CliItemKind kind = CliItemKind::password;
    QString name;
    QString field;
    std::optional<QString> folderPath;

    bool operator==(const ItemReference&) const = default;

    static inline const QString kScheme = QStringLiteral("kestrow://");

    // Whether the text is meant as a reference (it starts with the scheme).
    static bool looksLikeReference(const QString& text) { return text.startsWith(kScheme); }
    // Throws CliError(usage) with a message that names what is wrong.
    static ItemReference parse(const QString& text);
};

} // namespace kestrow
