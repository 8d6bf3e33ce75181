#pragma once

#include "platform/SettingsStore.h"
#include "remote/transport/RemoteApprovalWebDAVAccount.h"

#include <QString>

#include <optional>

namespace kestrow {

// The WebDAV account remote approval uses: the collection URL and the user name as settings that
// every role reads (the window writes them, the bridge host reads them on each request), the
// password as a keychain item of its own (RemoteApprovalWebDAVPasswordStore), never a setting.
struct RemoteApprovalAccountSettings {
    static inline const QString collectionURLKey = QStringLiteral("remoteApprovalCollectionURL");
    static inline const QString userNameKey = QStringLiteral("remoteApprovalUserName");

    // Absent unless both are set and the URL may be used (https, or http to this computer only).
    static std::optional<RemoteApprovalWebDAVAccount> load(const SettingsStore& settings);
    static void save(SettingsStore& settings, const RemoteApprovalWebDAVAccount& account);
    static void clear(SettingsStore& settings);
};

} // namespace kestrow
