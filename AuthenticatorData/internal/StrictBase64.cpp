#include "AuthenticatorData/internal/StrictBase64.h"

#include "platform/Crypto.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrow::strictbase64 {

namespace {

// The value of each byte as a symbol of the standard Base64 alphabet, or -1.
constexpr std::array<signed char, 256> kValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return values;
}();

int valueOf(char c)
{
    return kValues[static_cast<unsigned char>(c)];
}

// Two symbols in one lookup: the twelve bits a pair of alphabet characters stands for, the
// first character's six above the second's, or -1 when either is outside the alphabet. Indexed
// by the first byte plus 256 times the second, which is the pair read as one little-endian
// 16-bit word; 128 KiB, of which the pairs of the alphabet touch about 10. Filled on the first
// decode rather than at every program's start (and not as a constant expression: its 65,536
// steps pass what some compilers evaluate).
using PairTable = std::array<std::int16_t, 65536>;
const PairTable& pairTable()
{
    static const PairTable pairs = [] {
        PairTable table{};
        for (int second = 0; second < 256; ++second) {
            for (int first = 0; first < 256; ++first) {
                const int high = kValues[std::size_t(first)], low = kValues[std::size_t(second)];
                table[std::size_t(first | (second << 8))] =
                    static_cast<std::int16_t>(high < 0 || low < 0 ? -1 : (high << 6) | low);
            }
        }
        return table;
    }();
    return pairs;
}

int pairValueOf(const PairTable& pairs, const char* pair)
{
    return pairs[std::size_t(static_cast<unsigned char>(pair[0])) |
                 (std::size_t(static_cast<unsigned char>(pair[1])) << 8)];
}

qsizetype paddingOf(QByteArrayView text)
{
    const qsizetype size = text.size();
    if (size == 0 || text[size - 1] != '=')
        return 0;
    return size > 1 && text[size - 2] == '=' ? 2 : 1;
}

} // namespace

qsizetype decodedSize(QByteArrayView text)
{
    if (text.size() % 4 != 0)
        return -1;
    return text.size() / 4 * 3 - paddingOf(text);
}

bool decodeInto(QByteArrayView text, char* out)
{
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return false;
    const char* const data = text.data();
    const qsizetype padding = paddingOf(text);
    auto* to = reinterpret_cast<unsigned char*>(out);
    const PairTable& pairs = pairTable();
    // Any symbol outside the alphabet sets the sign bit of `invalid`.
    int invalid = 0;
    const qsizetype whole = padding > 0 ? size - 4 : size;
    qsizetype i = 0;
    for (; i < whole; i += 4) {
        const int high = pairValueOf(pairs, data + i), low = pairValueOf(pairs, data + i + 2);
        invalid |= high | low;
        const unsigned quad = (unsigned(high) << 12) | unsigned(low);
        *to++ = static_cast<unsigned char>(quad >> 16);
        *to++ = static_cast<unsigned char>(quad >> 8);
        *to++ = static_cast<unsigned char>(quad);
    }
    if (padding > 0) {
        const int a = valueOf(data[i]), b = valueOf(data[i + 1]);
        const int c = padding == 1 ? valueOf(data[i + 2]) : 0;
        invalid |= a | b | c;
        // The last symbol before the padding may carry no bits beyond the bytes it ends.
        if (invalid >= 0 && ((padding == 2 && (b & 0x0f) != 0) || (padding == 1 && (c & 0x03) != 0)))
            invalid = -1;
        *to++ = static_cast<unsigned char>((unsigned(a) << 2) | (unsigned(b) >> 4));
        if (padding == 1)
            *to++ = static_cast<unsigned char>((unsigned(b) << 4) | (unsigned(c) >> 2));
    }
    return invalid >= 0;
}

std::optional<QByteArray> decode(QByteArrayView text)
{
    const qsizetype size = decodedSize(text);
    if (size < 0)
        return std::nullopt;
    QByteArray out(size, Qt::Uninitialized);
    if (!decodeInto(text, out.data())) {
        crypto::secureWipe(out);
        return std::nullopt;
    }
    return out;
}

} // namespace kestrow::strictbase64
