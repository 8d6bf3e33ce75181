/*
 * Turns approval requests into display items in two passes. The vault's five lists are first read
 * into one table keyed by kind and id; the requests are then walked in order, and each new key is
 * looked up there. Because a list that fails to load just adds no names, its items still appear
 * under the fallback text.
 */
#include "remote/RemoteApprovalHistoryMetadataResolver.h"

#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <utility>

namespace kestrow::RemoteApprovalHistoryMetadataResolver {

namespace {

using Kind = RemoteJITApprovalItemKind;
using ItemKey = std::pair<Kind, QUuid>;

// The label is both the item's kind as shown and the start of its fallback name, so an API key
// without a name reads "API Key name unavailable".
QString label(Kind kind)
{
    switch (kind) {
    case Kind::password:
        return QStringLiteral("Password");
    case Kind::apiKey:
        return QStringLiteral("API Key");
    case Kind::certificate:
        return QStringLiteral("Certificate");
    case Kind::note:
        return QStringLiteral("Secure Note");
    case Kind::ssh:
        return QStringLiteral("SSH Key");
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return QStringLiteral("Password");
}

// Each list is read on its own: one that cannot be read only leaves its names out.
template <typename Load, typename Name>
void addNames(QHash<ItemKey, QString>& names, Kind kind, Load load, Name name)
{
    // The load runs inside the try as well, so a throwing list leaves the names gathered from
    // earlier lists in place.
    try {
        for (const auto& record : load())
            names.insert({kind, record.id}, name(record));
    } catch (...) {}
}

QHash<ItemKey, QString> nameTable(VaultMetadataStoring& vault)
{
    QHash<ItemKey, QString> names;
    // Generic because each list has its own record type; notes need their own function below, as
    // they carry a title instead of a name.
    const auto byName = [](const auto& record) { return record.name; };
    addNames(
        names, Kind::password, [&] { return vault.loadPasswords(); }, byName);
    addNames(
        names, Kind::apiKey, [&] { return vault.loadAPIKeys(); }, byName);
    addNames(
        names, Kind::certificate, [&] { return vault.loadCertificates(); }, byName);
    addNames(
        names, Kind::note, [&] { return vault.loadNotes(); }, [](const auto& record) { return record.title; });
    addNames(
        names, Kind::ssh, [&] { return vault.loadSSHKeys(); }, byName);
    return names;
}

} // namespace

QList<RemoteApprovalHistoryItem> resolveItems(const QList<RemoteJITApprovalRequest>& requests,
                                              VaultMetadataStoring& vault)
{
    const QHash<ItemKey, QString> names = nameTable(vault);
    QSet<ItemKey> seen;
    QList<RemoteApprovalHistoryItem> items;
    for (const RemoteJITApprovalRequest& request : requests) {
        for (const RemoteJITApprovalItemReference& reference : request.descriptor.requestedItems) {
            // The kind is part of the key, so one id used by a password and a note gives two
            // items.
            const ItemKey key{reference.kind, reference.id};
            if (seen.contains(key))
                continue;
            // Marked before the lookup, so an unnamed item is listed once too.
            seen.insert(key);
            const QString kindLabel = label(reference.kind);
            const auto found = names.constFind(key);
            const QString name = found != names.constEnd() ? *found : kindLabel + QStringLiteral(" name unavailable");
            items.append({kindLabel, name, reference.folderPath});
        }
    }
    return items;
}

} // namespace kestrow::RemoteApprovalHistoryMetadataResolver
