#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrow {

// The body of an exportAccounts request; with a password the export is encrypted with it.
struct ExportAccountsRequestPayload {
    std::optional<QString> password; // secret

    bool operator==(const ExportAccountsRequestPayload&) const = default;

    QJsonObject toJson() const;
    static ExportAccountsRequestPayload fromJson(const QJsonObject& object);
};

// The reply payload of exportAccounts: the export file's bytes in base64 and how to name it.
struct ExportAccountsPayload {
    QString data;
    bool encrypted = false;
    QString suggestedFilename;

    // "authenticator-backup-YYYY-MM-DD.kestrow" for an encrypted export, ".json" for a plain one,
    // the date being the UTC day of `now`.
    static QString suggestedFilenameFor(const QDateTime& now, bool encrypted);

    bool operator==(const ExportAccountsPayload&) const = default;

    QJsonObject toJson() const;
    static ExportAccountsPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
