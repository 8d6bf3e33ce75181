#include "core/Base32.h"

#include "core/Text.h"

#include <QStringBuilder>

#include <array>
#include <cstdint>

namespace kestrow {

Base32Error::Base32Error(QString character)
    : CodedError(Base32ErrorCode::invalidCharacter,
                 QStringLiteral("String contains invalid Base32 character: '") % character % QLatin1Char('\'')),
      m_character(std::move(character))
{}

namespace Base32 {

namespace {

constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 128> makeDecodeTable()
{
    std::array<std::int8_t, 128> table{};
    for (auto& entry : table)
        entry = kInvalid;
    for (std::int8_t index = 0; index < 32; ++index)
        table[static_cast<unsigned char>(kAlphabet[index])] = index;
    return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

int alphabetIndex(char16_t unit) noexcept
{
    return unit < kDecodeTable.size() ? kDecodeTable[unit] : kInvalid;
}

// Steps a to d of the normalisation, in their order: diacritics folded, white space, line breaks
// and '-' removed, upper-cased, '=' removed.
QString normalized(QStringView text)
{
    const QString folded = text::foldDiacritics(text);
    QString compact;
    compact.reserve(folded.size());
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const QChar unit = folded.at(i);
        char32_t codePoint = unit.unicode();
        qsizetype width = 1;
        if (unit.isHighSurrogate() && i + 1 < folded.size() && folded.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, folded.at(i + 1));
            width = 2;
        }
        if (!text::isWhitespaceOrNewline(codePoint) && codePoint != U'-')
            compact.append(QStringView(folded).mid(i, width));
        i += width - 1;
    }
    QString upper = text::upperCased(compact);
    upper.remove(QLatin1Char('='));
    return upper;
}

// The user-perceived character that holds the code unit at `index`, the first one outside the
// alphabet. Everything before it is single alphabet letters, so the character either starts
// there or is the letter just before it with a combining unit attached.
QString offendingCharacter(QStringView text, qsizetype index)
{
    if (index > 0) {
        const QString withPrevious = text::graphemePrefix(text.mid(index - 1), 1);
        if (withPrevious.size() > 1)
            return withPrevious;
    }
    return text::graphemePrefix(text.mid(index), 1);
}

} // namespace

QString encode(QByteArrayView bytes)
{
    QString out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int pending = 0;
    for (const char byte : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(byte);
        pending += 8;
        while (pending >= 5) {
            pending -= 5;
            out.append(QLatin1Char(kAlphabet[(buffer >> pending) & 0x1F]));
        }
    }
    if (pending > 0)
        out.append(QLatin1Char(kAlphabet[(buffer << (5 - pending)) & 0x1F]));
    return out;
}

QByteArray decode(QStringView text)
{
    const QString clean = normalized(text);
    QByteArray out;
    out.reserve(clean.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int pending = 0;
    for (qsizetype i = 0; i < clean.size(); ++i) {
        const int index = alphabetIndex(clean.at(i).unicode());
        if (index == kInvalid)
            throw Base32Error(offendingCharacter(clean, i));
        buffer = (buffer << 5) | static_cast<std::uint32_t>(index);
        pending += 5;
        if (pending >= 8) {
            pending -= 8;
            out.append(static_cast<char>((buffer >> pending) & 0xFF));
        }
    }
    return out;
}

} // namespace Base32
} // namespace kestrow
