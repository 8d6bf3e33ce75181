#pragma once

// A copy of a stored item list read back as the one JSON array an earlier version kept under the
// list's key: that blob when the copy still holds it, otherwise its record rows joined in name
// order, followed by the elements of its "#unreadable" row. Lets a test state what a copy holds
// in one text whichever layout holds it; the row layout itself is pinned by
// VaultMetadataRowsTest.

#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"

#include "core/Text.h"

#include "platform/Keychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <optional>

namespace kestrow::testing {

inline std::optional<QByteArray> storedListText(Keychain& keychain, const QString& key, bool synchronizable)
{
    using Store = SecurityVaultMetadataKeychainStore;
    const QString blobService =
        QString::fromLatin1(synchronizable ? Store::kSynchronizableService : Store::kDeviceOnlyService);
    const KeychainNamespace space = synchronizable ? KeychainNamespace::file : KeychainNamespace::dataProtection;
    const KeychainCopyResult blob =
        keychain.copyMatching(KeychainQuery{blobService, key, std::nullopt, synchronizable, space},
                              KeychainReturn{true, false}, KeychainMatchLimit::one);
    if (blob.status == errSecSuccess)
        return blob.matches.at(0).data;
    const KeychainCopyResult rows = keychain.copyMatching(
        KeychainQuery{Store::rowsService(key, synchronizable), std::nullopt, std::nullopt, synchronizable, space},
        KeychainReturn{true, true}, KeychainMatchLimit::all);
    if (rows.status != errSecSuccess)
        return std::nullopt;
    struct Row {
        QString name;
        QByteArray text;
    };
    std::vector<Row> records;
    QByteArray unreadable;
    for (const KeychainMatch& match : rows.matches) {
        const QString account = match.attributes->identity.account;
        if (account == QLatin1String(Store::kManifestAccount))
            continue;
        if (account == QLatin1String(Store::kUnreadableAccount)) {
            unreadable = match.data->sliced(1, match.data->size() - 2);
            continue;
        }
        const QJsonObject object = QJsonDocument::fromJson(*match.data).object();
        records.push_back({object.contains(QLatin1String("title")) ? object.value(QLatin1String("title")).toString()
                                                                   : object.value(QLatin1String("name")).toString(),
                           *match.data});
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const Row& a, const Row& b) { return text::localizedCaseInsensitiveLess(a.name, b.name); });
    QByteArray text = "[";
    for (const Row& row : records) {
        if (text.size() > 1)
            text.append(',');
        text.append(row.text);
    }
    if (!unreadable.isEmpty()) {
        if (text.size() > 1)
            text.append(',');
        text.append(unreadable);
    }
    return text + ']';
}

} // namespace kestrow::testing
