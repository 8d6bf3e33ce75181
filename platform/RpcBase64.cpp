#include "platform/RpcBase64.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTROW_RPC_BASE64_SSSE3 1
#endif

namespace kestrow::RpcBase64 {

#if defined(KESTROW_RPC_BASE64_SSSE3)

namespace {

// Whether this processor has the byte shuffles (SSSE3) the blocks below use; asked once.
bool haveShuffles()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

__attribute__((target("ssse3"))) qsizetype decodeWithShuffles(const unsigned char* in, qsizetype blocks, char* out,
                                                              bool& invalid)
{
    // Each group's 24 bits lie in a 32-bit lane, lowest byte first: its three bytes in order.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (qsizetype block = 0; block < blocks; ++block, in += 16, out += 12) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        // The alphabet is three ranges and two single characters; a byte from 0x80 is negative to
        // the signed comparisons and falls in none of them.
        const auto within = [&](char first, char last) {
            return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(char(first - 1))),
                                 _mm_cmpgt_epi8(_mm_set1_epi8(char(last + 1)), c));
        };
        const __m128i upper = within('A', 'Z'), lower = within('a', 'z'), digit = within('0', '9');
        const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+')), slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
        const __m128i valid = _mm_or_si128(_mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, plus)), slash);
        if (_mm_movemask_epi8(valid) != 0xffff) {
            invalid = true;
            return block;
        }
        // 'A' is 0, 'a' 26, '0' 52, '+' 62 and '/' 63.
        const __m128i shift = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)), _mm_and_si128(lower, _mm_set1_epi8(-71))),
            _mm_or_si128(_mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(4)), _mm_and_si128(plus, _mm_set1_epi8(19))),
                         _mm_and_si128(slash, _mm_set1_epi8(16))));
        const __m128i values = _mm_add_epi8(c, shift);
        // Two characters' six bits into twelve (the first the high ones), two of those into 24.
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(groups, order));
    }
    return blocks;
}

__attribute__((target("ssse3"))) qsizetype encodeWithShuffles(const unsigned char* from, qsizetype blocks, char* to)
{
    // Each group's bytes s0 s1 s2 into a 32-bit lane as s1 s0 s2 s1: its low half reads s0s1 and
    // its high half s1s2 as 16-bit numbers, which hold the four characters' bits.
    const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    for (qsizetype block = 0; block < blocks; ++block, from += 12, to += 16) {
        const __m128i lanes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), spread);
        // The first and third characters' bits, moved to bytes 0 and 2 by a high multiply; the
        // second and fourth's to bytes 1 and 3 by a low one.
        const __m128i firstThird =
            _mm_mulhi_epu16(_mm_and_si128(lanes, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i secondFourth =
            _mm_mullo_epi16(_mm_and_si128(lanes, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i indices = _mm_or_si128(firstThird, secondFourth);
        // 0 to 25 are 'A' on, 26 to 51 'a' on, 52 to 61 '0' on, 62 '+' and 63 '/'.
        const auto above = [&](char value, char add) {
            return _mm_and_si128(_mm_cmpgt_epi8(indices, _mm_set1_epi8(value)), _mm_set1_epi8(add));
        };
        const __m128i shift = _mm_add_epi8(_mm_add_epi8(_mm_set1_epi8(65), above(25, 6)),
                                           _mm_add_epi8(_mm_add_epi8(above(51, -75), above(61, -15)), above(62, 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi8(indices, shift));
    }
    return blocks;
}

} // namespace

qsizetype decodeBlocks(const unsigned char* in, qsizetype blocks, char* out, bool& invalid)
{
    return haveShuffles() ? decodeWithShuffles(in, blocks, out, invalid) : 0;
}

qsizetype encodeBlocks(const unsigned char* from, qsizetype blocks, char* to)
{
    return haveShuffles() ? encodeWithShuffles(from, blocks, to) : 0;
}

#else

qsizetype decodeBlocks(const unsigned char*, qsizetype, char*, bool&)
{
    return 0;
}

qsizetype encodeBlocks(const unsigned char*, qsizetype, char*)
{
    return 0;
}

#endif

} // namespace kestrow::RpcBase64
