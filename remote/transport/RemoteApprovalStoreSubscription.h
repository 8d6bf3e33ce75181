#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// What a push subscription on the store would announce. The WebDAV store has no push, so it
// keeps none; the shape stays so the transport checks and installs it in one way everywhere.
struct RemoteApprovalStoreNotificationInfo {
    QString title;
    QString alertBody;
    QString category;
    QString soundName;
    QStringList desiredKeys;
    bool contentAvailable = false;
    std::optional<QString> collapseKey;

    bool operator==(const RemoteApprovalStoreNotificationInfo&) const = default;
};

struct RemoteApprovalStoreSubscription {
    QString subscriptionID;
    bool isQuerySubscription = true;
    QString recordType;
    // The match rule as text, with its arguments (for instance "transportState == %@ AND
    // notify == 1" and "pending").
    QString predicateFormat;
    QStringList predicateArguments;
    bool firesOnRecordCreation = false;
    bool firesOnRecordUpdate = false;
    bool firesOnRecordDeletion = false;
    QString zoneName;
    std::optional<RemoteApprovalStoreNotificationInfo> notificationInfo;

    bool operator==(const RemoteApprovalStoreSubscription&) const = default;
};

} // namespace kestrow
