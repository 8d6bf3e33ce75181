/*
 * Converts a stored pairing to JSON and back, and wipes its root keys on destruction. toJson and
 * fromJson share one set of key constants, so a record written by the first holds every key the
 * second demands. UUIDs go through the json helpers and binary fields through Base64. The text
 * contains both root keys, merely encoded, so whoever holds it must treat it as secret.
 */
#include "remote/RemoteApprovalStoredPairing.h"

#include "core/JsonDecoding.h"
#include "platform/Crypto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrow {

namespace {

// These spellings are the stored format: fromJson requires each of them, so changing one makes
// records already saved unreadable.
const QString kGenerationID = QStringLiteral("generationID");
const QString kMacDeviceID = QStringLiteral("macDeviceID");
const QString kIPhoneDeviceID = QStringLiteral("iphoneDeviceID");
const QString kMacFingerprint = QStringLiteral("macSigningKeyFingerprint");
const QString kIPhoneFingerprint = QStringLiteral("iphoneSigningKeyFingerprint");
const QString kLocalLabel = QStringLiteral("localLabel");
const QString kPeerLabel = QStringLiteral("peerLabel");
const QString kMacPublicKey = QStringLiteral("macSigningPublicKeyX963");
const QString kIPhonePublicKey = QStringLiteral("iphoneSigningPublicKeyX963");
const QString kTranscriptDigest = QStringLiteral("transcriptDigest");
const QString kRoutingTag = QStringLiteral("routingTag");
const QString kMacToIPhoneRoot = QStringLiteral("macToIPhoneRoot");
const QString kIPhoneToMacRoot = QStringLiteral("iphoneToMacRoot");

// A JSON string literal with the escapes a JSON writer gives it.
QByteArray jsonString(const QString& text)
{
    // QJsonDocument takes an array or object at the top, so the text is wrapped and the brackets
    // cut off: ["ab"] is 6 bytes, and sliced(1, 4) leaves "ab" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

} // namespace

RemoteApprovalStoredPairing::~RemoteApprovalStoredPairing()
{
    // Declaring this destructor also removes the implicit move operations, so moving a pairing
    // copies it and the source keeps its roots until it is destroyed too.
    crypto::secureWipe(macToIPhoneRoot);
    crypto::secureWipe(iphoneToMacRoot);
}

QByteArray RemoteApprovalStoredPairing::toJson() const
{
    // Written member by member, so the keys keep the record's order (a JSON object sorts them).
    QByteArray out("{");
    bool first = true;
    // Puts a comma before each member but the first, so the order of the calls below is the order
    // in the text.
    const auto member = [&](const QString& key, const QByteArray& value) {
        if (!first)
            out.append(',');
        first = false;
        out.append(jsonString(key)).append(':').append(value);
    };
    const auto text = [](const QString& value) { return jsonString(value); };
    // Base64 has no character that JSON must escape, so plain quotes suffice; an empty array
    // becomes an empty string.
    const auto bytes = [](const QByteArray& value) { return '"' + value.toBase64() + '"'; };
    member(kGenerationID, text(json::uuidText(generationID)));
    member(kMacDeviceID, text(json::uuidText(macDeviceID)));
    member(kIPhoneDeviceID, text(json::uuidText(iphoneDeviceID)));
    member(kMacFingerprint, bytes(macSigningKeyFingerprint));
    member(kIPhoneFingerprint, bytes(iphoneSigningKeyFingerprint));
    member(kLocalLabel, text(localLabel));
    member(kPeerLabel, text(peerLabel));
    member(kMacPublicKey, bytes(macSigningPublicKeyX963));
    member(kIPhonePublicKey, bytes(iphoneSigningPublicKeyX963));
    member(kTranscriptDigest, bytes(transcriptDigest));
    member(kRoutingTag, bytes(routingTag));
    member(kMacToIPhoneRoot, bytes(macToIPhoneRoot));
    member(kIPhoneToMacRoot, bytes(iphoneToMacRoot));
    out.append('}');
    return out;
}

RemoteApprovalStoredPairing RemoteApprovalStoredPairing::fromJson(const QByteArray& json)
{
    const QJsonObject object = json::parseObject(json);
    // If a later field throws, unwinding destroys this partly filled object and its destructor
    // still runs over the roots.
    RemoteApprovalStoredPairing pairing;
    pairing.generationID = json::requireUuid(object, kGenerationID);
    pairing.macDeviceID = json::requireUuid(object, kMacDeviceID);
    pairing.iphoneDeviceID = json::requireUuid(object, kIPhoneDeviceID);
    pairing.macSigningKeyFingerprint = json::requireBytes(object, kMacFingerprint);
    pairing.iphoneSigningKeyFingerprint = json::requireBytes(object, kIPhoneFingerprint);
    pairing.localLabel = json::requireString(object, kLocalLabel);
    pairing.peerLabel = json::requireString(object, kPeerLabel);
    pairing.macSigningPublicKeyX963 = json::requireBytes(object, kMacPublicKey);
    pairing.iphoneSigningPublicKeyX963 = json::requireBytes(object, kIPhonePublicKey);
    pairing.transcriptDigest = json::requireBytes(object, kTranscriptDigest);
    pairing.routingTag = json::requireBytes(object, kRoutingTag);
    pairing.macToIPhoneRoot = json::requireBytes(object, kMacToIPhoneRoot);
    pairing.iphoneToMacRoot = json::requireBytes(object, kIPhoneToMacRoot);
    return pairing;
}

} // namespace kestrow
