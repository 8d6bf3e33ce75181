/*
 * Turns stored secret bytes into text and the read payloads into JSON objects. Each toJson writes
 * its required fields in one initializer, so those keys are present even when a value is empty,
 * and then adds the optional fields one at a time so that absent ones leave no key behind. The
 * secrets go into the object as plain values, which makes the returned object as sensitive as the
 * payload itself.
 */
#include "BridgeHost/requests/reads/BridgeSecretReadPayloads.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

#include <QJsonArray>
#include <QStringDecoder>

namespace kestrow {

namespace BridgeSecretText {

std::optional<QString> utf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the input an error. With a stateful
    // decoder, a lone lead byte such as C3 would be held back for a next call and hasError would
    // not report it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens when the result is converted to QString, so hasError is meaningful only
    // after this line; keeping the result as auto would leave the check with nothing to report.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString textOrBase64(const QByteArray& bytes)
{
    // Tests whether there is text, not whether it is non-empty, so empty bytes give an empty
    // string. The single byte FF is not UTF-8 and comes back as "/w==". The result does not tell
    // the caller which of the two forms it holds.
    if (std::optional<QString> text = utf8(bytes))
        return *text;
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace BridgeSecretText

namespace {

// The required dates of the payloads go through this helper, so they share one format.
QString date(const QDateTime& value)
{
    return json::encodeDate(value);
}

} // namespace

QJsonObject OTPPayload::toJson() const
{
    // There are no optional fields here, so the reply has the same seven keys each time.
    return QJsonObject{{QStringLiteral("accountId"), accountId},  {QStringLiteral("issuer"), issuer},
                       {QStringLiteral("label"), label},          {QStringLiteral("code"), code},
                       {QStringLiteral("remaining"), remaining},  {QStringLiteral("expiresAt"), date(expiresAt)},
                       {QStringLiteral("isFavorite"), isFavorite}};
}

QJsonObject PasswordPayload::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("username"), username},
                       {QStringLiteral("password"), password},
                       {QStringLiteral("createdAt"), date(createdAt)},
                       {QStringLiteral("modifiedAt"), date(modifiedAt)},
                       {QStringLiteral("isFavorite"), isFavorite}};
    // An entry with notes but no website yields eight keys: the seven above plus notes.
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    return object;
}

QJsonObject APIKeyPayload::toJson() const
{
    // The secret is sent under "key", unlike the password payload, and there is no username.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("key"), key},
                       {QStringLiteral("createdAt"), date(createdAt)},
                       {QStringLiteral("modifiedAt"), date(modifiedAt)},
                       {QStringLiteral("isFavorite"), isFavorite}};
    json::insertOptional(object, QStringLiteral("website"), website);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    return object;
}

QJsonObject CertificatePayload::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("certificate"), certificate},
                       {QStringLiteral("createdAt"), date(createdAt)},
                       {QStringLiteral("modifiedAt"), date(modifiedAt)},
                       {QStringLiteral("isFavorite"), isFavorite}};
    // The private key is optional, so a certificate stored without one is sent with no privateKey
    // key at all.
    json::insertOptional(object, QStringLiteral("privateKey"), privateKey);
    json::insertOptional(object, QStringLiteral("issuer"), issuer);
    json::insertOptional(object, QStringLiteral("subject"), subject);
    // Handed over as an optional date rather than through date(), since it may be absent; its text
    // form is therefore up to insertOptional.
    json::insertOptional(object, QStringLiteral("expirationDate"), expirationDate);
    json::insertOptional(object, QStringLiteral("notes"), notes);
    return object;
}

QJsonObject NotePayload::toJson() const
{
    // An empty note still sends its content key, with an empty string.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("createdAt"), date(createdAt)},
                       {QStringLiteral("modifiedAt"), date(modifiedAt)},
                       {QStringLiteral("isFavorite"), isFavorite}};
}

QJsonObject SSHPayload::toJson() const
{
    // The two enums are sent as their raw values. A key bound to no hosts sends boundHosts as an
    // empty array, not as a missing key.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("publicKey"), publicKey},
                       {QStringLiteral("privateKey"), privateKey},
                       {QStringLiteral("comment"), comment},
                       {QStringLiteral("fingerprint"), fingerprint},
                       {QStringLiteral("keyType"), rawValue(keyType)},
                       {QStringLiteral("approvalPolicy"), rawValue(approvalPolicy)},
                       {QStringLiteral("boundHosts"), QJsonArray::fromStringList(boundHosts)},
                       {QStringLiteral("createdAt"), date(createdAt)},
                       {QStringLiteral("modifiedAt"), date(modifiedAt)},
                       {QStringLiteral("isFavorite"), isFavorite}};
    // Without a passphrase the key is left out, so a client has to test for its presence.
    json::insertOptional(object, QStringLiteral("passphrase"), passphrase);
    return object;
}

} // namespace kestrow
