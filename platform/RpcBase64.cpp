#include "platform/RpcBase64.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KESTROW_RPC_BASE64_SSSE3 1
#endif

namespace kestrow::RpcBase64 {

#if defined(KESTROW_RPC_BASE64_SSSE3)

namespace {

// The processor is asked with CPUID itself, once, when a reply is first decoded, rather than
// through __builtin_cpu_supports: that links the compiler's own table of processor features,
// whose constructor asks the processor dozens of questions at every start of every program that
// links this file (the tool's `--version` as much as its list), each of them a trap to the
// hypervisor on a virtual machine.
bool haveShuffles()
{
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
    }();
    return have;
}

// What the decoding's byte shuffles look up, sixteen bytes each, for the narrow blocks and for
// each half of the wide ones alike (what each means is said where the narrow blocks use it).
alignas(16) constexpr unsigned char kGroupOrder[16] = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 0x80, 0x80, 0x80, 0x80};
alignas(16) constexpr unsigned char kLowNibbleMasks[16] = {0xa8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8,
                                                           0xf8, 0xf8, 0xf0, 0x54, 0x50, 0x50, 0x50, 0x54};
alignas(16) constexpr unsigned char kHighNibbleBits[16] = {1, 2, 4, 8, 16, 32, 64, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(16) constexpr signed char kShifts[16] = {0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0};

__attribute__((target("ssse3"))) __m128i table(const void* bytes)
{
    return _mm_load_si128(static_cast<const __m128i*>(bytes));
}

__attribute__((target("ssse3"))) qsizetype decodeWithShuffles(const unsigned char* in, qsizetype blocks, char* out,
                                                              bool& invalid)
{
    // Each group's 24 bits lie in a 32-bit lane, lowest byte first: its three bytes in order.
    const __m128i order = table(kGroupOrder);
    const __m128i masks = table(kLowNibbleMasks);
    const __m128i bits = table(kHighNibbleBits);
    const __m128i shifts = table(kShifts);
    for (qsizetype block = 0; block < blocks; ++block, in += 16, out += 12) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        // A character is base64 when its high nibble is one of those its low nibble allows:
        // each low nibble's mask has a bit per high nibble 0 to 7 (2 for '+' and '/', 3 for
        // digits, 4 and 5 for capitals, 6 and 7 for small letters), and a byte from 0x80 has a
        // high nibble with no bit.
        const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), _mm_set1_epi8(0x0f));
        const __m128i low = _mm_and_si128(c, _mm_set1_epi8(0x0f));
        const __m128i allowed = _mm_shuffle_epi8(masks, low);
        const __m128i bit = _mm_shuffle_epi8(bits, high);
        const __m128i missing = _mm_cmpeq_epi8(_mm_and_si128(allowed, bit), _mm_setzero_si128());
        if (_mm_movemask_epi8(missing) != 0) {
            invalid = true;
            return block;
        }
        // What turns a character into its value goes by its high nibble too, '/' moved to an
        // entry of its own: 'A' is 0, 'a' 26, '0' 52, '+' 62 and '/' 63.
        const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
        const __m128i values = _mm_add_epi8(c, _mm_shuffle_epi8(shifts, _mm_add_epi8(high, slash)));
        // Two characters' six bits into twelve (the first the high ones), two of those into 24.
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(groups, order));
    }
    return blocks;
}

// Whether this processor has them 32 bytes wide as well (AVX2), and the system saves the wide
// registers across a switch of tasks (OSXSAVE, and XCR0's SSE and AVX state); asked once.
bool haveWideShuffles()
{
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
            return false;
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        if ((low & 0x6) != 0x6)
            return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
    }();
    return have;
}

// decodeWithShuffles two blocks at a step, in each 128-bit half of the register as there, while
// the room after a step holds the eight bytes of scratch it writes past its 24 (two blocks
// before the last, at the most). A step with a character that is not base64 ends it: the
// narrow blocks then find which block holds it.
__attribute__((target("avx2"))) qsizetype decodeWithWideShuffles(const unsigned char* in, qsizetype blocks, char* out)
{
    const __m256i order = _mm256_broadcastsi128_si256(table(kGroupOrder));
    const __m256i masks = _mm256_broadcastsi128_si256(table(kLowNibbleMasks));
    const __m256i bits = _mm256_broadcastsi128_si256(table(kHighNibbleBits));
    const __m256i shifts = _mm256_broadcastsi128_si256(table(kShifts));
    // Each half's twelve bytes side by side, the two halves' four bytes of scratch after them.
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    qsizetype block = 0;
    for (; block + 3 <= blocks; block += 2, in += 32, out += 24) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(c, 4), _mm256_set1_epi8(0x0f));
        const __m256i low = _mm256_and_si256(c, _mm256_set1_epi8(0x0f));
        const __m256i allowed = _mm256_shuffle_epi8(masks, low);
        const __m256i bit = _mm256_shuffle_epi8(bits, high);
        const __m256i missing = _mm256_cmpeq_epi8(_mm256_and_si256(allowed, bit), _mm256_setzero_si256());
        if (_mm256_movemask_epi8(missing) != 0)
            break;
        const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
        const __m256i values = _mm256_add_epi8(c, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(high, slash)));
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, order), halves));
    }
    return block;
}

__attribute__((target("ssse3"))) qsizetype encodeWithShuffles(const unsigned char* from, qsizetype blocks, char* to)
{
    // Each group's bytes s0 s1 s2 into a 32-bit lane as s1 s0 s2 s1: its low half reads s0s1 and
    // its high half s1s2 as 16-bit numbers, which hold the four characters' bits.
    const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m128i offsets = _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
    for (qsizetype block = 0; block < blocks; ++block, from += 12, to += 16) {
        const __m128i lanes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), spread);
        // The first and third characters' bits, moved to bytes 0 and 2 by a high multiply; the
        // second and fourth's to bytes 1 and 3 by a low one.
        const __m128i firstThird =
            _mm_mulhi_epu16(_mm_and_si128(lanes, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i secondFourth =
            _mm_mullo_epi16(_mm_and_si128(lanes, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i indices = _mm_or_si128(firstThird, secondFourth);
        // What turns a value into its character, looked up by a small number: 1 to 12 for 52 to
        // 63 (digits, '+', '/'), 13 for 0 to 25 (capitals) and 0 for 26 to 51 (small letters).
        const __m128i reduced =
            _mm_or_si128(_mm_subs_epu8(indices, _mm_set1_epi8(51)),
                         _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), indices), _mm_set1_epi8(13)));
        const __m128i shift = _mm_shuffle_epi8(offsets, reduced);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi8(indices, shift));
    }
    return blocks;
}

} // namespace

qsizetype decodeBlocks(const unsigned char* in, qsizetype blocks, char* out, bool& invalid)
{
    if (!haveShuffles())
        return 0;
    const qsizetype wide = haveWideShuffles() ? decodeWithWideShuffles(in, blocks, out) : 0;
    return wide + decodeWithShuffles(in + 16 * wide, blocks - wide, out + 12 * wide, invalid);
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
