#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrow {

// What a StrictJsonScanner throws on text that is not strict JSON; its reader turns it into an
// error of its own (or, for a fast path, into "decode this the usual way").
struct StrictJsonError {};

// A reader's table of the keys it knows: one kind's own and those every kind shares, sorted by
// key as the writer emits them, so that an object's next key is almost always the entry after
// the last one matched. `Field` has a `key` that compares in the writer's order.
template <typename Field, std::size_t Own, std::size_t Shared>
constexpr std::array<Field, Own + Shared> sortedFieldTable(const std::array<Field, Own>& own,
                                                           const std::array<Field, Shared>& shared)
{
    std::array<Field, Own + Shared> all{};
    std::copy(own.begin(), own.end(), all.begin());
    std::copy(shared.begin(), shared.end(), all.begin() + Own);
    std::sort(all.begin(), all.end(), [](const Field& a, const Field& b) { return a.key < b.key; });
    return all;
}

// The tokens of strict JSON (RFC 8259) over UTF-8 text, for readers that walk a document once
// without building a tree: invalid UTF-8, raw control characters in strings, lone surrogates,
// malformed numbers or literals are refused. Nesting and keys are the reader's to check.
class StrictJsonScanner {
public:
    explicit StrictJsonScanner(QByteArrayView text)
        : m_at(reinterpret_cast<const unsigned char*>(text.data())), m_end(m_at + text.size())
    {}

    // Where the scanner stands in its text: a reader of text that arrives in pieces goes back
    // there with a scanner of its own once more of it has come.
    const char* position() const { return reinterpret_cast<const char*>(m_at); }
    // The bytes left from there to the end of the text, negative after a cut-off escape.
    qsizetype left() const { return m_end - m_at; }

    // The next byte, or -1 at the end of the text.
    int peek() const { return m_at < m_end ? *m_at : -1; }
    bool atEnd() const { return m_at == m_end; }
    void advance() { ++m_at; }
    // Passes over `count` bytes (at most left()) that the reader has checked itself.
    void advance(qsizetype count) { m_at += count; }
    void expect(unsigned char c)
    {
        if (peek() != c)
            fail();
        ++m_at;
    }
    void skipSpace()
    {
        // A compact document has none: a byte above the space ends it at once.
        if (m_at < m_end && *m_at > ' ')
            return;
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }
    // Consumes exactly `word` ("true", "false", "null"): compared whole where the text holds as
    // many bytes, since a large document holds a few flags per record; otherwise (or when it
    // differs) byte by byte, so a text cut off inside the word fails where it ends.
    void literal(const char* word)
    {
        const std::size_t length = std::char_traits<char>::length(word);
        if (std::size_t(m_end - m_at) >= length && std::memcmp(m_at, word, length) == 0) {
            m_at += length;
            return;
        }
        literalByBytes(word);
    }
    // A `true` or `false`; nothing consumed and no value when the next value is of another kind.
    std::optional<bool> boolean()
    {
        if (peek() == 't') {
            literal("true");
            return true;
        }
        if (peek() == 'f') {
            literal("false");
            return false;
        }
        return std::nullopt;
    }
    // One number; its value, which must be finite.
    double number();
    // One string, unescaped in UTF-8. A string with nothing to unescape refers to the text read
    // rather than copying it, so it must not outlive that text.
    QByteArray string();
    // The same for a string of plain bytes (printable ASCII but the quote and the backslash), as
    // a view of the text, read in line: most strings of a large document are such, and short.
    // For any other string (or a text that ends inside it) nothing is consumed and there is no
    // value: string() reads it, or fails, as it would have.
    std::optional<QByteArrayView> plainString()
    {
        if (m_at == m_end || *m_at != '"')
            return std::nullopt;
        const unsigned char* const first = m_at + 1;
        const unsigned char* const end = skipPlain(first, m_end);
        if (end == m_end || *end != '"')
            return std::nullopt;
        m_at = end + 1;
        return QByteArrayView(reinterpret_cast<const char*>(first), end - first);
    }
    // An object: calls `member` with each key (unescaped, as string() gives it), the scanner
    // then at the member's value, which `member` must consume.
    template <typename Member>
    void members(Member&& member)
    {
        membersKeyedBy([this] { return string(); }, std::forward<Member>(member));
    }
    // An array: calls `element` at each element, which `element` must consume.
    template <typename Element>
    void elements(Element&& element)
    {
        expect('[');
        skipSpace();
        if (peek() == ']') {
            advance();
            return;
        }
        for (;;) {
            skipSpace();
            element();
            skipSpace();
            if (peek() != ',')
                return expect(']');
            advance();
        }
    }
    // One value of any kind, checked and passed over; objects and arrays nested at most
    // `depthLeft` levels.
    void skipValue(int depthLeft);

    // An object read against a table of the fields a reader knows (an array from
    // sortedFieldTable, or a span of one; each entry has a `key` and says whether it is `required`): `value(entry)`
    // reads a known field's value, the scanner at it; a member of no known key is passed over, its value nested at most
    // `depthLeft` levels; a null is an absent optional field. A field given twice, a required one
    // null or missing call `decline`, which must not return. Keys are looked for from the entry
    // after the last one matched: a writer gives them in the table's order.
    template <typename Table, typename Value, typename Decline>
    void fields(const Table& table, int depthLeft, Value&& value, Decline&& decline)
    {
        const int count = int(std::size(table));
        if (count > 32) // a table's fields are tracked in 32 bits
            fail();
        std::uint32_t seen = 0;
        int next = 0;
        // The entry of the next key, or -1 for a key the table does not know.
        const auto keyEntry = [&]() -> int {
            // A key spelt plainly is taken as it stands: most keys of a large document are, and
            // reading each as a string first was much of its cost. (A table's keys hold no quote
            // or backslash, so one that stands there between quotes is the whole key.) The one
            // the writer gives next is tried first, then those after it: a writer leaves out the
            // fields it has no value for.
            for (int tried = 0, at = next; tried < count; ++tried, at = at + 1 == count ? 0 : at + 1) {
                const std::string_view candidate = table[std::size_t(at)].key;
                const auto length = qsizetype(candidate.size());
                if (m_end - m_at > length + 1 && m_at[0] == '"' && m_at[length + 1] == '"' &&
                    sameBytes(m_at + 1, candidate)) {
                    m_at += length + 2;
                    return at;
                }
            }
            // A key with escapes, or one the table does not know.
            const QByteArray key = string();
            for (int tried = 0, at = next; tried < count; ++tried, at = at + 1 == count ? 0 : at + 1) {
                const std::string_view candidate = table[std::size_t(at)].key;
                if (qsizetype(candidate.size()) == key.size() &&
                    std::memcmp(candidate.data(), key.constData(), candidate.size()) == 0)
                    return at;
            }
            return -1;
        };
        membersKeyedBy(keyEntry, [&](int match) {
            if (match < 0) {
                skipValue(depthLeft);
                return;
            }
            next = match + 1 == count ? 0 : match + 1;
            if (seen & (1u << match))
                decline();
            seen |= 1u << match;
            const auto& entry = table[std::size_t(match)];
            if (peek() == 'n') {
                literal("null");
                if (entry.required)
                    decline();
                return;
            }
            value(entry);
        });
        for (int i = 0; i < count; ++i)
            if (table[std::size_t(i)].required && !(seen & (1u << i)))
                decline();
    }

    [[noreturn]] static void fail() { throw StrictJsonError{}; }
    static constexpr std::array<std::int8_t, 256> kHexValues = [] {
        std::array<std::int8_t, 256> values{};
        values.fill(-1);
        for (int d = 0; d < 10; ++d)
            values[std::size_t('0' + d)] = std::int8_t(d);
        for (int d = 0; d < 6; ++d) {
            values[std::size_t('a' + d)] = std::int8_t(10 + d);
            values[std::size_t('A' + d)] = std::int8_t(10 + d);
        }
        return values;
    }();
    // The value of a hexadecimal digit of either case, -1 for any other byte: looked up rather
    // than compared, since ids are read 32 digits at a time.
    static int hexDigit(int c) { return c >= 0 && c < int(kHexValues.size()) ? kHexValues[std::size_t(c)] : -1; }

    // Past the plain bytes from `at` (see plainString: none a quote, a backslash, a control byte
    // or one past ASCII), up to `end`: sixteen at a time where the processor compares that many
    // at once, then one at a time. Strings of a list reply run to megabytes (the frame's base64
    // above all), and a byte at a time was most of their reading.
    static const unsigned char* skipPlain(const unsigned char* at, const unsigned char* end)
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (end - at >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            // As signed bytes, those from 0x80 are negative: below 0x20 as well.
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                             _mm_cmplt_epi8(bytes, space));
            if (const int mask = _mm_movemask_epi8(special))
                return at + std::countr_zero(unsigned(mask));
            at += 16;
        }
#endif
        while (at < end && *at >= 0x20 && *at < 0x80 && *at != '"' && *at != '\\')
            ++at;
        return at;
    }

private:
    // Whether the `key.size()` bytes at `at` are `key`'s, compared a word at a time in line: a
    // key is a few bytes, and a call to compare them was a fair part of a large document's cost.
    static bool sameBytes(const unsigned char* at, std::string_view key)
    {
        const std::size_t size = key.size();
        const auto word = [](const void* from) {
            std::uint64_t value;
            std::memcpy(&value, from, sizeof value);
            return value;
        };
        const auto half = [](const void* from) {
            std::uint32_t value;
            std::memcpy(&value, from, sizeof value);
            return value;
        };
        if (size >= 8) {
            // Whole words, then the last eight bytes, which may overlap the words before.
            for (std::size_t i = 0; i + 8 <= size; i += 8)
                if (word(at + i) != word(key.data() + i))
                    return false;
            return word(at + size - 8) == word(key.data() + size - 8);
        }
        if (size >= 4)
            return half(at) == half(key.data()) && half(at + size - 4) == half(key.data() + size - 4);
        for (std::size_t i = 0; i < size; ++i)
            if (at[i] != static_cast<unsigned char>(key[i]))
                return false;
        return true;
    }

    // An object whose keys `readKey` reads (the scanner at a key's opening quote); `member` gets
    // what it returns, the scanner at the member's value, which `member` must consume.
    template <typename ReadKey, typename Member>
    void membersKeyedBy(ReadKey&& readKey, Member&& member)
    {
        expect('{');
        skipSpace();
        if (peek() == '}') {
            advance();
            return;
        }
        for (;;) {
            skipSpace();
            auto key = readKey();
            skipSpace();
            expect(':');
            skipSpace();
            member(std::move(key));
            skipSpace();
            if (peek() != ',')
                return expect('}');
            advance();
        }
    }

    void literalByBytes(const char* word);
    unsigned hex4();
    void copyUtf8Sequence(QByteArray& out);

    const unsigned char* m_at;
    const unsigned char* m_end;
};

} // namespace kestrow
