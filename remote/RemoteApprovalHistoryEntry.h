#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace kestrow {

enum class RemoteApprovalHistoryDecision { approved, denied, expired };

QString rawValue(RemoteApprovalHistoryDecision decision);
std::optional<RemoteApprovalHistoryDecision> remoteApprovalHistoryDecisionFromRaw(QStringView raw);

// One vault item as a history entry shows it.
struct RemoteApprovalHistoryItem {
    QString kind; // "Password", "API Key", "Certificate", "Secure Note" or "SSH Key"
    QString name;
    std::optional<QString> folderPath;

    bool operator==(const RemoteApprovalHistoryItem&) const = default;

    // {"kind","name"} and "folderPath" when present.
    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static RemoteApprovalHistoryItem fromJson(const QJsonObject& object);
};

// One past decision on a remote approval, with the display texts the view model chose.
struct RemoteApprovalHistoryEntry {
    QUuid id;
    std::optional<QUuid> bridgeRequestID;
    RemoteApprovalHistoryDecision decision = RemoteApprovalHistoryDecision::denied;
    QDateTime respondedAt; // kept to the millisecond
    QString macName;
    QString callerDisplayName;
    QString workingDirectory;
    QStringList capabilities;
    QString environmentScope;
    QStringList folderScopes;
    QList<RemoteApprovalHistoryItem> requestedItems;

    bool operator==(const RemoteApprovalHistoryEntry&) const = default;

    // Keys named as the fields; "bridgeRequestID" left out when absent; UUIDs upper case;
    // "respondedAt" as ISO 8601 UTC with milliseconds.
    QJsonObject toJson() const;
    // Throws JsonDecodingError for a missing key, a wrong type or a value that does not parse.
    static RemoteApprovalHistoryEntry fromJson(const QJsonObject& object);
};

} // namespace kestrow
