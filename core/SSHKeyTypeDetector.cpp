/*
 * Guesses a key's type from its one-line text. The byte form decodes strictly and hands over to
 * the text form, which checks the prefix and, for RSA, measures the key data; unrecognised input
 * gives a fallback type, not an error.
 */
#include "core/SSHKeyTypeDetector.h"

#include "core/Text.h"

#include <QStringDecoder>

namespace kestrow::SSHKeyTypeDetector {

namespace {

// Each limit lies between the usual lengths of two neighbouring sizes, 450 between 372 and 544 and
// 620 between 544 and 716, so a slightly longer or shorter exponent does not change the answer.
constexpr qsizetype kRsa3072MinimumKeyDataLength = 450;
constexpr qsizetype kRsa4096MinimumKeyDataLength = 620;

// The second piece of the text split at single spaces with empty pieces dropped: the key data.
std::optional<QStringView> keyData(QStringView line)
{
    int pieces = 0;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line.at(i) == u' ')
            ++i;
        if (i == line.size())
            break;
        const qsizetype start = i;
        while (i < line.size() && line.at(i) != u' ')
            ++i;
        if (++pieces == 2)
            return line.sliced(start, i - start);
    }
    return std::nullopt;
}

} // namespace

SSHKeyType detect(QStringView publicKey)
{
    const QString line = text::trimmed(publicKey);
    if (line.startsWith(u"ssh-ed25519 "))
        return SSHKeyType::ed25519;
    if (!line.startsWith(u"ssh-rsa "))
        return SSHKeyType::ed25519;
    const auto data = keyData(line);
    if (!data)
        return SSHKeyType::rsa4096;
    const qsizetype length = text::graphemeCount(*data);
    if (length < kRsa3072MinimumKeyDataLength)
        return SSHKeyType::rsa2048;
    if (length < kRsa4096MinimumKeyDataLength)
        return SSHKeyType::rsa3072;
    return SSHKeyType::rsa4096;
}

SSHKeyType detect(QByteArrayView publicKey)
{
    // Stateless makes a sequence cut off at the end count as an error.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(publicKey);
    if (decoder.hasError())
        return SSHKeyType::ed25519;
    return detect(QStringView(text));
}

} // namespace kestrow::SSHKeyTypeDetector
