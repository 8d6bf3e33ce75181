#include "platform/Base64Blocks.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KESTROW_BASE64_SSSE3 1
#include <immintrin.h>
#endif

namespace kestrow::base64 {

#if KESTROW_BASE64_SSSE3

namespace {

// Sixteen characters at a time with byte shuffles (SSSE3, which every x86-64 processor of the
// last fifteen years has; the caller's own loop serves the others). A character's high nibble
// picks its class, its low nibble the classes in which it is not of the alphabet; the offset
// that maps it to its value is picked by the class too, '/' apart.
[[gnu::target("ssse3")]] qsizetype decodeBlocksSsse3(const char* in, qsizetype length, char* out) noexcept
{
    // Per low nibble: a bit for every class in which that nibble is no alphabet character (bit
    // 0x10, set in all, for the classes of control characters and bytes from 0x80).
    const __m128i invalidLow = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                             0x1B, 0x1B, 0x1B, 0x1A);
    // Per high nibble: its class's bit ("+/" and the digits, then upper and lower case letters in
    // two halves each, which differ in where their alphabet ends).
    const __m128i classOfHigh = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                              0x10, 0x10, 0x10, 0x10);
    // Per high nibble (one less for '/'): what to add to the character for its value.
    const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i slash = _mm_set1_epi8('/');
    // Four values a, b, c, d to a << 18 | b << 12 | c << 6 | d in each 32-bit lane, then the
    // lanes' three bytes each, high byte first, side by side.
    const __m128i pairs = _mm_set1_epi32(0x01400140);
    const __m128i quads = _mm_set1_epi32(0x00011000);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);

    qsizetype done = 0;
    for (; done + 16 <= length; done += 16, out += 12) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
        const __m128i low = _mm_and_si128(text, nibble);
        const __m128i invalid = _mm_and_si128(_mm_shuffle_epi8(invalidLow, low), _mm_shuffle_epi8(classOfHigh, high));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(invalid, _mm_setzero_si128())) != 0xFFFF)
            break;
        const __m128i slashes = _mm_cmpeq_epi8(text, slash); // -1 where '/', moving it to the class before
        const __m128i values = _mm_add_epi8(text, _mm_shuffle_epi8(offsets, _mm_add_epi8(high, slashes)));
        const __m128i bytes = _mm_madd_epi16(_mm_maddubs_epi16(values, pairs), quads);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, order));
    }
    return done;
}

bool hasSsse3() noexcept
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

} // namespace

qsizetype decodeBlocks(const char* in, qsizetype length, char* out) noexcept
{
    return hasSsse3() ? decodeBlocksSsse3(in, length, out) : 0;
}

#else

qsizetype decodeBlocks(const char*, qsizetype, char*) noexcept { return 0; }

#endif

} // namespace kestrow::base64
