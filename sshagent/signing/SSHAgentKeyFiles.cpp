/*
 * Decides from private key text whether a ~/.ssh file holds an unmanaged key and whether a key is
 * encrypted. The encryption check chains the helpers here: the bytes are decoded as text, the
 * base64 body is gathered, and the cipher name is read from the decoded body. The functions share
 * constants but no state.
 */
#include "sshagent/signing/SSHAgentKeyFiles.h"

#include "core/SSHAgentWireReader.h"
#include "core/Text.h"

#include <QFile>
#include <QStringDecoder>

namespace kestrow::SSHAgentKeyFiles {

namespace {

constexpr QStringView kOpenSSHBegin = u"BEGIN OPENSSH PRIVATE KEY";
constexpr QStringView kOpenSSHEnd = u"END OPENSSH PRIVATE KEY";
// The explicit 15 counts the 14 visible characters plus the closing NUL, which belongs to the
// magic; the cipher name follows right after it.
constexpr QByteArrayView kOpenSSHMagic("openssh-key-v1\0", 15);
// A private key file is a few KiB; anything far larger is not one we read.
constexpr qint64 kMaxKeyFileSize = 1024 * 1024;

} // namespace

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end of the input an error, not a remainder kept
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool hasUnmanagedKeyFile(const SSHKeyMetadata& key, const QString& homeDirectory)
{
    if (!key.isScraped)
        return false;
    const QString name = text::trimmed(key.name);
    // The name must be a single path component under .ssh; a slash or a dot entry would lead to
    // another directory.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/'))
        return false;
    QFile file(homeDirectory + QStringLiteral("/.ssh/") + name);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxKeyFileSize)
        return false;
    const std::optional<QString> contents = decodeUtf8(file.read(kMaxKeyFileSize));
    return contents && isUnmanagedPrivateKeyText(*contents);
}

bool isUnmanagedPrivateKeyText(const QString& text)
{
    // The marker wins wherever it stands: text with both it and a key header counts as managed.
    if (text.contains(QLatin1String(kManagedMarkerLine)))
        return false;
    for (QStringView marker : {QStringView(kOpenSSHBegin), QStringView(u"BEGIN RSA PRIVATE KEY"),
                               QStringView(u"BEGIN EC PRIVATE KEY"), QStringView(u"BEGIN DSA PRIVATE KEY")}) {
        if (text.contains(marker))
            return true;
    }
    return false;
}

std::optional<QByteArray> openSSHKeyBody(const QString& text)
{
    QByteArray body;
    bool inside = false;
    bool collected = false;
    for (const QString& rawLine : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = text::trimmed(rawLine);
        if (!inside) {
            inside = line.contains(kOpenSSHBegin);
            continue;
        }
        // Lines AAA and BBB between the markers give AAABBB; without an end marker, collecting
        // runs to the end of the text.
        if (line.contains(kOpenSSHEnd))
            break;
        body += line.toLatin1();
        collected = true;
    }
    if (!collected)
        return std::nullopt;
    return body;
}

std::optional<QString> openSSHCipherName(QByteArrayView body)
{
    if (!body.startsWith(kOpenSSHMagic))
        return std::nullopt;
    SSHAgentWireReader reader(body.sliced(kOpenSSHMagic.size()));
    const std::optional<QByteArray> name = reader.readString();
    if (!name)
        return std::nullopt;
    return decodeUtf8(*name);
}

bool isEncryptedPrivateKey(QByteArrayView privateKey)
{
    const std::optional<QString> text = decodeUtf8(privateKey);
    if (!text)
        return false;
    // Catches PEM headers such as "Proc-Type: 4,ENCRYPTED"; an OpenSSH key names its cipher only
    // inside the base64 body, so it is decoded below.
    if (text->contains(u"ENCRYPTED"))
        return true;
    if (!text->contains(kOpenSSHBegin))
        return false;
    const std::optional<QByteArray> body = openSSHKeyBody(*text);
    if (!body)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(*body, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const std::optional<QString> cipher = openSSHCipherName(*decoded);
    return cipher && *cipher != u"none";
}

} // namespace kestrow::SSHAgentKeyFiles
