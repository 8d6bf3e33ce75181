/*
 * Converts the combined item listing, one array per item type, to and from JSON. Each element goes
 * through its own record's toJson or fromJson, and an element that fails to decode fails the whole
 * payload.
 */
#include "bridge/BridgeListPayload.h"

#include "bridge/BridgeCoder.h"

namespace kestrow {

QJsonObject BridgeListPayload::toJson() const
{
    // Every array is written even when empty, since the reader requires all of them except
    // apiKeys.
    return QJsonObject{{QStringLiteral("accounts"), bridgeJson::toJsonArray(accounts)},
                       {QStringLiteral("passwords"), bridgeJson::toJsonArray(passwords)},
                       {QStringLiteral("apiKeys"), bridgeJson::toJsonArray(apiKeys)},
                       {QStringLiteral("certificates"), bridgeJson::toJsonArray(certificates)},
                       {QStringLiteral("notes"), bridgeJson::toJsonArray(notes)},
                       {QStringLiteral("sshKeys"), bridgeJson::toJsonArray(sshKeys)}};
}

BridgeListPayload BridgeListPayload::fromJson(const QJsonObject& object)
{
    BridgeListPayload payload;
    payload.accounts = bridgeJson::requireRecordList<BridgeAccount>(object, QStringLiteral("accounts"));
    payload.passwords = bridgeJson::requireRecordList<BridgePassword>(object, QStringLiteral("passwords"));
    const QString apiKeys = QStringLiteral("apiKeys");
    const QJsonValue apiKeyValue = object.value(apiKeys);
    // Only apiKeys may be absent or null, which leaves the list empty. A value of another type
    // still throws, so {"apiKeys": "x"} is an error and not an empty list.
    if (!apiKeyValue.isUndefined() && !apiKeyValue.isNull()) {
        if (!apiKeyValue.isArray())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, apiKeys);
        payload.apiKeys = bridgeJson::recordList<BridgeAPIKey>(apiKeyValue.toArray(), apiKeys);
    }
    payload.certificates = bridgeJson::requireRecordList<BridgeCertificate>(object, QStringLiteral("certificates"));
    payload.notes = bridgeJson::requireRecordList<BridgeNote>(object, QStringLiteral("notes"));
    payload.sshKeys = bridgeJson::requireRecordList<BridgeSSHKey>(object, QStringLiteral("sshKeys"));
    return payload;
}

} // namespace kestrow
