/*
 * Stores the account as two plain settings and rebuilds it from them, so load has to check the
 * pair again each time and answers with a usable account or none.
 */
#include "remote/service/RemoteApprovalAccountSettings.h"

namespace kestrow {

std::optional<RemoteApprovalWebDAVAccount> RemoteApprovalAccountSettings::load(const SettingsStore& settings)
{
    const QUrl url(settings.stringValue(collectionURLKey), QUrl::StrictMode);
    const QString user = settings.stringValue(userNameKey).trimmed();
    // A user name of blanks alone is trimmed to empty and counts as unset.
    if (user.isEmpty() || RemoteApprovalWebDAVAccount::problemWith(url))
        return std::nullopt;
    return RemoteApprovalWebDAVAccount{url, user};
}

void RemoteApprovalAccountSettings::save(SettingsStore& settings, const RemoteApprovalWebDAVAccount& account)
{
    settings.setValue(collectionURLKey, account.collectionURL.toString());
    settings.setValue(userNameKey, account.userName);
    settings.sync();
}

void RemoteApprovalAccountSettings::clear(SettingsStore& settings)
{
    settings.remove(collectionURLKey);
    settings.remove(userNameKey);
    settings.sync();
}

} // namespace kestrow
