#pragma once

#include <QtGlobal>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// The decoding tables of the base64 the local RPC's messages carry (standard alphabet, padded),
// shared by the reader of whole frames and the one that decodes a reply as it arrives.
namespace kestrow::RpcBase64 {

// The value of each standard base64 character, -1 for every other byte.
inline constexpr auto kValues = [] {
    std::array<signed char, 256> values{};
    for (signed char& value : values)
        value = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return values;
}();

// The same values already in their place within a group of four characters (the first
// character's six bits at the top of 24), and a bit above the 24 for every other byte: a
// group's bits are four loads and an or, and one test says whether all four were base64.
inline constexpr std::uint32_t kNotBase64 = 1u << 24;
inline constexpr auto kGroupBits = [] {
    std::array<std::array<std::uint32_t, 256>, 4> bits{};
    for (int place = 0; place < 4; ++place)
        for (int c = 0; c < 256; ++c)
            bits[std::size_t(place)][std::size_t(c)] =
                kValues[std::size_t(c)] < 0 ? kNotBase64 : std::uint32_t(kValues[std::size_t(c)]) << (18 - 6 * place);
    return bits;
}();

// The twelve bits of two characters side by side, indexed by the first character's byte plus 256
// times the second's, -1 where either is not base64: a group of four is two lookups. 128 KiB, of
// which the pairs of the alphabet touch about eight; filled on first use.
inline const std::array<std::int16_t, 65536>& pairValues()
{
    static const auto pairs = [] {
        std::array<std::int16_t, 65536> table{};
        for (int second = 0; second < 256; ++second) {
            for (int first = 0; first < 256; ++first) {
                const int high = kValues[std::size_t(first)], low = kValues[std::size_t(second)];
                table[std::size_t(first | second << 8)] =
                    static_cast<std::int16_t>(high < 0 || low < 0 ? -1 : high << 6 | low);
            }
        }
        return table;
    }();
    return pairs;
}

// The two characters that spell each twelve bits, the high six first: three bytes are written
// as two lookups rather than four.
inline constexpr auto kEncodedPairs = [] {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<std::array<char, 2>, 4096> pairs{};
    for (int bits = 0; bits < 4096; ++bits)
        pairs[std::size_t(bits)] = {alphabet[bits >> 6], alphabet[bits & 63]};
    return pairs;
}();

// Eight bytes in the order they lie in memory, as one big-endian number and back (Qt's own
// swap compiles to a shift per byte here; the builtin is one instruction).
inline std::uint64_t loadBigEndian(const unsigned char* from)
{
    std::uint64_t value;
    std::memcpy(&value, from, sizeof value);
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64(value);
    return value;
}
inline void storeBigEndian(char* to, std::uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64(value);
    std::memcpy(to, &value, sizeof value);
}

// Sixteen characters at a step where the processor has byte shuffles (0 blocks elsewhere, and the
// caller goes on group by group): decodes up to `blocks` blocks of sixteen characters at `in`,
// each to twelve bytes at `out` followed by four bytes of scratch that the next block or the
// caller writes over, so `out` needs room for 12 * blocks + 4. `out` may be the text's own memory
// from any point at or before `in`: a block is read before its bytes are written. Stops before a
// block with a character that is not base64 and sets `invalid`. Returns the blocks decoded.
qsizetype decodeBlocks(const unsigned char* in, qsizetype blocks, char* out, bool& invalid);
// Encodes up to `blocks` blocks of twelve bytes at `from` (each read as sixteen, so 12 * blocks
// + 4 bytes must be readable) to sixteen characters each at `to`. Returns the blocks encoded.
qsizetype encodeBlocks(const unsigned char* from, qsizetype blocks, char* to);

// The bits of the four characters at `in`, kNotBase64 set when one of them is not base64.
inline std::uint32_t groupBits(const unsigned char* in)
{
    return kGroupBits[0][in[0]] | kGroupBits[1][in[1]] | kGroupBits[2][in[2]] | kGroupBits[3][in[3]];
}

} // namespace kestrow::RpcBase64
