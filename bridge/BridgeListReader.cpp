#include "bridge/BridgeListReader.h"

#include "bridge/internal/ListReplyFieldByField.h"

#include "core/JsonDates.h"
#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyType.h"
#include "platform/Crypto.h"
#include "platform/StrictJsonScanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrow {

namespace {

// The reply's own levels: document, payload, kind arrays, summaries, their values.
constexpr int kMaxDepth = 64;
constexpr int kValueDepth = 5;

// What a summary's field is checked as.
enum class Type { text, boolean, date, uuid, textList, sshKeyType, sshApprovalPolicy };
// Where a field's value goes.
enum class Slot { none, id, name, detail, folderPath, scrapeMachineName, scrapeMachineId, isCliEnabled, isScraped };

struct Field {
    std::string_view key;
    Type type;
    bool required;
    Slot slot = Slot::none;
};

// What every summary but an account's holds, as the record decoding reads them.
constexpr std::array<Field, 10> kSharedFields{{
    {"createdAt", Type::date, true},
    {"environments", Type::textList, false},
    {"folderPath", Type::text, false, Slot::folderPath},
    {"id", Type::uuid, true, Slot::id},
    {"isCliEnabled", Type::boolean, true, Slot::isCliEnabled},
    {"isFavorite", Type::boolean, true},
    {"isScraped", Type::boolean, true, Slot::isScraped},
    {"scrapeMachineId", Type::text, false, Slot::scrapeMachineId},
    {"scrapeMachineName", Type::text, false, Slot::scrapeMachineName},
    {"updatedAt", Type::date, true},
}};

// A kind's own fields and the shared ones, in the host's key order.
template <std::size_t N>
constexpr auto withSharedFields(const std::array<Field, N>& own)
{
    return sortedFieldTable(own, kSharedFields);
}

constexpr std::array<Field, 9> kAccountFields{{
    {"createdAt", Type::date, true},
    {"hosts", Type::textList, false},
    {"id", Type::uuid, true, Slot::id},
    {"isCliEnabled", Type::boolean, true, Slot::isCliEnabled},
    {"isFavorite", Type::boolean, true},
    {"isScraped", Type::boolean, true},
    {"issuer", Type::text, true, Slot::name},
    {"label", Type::text, true, Slot::detail},
    {"updatedAt", Type::date, true},
}};
constexpr auto kPasswordFields = withSharedFields(std::array<Field, 5>{{
    {"expiresAt", Type::date, false},
    {"hasSecret", Type::boolean, false},
    {"name", Type::text, true, Slot::name},
    {"username", Type::text, true, Slot::detail},
    {"website", Type::text, false},
}});
constexpr auto kAPIKeyFields = withSharedFields(std::array<Field, 4>{{
    {"expiresAt", Type::date, false},
    {"hasSecret", Type::boolean, false},
    {"name", Type::text, true, Slot::name},
    {"website", Type::text, false, Slot::detail},
}});
constexpr auto kCertificateFields = withSharedFields(std::array<Field, 4>{{
    {"expirationDate", Type::date, false},
    {"issuer", Type::text, false},
    {"name", Type::text, true, Slot::name},
    {"subject", Type::text, false, Slot::detail},
}});
constexpr auto kNoteFields = withSharedFields(std::array<Field, 1>{{
    {"title", Type::text, true, Slot::name},
}});
constexpr auto kSSHKeyFields = withSharedFields(std::array<Field, 7>{{
    {"approvalPolicy", Type::sshApprovalPolicy, true},
    {"boundHosts", Type::textList, true},
    {"comment", Type::text, true},
    {"fingerprint", Type::text, true, Slot::detail},
    {"keyType", Type::sshKeyType, true},
    {"name", Type::text, true, Slot::name},
    {"publicKey", Type::text, true},
}});

struct KindFields {
    QByteArrayView key;
    const Field* fields;
    int count;
    bool required; // only `apiKeys` may be absent or null
};

template <std::size_t N>
constexpr KindFields kind(QByteArrayView key, const std::array<Field, N>& fields, bool required)
{
    static_assert(N <= 32, "a summary's fields are tracked in 32 bits");
    return {key, fields.data(), int(N), required};
}

const KindFields kKinds[BridgeListReply::kindCount] = {
    kind("accounts", kAccountFields, true), kind("passwords", kPasswordFields, true),
    kind("apiKeys", kAPIKeyFields, false),  kind("certificates", kCertificateFields, true),
    kind("notes", kNoteFields, true),       kind("sshKeys", kSSHKeyFields, true),
};

// "YYYY-MM-DDTHH:MM:SSZ", a real day and time: the form the host writes, which the record
// decoding's date reader takes too. An offset form is left to that reader.
bool isUtcDate(QByteArrayView text)
{
    return text.size() == 20 && json::isPlainUtcDate(text.data());
}

#if defined(__SSE2__)
// Whether each of the sixteen bytes at `at` is a hex digit of either case, but those that
// `hyphens` marks (bit i for byte i), which are hyphens.
bool hexOrHyphens(const unsigned char* at, int hyphens)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // As signed bytes, those from 0x80 are negative: below every range here.
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20)); // 'A' to 'F' as 'a' to 'f'
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
    const int hex = _mm_movemask_epi8(_mm_or_si128(digit, letter));
    const int hyphen = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')));
    return ((hex & ~hyphens) | (hyphen & hyphens)) == 0xffff;
}
#endif

// An id per item, its digits at random: checked sixteen bytes at a step where the processor
// compares that many at once, else by table, never by a branch per digit that would guess wrong
// at every other one.
bool isUuid(QByteArrayView text)
{
    if (text.size() != 36)
        return false;
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
#if defined(__SSE2__)
    // Bytes 0 to 15 (hyphens at 8 and 13), 16 to 31 (18 and 23) and 20 to 35 (23).
    return hexOrHyphens(at, 1 << 8 | 1 << 13) && hexOrHyphens(at + 16, 1 << 2 | 1 << 7) &&
           hexOrHyphens(at + 20, 1 << 3);
#else
    if (at[8] != '-' || at[13] != '-' || at[18] != '-' || at[23] != '-')
        return false;
    int digits = 0;
    for (const auto& [from, to] : {std::pair(0, 8), std::pair(9, 13), std::pair(14, 18), std::pair(19, 23),
                                   std::pair(24, 36)})
        for (int i = from; i < to; ++i)
            digits |= StrictJsonScanner::kHexValues[at[i]];
    return digits >= 0;
#endif
}

// Where a field's text or flag goes in the summary, by its slot; nowhere for a field the list
// does not show.
void putText(const Field& field, QByteArrayView text, BridgeListedSummary& summary)
{
    switch (field.slot) {
    case Slot::name:
        summary.name = text;
        break;
    case Slot::detail:
        summary.detail = text;
        break;
    case Slot::folderPath:
        summary.folderPath = text;
        break;
    case Slot::scrapeMachineName:
        summary.scrapeMachineName = text;
        break;
    case Slot::scrapeMachineId:
        summary.scrapeMachineId = text;
        break;
    default:
        break;
    }
}

void putFlag(const Field& field, bool flag, BridgeListedSummary& summary)
{
    if (field.slot == Slot::isCliEnabled)
        summary.isCliEnabled = flag;
    else if (field.slot == Slot::isScraped)
        summary.isScraped = flag;
}

// The bytes that open a field in the host's form, `,"key":`; the first field of a summary has
// `{` where the others have the comma.
struct Opening {
    alignas(16) std::array<char, 32> bytes{};
    int size = 0;
    // A bit for each of its bytes but the first, which is the comma or the brace.
    std::uint32_t compared = 0;
};

template <std::size_t N>
constexpr std::array<Opening, N> openingsOf(const std::array<Field, N>& fields)
{
    std::array<Opening, N> openings{};
    for (std::size_t i = 0; i < N; ++i) {
        Opening& opening = openings[i];
        const std::string_view key = fields[i].key;
        if (key.size() + 4 >= opening.bytes.size())
            throw "a key too long for its opening"; // at compile time: the tables are constant
        opening.bytes[0] = ',';
        opening.bytes[1] = '"';
        for (std::size_t c = 0; c < key.size(); ++c)
            opening.bytes[2 + c] = key[c];
        opening.bytes[2 + key.size()] = '"';
        opening.bytes[3 + key.size()] = ':';
        opening.size = int(key.size()) + 4;
        opening.compared = (std::uint32_t(1) << opening.size) - 2;
    }
    return openings;
}

// A summary read in one go where it is in the form the host writes: no white space, every key
// spelt plainly in the table's order, at most once, none unknown, no null, and every text plain
// as StrictJsonScanner::plainString takes it. That is the form of nearly every summary of a
// large reply, and reading it so spares the general reading its per-key search and per-value
// dispatch. Anything else it leaves at once, having changed nothing, to the general reading of
// the same bytes, which takes or declines it; what this takes, that reading takes alike.
class FittedSummary final {
public:
    explicit FittedSummary(const StrictJsonScanner& scanner) : m_scanner(scanner) {}

    // The bytes the summary took, or 0 when it is left to the general reading.
    qsizetype read(const Field* fields, const Opening* openings, int count, BridgeListedSummary& summary)
    {
        const char* const start = m_scanner.position();
        char lead = '{';
        for (int i = 0; i < count; ++i) {
            const Field& field = fields[i];
            if (!opens(openings[i], lead)) {
                if (field.required)
                    return 0;
                continue;
            }
            lead = ',';
            if (!value(field, summary))
                return 0;
        }
        if (lead == '{' || m_scanner.peek() != '}')
            return 0;
        m_scanner.advance();
        return m_scanner.position() - start;
    }

private:
    const unsigned char* at() const { return reinterpret_cast<const unsigned char*>(m_scanner.position()); }

    bool opens(const Opening& opening, char lead)
    {
        const auto size = qsizetype(opening.size);
        if (m_scanner.peek() != static_cast<unsigned char>(lead))
            return false;
#if defined(__SSE2__)
        // Compared thirty-two bytes at once where the text holds as many: a call to compare a
        // few bytes, a few times a summary, was a good part of a summary's reading.
        if (m_scanner.left() >= 32) {
            const auto* text = reinterpret_cast<const __m128i*>(at());
            const auto* bytes = reinterpret_cast<const __m128i*>(opening.bytes.data());
            const auto low = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(text), bytes[0])));
            const auto high = std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(text + 1), bytes[1])));
            if (((low | high << 16) & opening.compared) != opening.compared)
                return false;
            m_scanner.advance(size);
            return true;
        }
#endif
        if (m_scanner.left() <= size || std::memcmp(at() + 1, opening.bytes.data() + 1, std::size_t(size - 1)) != 0)
            return false;
        m_scanner.advance(size);
        return true;
    }

    // A plain string of exactly `size` bytes, the quotes around it checked.
    const char* fixed(qsizetype size)
    {
        if (m_scanner.left() < size + 2 || at()[0] != '"' || at()[size + 1] != '"')
            return nullptr;
        const char* const first = m_scanner.position() + 1;
        m_scanner.advance(size + 2);
        return first;
    }

    bool word(std::string_view literal)
    {
        const auto size = qsizetype(literal.size());
        if (m_scanner.left() < size || std::memcmp(at(), literal.data(), literal.size()) != 0)
            return false;
        m_scanner.advance(size);
        return true;
    }

    bool value(const Field& field, BridgeListedSummary& summary)
    {
        switch (field.type) {
        case Type::boolean: {
            bool flag = false;
            if (word("true"))
                flag = true;
            else if (!word("false"))
                return false;
            putFlag(field, flag, summary);
            return true;
        }
        case Type::date: {
            // Its quotes are checked around exactly twenty bytes, which the date check reads.
            const char* const date = fixed(20);
            return date && json::isPlainUtcDate(date);
        }
        case Type::uuid: {
            const char* const id = fixed(36);
            if (!id || !isUuid(QByteArrayView(id, 36)))
                return false;
            summary.id = QByteArrayView(id, 36);
            return true;
        }
        case Type::textList:
            return textList();
        case Type::sshKeyType: {
            const auto raw = m_scanner.plainString();
            return raw && sshKeyTypeFromRawValue(QString::fromUtf8(*raw));
        }
        case Type::sshApprovalPolicy: {
            const auto raw = m_scanner.plainString();
            return raw && sshKeyApprovalPolicyFromRawValue(QString::fromUtf8(*raw));
        }
        case Type::text:
            break;
        }
        const std::optional<QByteArrayView> string = m_scanner.plainString();
        if (!string)
            return false;
        putText(field, *string, summary);
        return true;
    }

    bool textList()
    {
        if (m_scanner.peek() != '[')
            return false;
        m_scanner.advance();
        if (m_scanner.peek() == ']') {
            m_scanner.advance();
            return true;
        }
        for (;;) {
            if (!m_scanner.plainString())
                return false;
            const int next = m_scanner.peek();
            if (next != ',' && next != ']')
                return false;
            m_scanner.advance();
            if (next == ']')
                return true;
        }
    }

    StrictJsonScanner m_scanner;
};

constexpr auto kAccountOpenings = openingsOf(kAccountFields);
constexpr auto kPasswordOpenings = openingsOf(kPasswordFields);
constexpr auto kAPIKeyOpenings = openingsOf(kAPIKeyFields);
constexpr auto kCertificateOpenings = openingsOf(kCertificateFields);
constexpr auto kNoteOpenings = openingsOf(kNoteFields);
constexpr auto kSSHKeyOpenings = openingsOf(kSSHKeyFields);
// In the order of kKinds.
const Opening* const kOpenings[BridgeListReply::kindCount] = {
    kAccountOpenings.data(),     kPasswordOpenings.data(), kAPIKeyOpenings.data(),
    kCertificateOpenings.data(), kNoteOpenings.data(),     kSSHKeyOpenings.data(),
};

// Anything the fast path does not take: the caller decodes the reply the usual way.
struct NotFastForm {};
[[noreturn]] void notFast()
{
    throw NotFastForm{};
}

// Bytes brought in from a source at a time, at the least.
constexpr qsizetype kPieceBytes = 48 * 1024;
// What a summary takes at most but for the rare long one: when less than this is left of a
// reply that goes on, more is brought in first.
constexpr qsizetype kAheadBytes = 4 * 1024;

// The reply's text the reader works on: all of it, or the part of it a source has given that is
// still needed. Whatever part it drops it wipes, as the caller wipes a reply held whole.
class Window final {
public:
    explicit Window(QByteArrayView text) : m_text(text), m_final(true) {}
    explicit Window(const BridgeListReader::Source& source) : m_source(&source) {}
    ~Window() { crypto::secureWipe(m_buffer); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    QByteArrayView text() const { return m_source ? QByteArrayView(m_buffer) : m_text; }
    // The source has ended: text() is all there will be.
    bool isFinal() const { return m_final; }
    // Every byte read so far is still in text(), from its start.
    bool keptWhole() const { return m_keptWhole; }

    // Brings in more, keeping the text from `keepFrom` (an offset into text()) on; returns where
    // that text is now.
    qsizetype more(qsizetype keepFrom)
    {
        if (m_final)
            return keepFrom;
        if (m_keptWhole && m_buffer.size() + kPieceBytes > BridgeListReader::kKeptWhole)
            m_keptWhole = false;
        if (!m_keptWhole && keepFrom > 0) {
            const qsizetype kept = m_buffer.size() - keepFrom;
            std::memmove(m_buffer.data(), m_buffer.constData() + keepFrom, std::size_t(kept));
            crypto::secureWipe(m_buffer.data() + kept, std::size_t(keepFrom));
            m_buffer.resize(kept);
            keepFrom = 0;
        }
        pull();
        return keepFrom;
    }

    // Reads the rest of the source into text().
    void readAll()
    {
        while (!m_final)
            pull();
    }

    QByteArray take() { return std::exchange(m_buffer, QByteArray()); }

private:
    void pull()
    {
        const qsizetype size = m_buffer.size();
        // Doubling up to what is kept of the beginning; past it, room for what a piece needs.
        if (m_buffer.capacity() - size < kPieceBytes)
            m_buffer.reserve(
                std::max(size + kPieceBytes, std::min(2 * m_buffer.capacity(), BridgeListReader::kKeptWhole)));
        const qsizetype room = m_buffer.capacity() - size;
        m_buffer.resize(size + room);
        qsizetype got = 0;
        try {
            got = (*m_source)(m_buffer.data() + size, room);
        } catch (...) {
            m_buffer.resize(size);
            throw;
        }
        m_buffer.resize(size + got);
        m_final = got == 0;
    }

    QByteArrayView m_text;
    const BridgeListReader::Source* m_source = nullptr;
    QByteArray m_buffer;
    bool m_final = false;
    bool m_keptWhole = true;
};

class Reader {
public:
    Reader(Window& window, BridgeListReply& reply, const BridgeListReader::Visitor& visit, bool streamed,
           bool fitted = true)
        : m_window(window),
          m_scanner(window.text()),
          m_base(window.text().data()),
          m_reply(reply),
          m_visit(visit),
          m_streamed(streamed),
          m_fitted(fitted)
    {}

    void document()
    {
        piece([&] { m_scanner.skipSpace(); });
        bool sawId = false, sawPayload = false, sawError = false, sawToken = false, sawExpiry = false;
        objectMembers([&](QByteArrayView key) {
            if (key == "id") {
                once(sawId);
                piece([&] {
                    const QByteArrayView id = text();
                    if (!isUuid(id))
                        notFast();
                    m_reply.id = id.toByteArray();
                });
            } else if (key == "payload") {
                once(sawPayload);
                piece([&] {
                    if (peek() != '{')
                        notFast(); // null (no payload) or another type: the usual decoding says which
                });
                payload();
            } else if (key == "error") {
                once(sawError);
                piece([&] {
                    if (peek() != 'n')
                        notFast(); // an error reply is small and decoded the usual way
                    m_scanner.literal("null");
                });
            } else if (key == "sessionToken") {
                once(sawToken);
                piece([&] {
                    if (!nullValue())
                        m_reply.sessionToken = text().toByteArray();
                });
            } else if (key == "sessionExpiresAt") {
                once(sawExpiry);
                piece([&] {
                    if (!nullValue()) {
                        const QByteArrayView date = text();
                        if (!isUtcDate(date))
                            notFast();
                        m_reply.sessionExpiresAt = json::decodeDate(QString::fromLatin1(date));
                    }
                });
            } else {
                piece([&] { m_scanner.skipValue(kMaxDepth - 1); });
            }
        });
        if (!sawId || !sawPayload)
            notFast();
        // Nothing but white space to the end.
        for (;;) {
            m_scanner.skipSpace();
            if (!m_scanner.atEnd())
                notFast();
            if (m_window.isFinal())
                return;
            resume(offset());
        }
    }

private:
    // Reads one piece of the reply with `read`. Text that arrives in pieces may end inside it:
    // then its reading failed at the end of what has come, and it is read again from its start
    // once more has come. A piece keeps nothing of a failed reading, so what it reads is acted
    // upon only at its end.
    template <typename Read>
    void piece(Read&& read)
    {
        for (;;) {
            const qsizetype start = offset();
            try {
                read();
                return;
            } catch (const StrictJsonError&) {
                if (!mayEndEarly())
                    throw;
            } catch (const NotFastForm&) {
                if (!mayEndEarly())
                    throw;
            }
            resume(start);
        }
    }

    // Whether a reading failed only for want of what has not come yet: within the last bytes
    // (an escape or a UTF-8 sequence is cut off at most this close to the end) of a text that
    // goes on.
    bool mayEndEarly() const { return !m_window.isFinal() && m_scanner.left() < 4; }

    qsizetype offset() const { return m_scanner.position() - m_base; }

    // The next byte. At the end of what has come of a text that goes on, a piece cannot tell
    // what comes next: its reading fails there, to be read again once more has come.
    int peek() const
    {
        if (m_scanner.atEnd() && !m_window.isFinal())
            StrictJsonScanner::fail();
        return m_scanner.peek();
    }

    // Brings in more and goes back to `start`.
    void resume(qsizetype start)
    {
        const qsizetype at = m_window.more(start);
        m_base = m_window.text().data();
        m_scanner = StrictJsonScanner(m_window.text().sliced(at));
    }

    static void once(bool& seen)
    {
        if (seen)
            notFast();
        seen = true;
    }

    // Reads the opening of an object or array, in a piece of its own; whether it closes at once
    // (then the closing too is read).
    bool opens(char open, char close)
    {
        bool empty = false;
        piece([&] {
            m_scanner.expect(open);
            m_scanner.skipSpace();
            empty = peek() == close;
            if (empty)
                m_scanner.advance();
        });
        return empty;
    }

    // Calls `member` with each key of an object, the scanner then at the member's value, which
    // `member` reads in pieces of its own. The key is the reader's own copy.
    template <typename Member>
    void objectMembers(Member&& member)
    {
        const bool empty = opens('{', '}');
        if (empty)
            return;
        bool more = true;
        while (more) {
            QByteArray key;
            piece([&] {
                m_scanner.skipSpace();
                key = m_scanner.string();
                m_scanner.skipSpace();
                m_scanner.expect(':');
                m_scanner.skipSpace();
                key.detach(); // the text it refers to may move
            });
            member(QByteArrayView(key));
            piece([&] { more = separator('}'); });
        }
    }

    // Past white space and a comma (true) or the closing `close` (false).
    bool separator(char close)
    {
        m_scanner.skipSpace();
        if (peek() == ',') {
            m_scanner.advance();
            return true;
        }
        m_scanner.expect(static_cast<unsigned char>(close));
        return false;
    }

    // Consumes a null and says so, or leaves any other value.
    bool nullValue()
    {
        if (peek() != 'n')
            return false;
        m_scanner.literal("null");
        return true;
    }

    // A string value, a view of the text (or of the reply's copy of a string that held escapes).
    QByteArrayView text()
    {
        if (const std::optional<QByteArrayView> plain = m_scanner.plainString())
            return *plain;
        if (peek() != '"')
            notFast();
        QByteArray value = m_scanner.string();
        const QByteArrayView all = m_window.text();
        if (value.constData() < all.data() || value.constData() > all.data() + all.size()) {
            // It held escapes and was unescaped into a copy of its own: keep that copy.
            m_reply.unescaped.push_back(std::move(value));
            return m_reply.unescaped.back();
        }
        return value;
    }

    bool boolean()
    {
        if (const auto value = m_scanner.boolean())
            return *value;
        notFast();
    }

    void textList()
    {
        if (peek() != '[')
            notFast();
        m_scanner.elements([&] { text(); });
    }

    void payload()
    {
        std::array<bool, BridgeListReply::kindCount> seen{};
        objectMembers([&](QByteArrayView key) {
            for (int k = 0; k < BridgeListReply::kindCount; ++k) {
                if (key != kKinds[k].key)
                    continue;
                once(seen[std::size_t(k)]);
                bool absent = false;
                piece([&] { absent = !kKinds[k].required && nullValue(); });
                if (!absent)
                    summaries(BridgeListReply::Kind(k));
                return;
            }
            piece([&] { m_scanner.skipValue(kMaxDepth - 2); });
        });
        for (int k = 0; k < BridgeListReply::kindCount; ++k)
            if (kKinds[k].required && !seen[std::size_t(k)])
                notFast();
    }

    void summaries(BridgeListReply::Kind kind)
    {
        const bool empty = opens('[', ']');
        bool more = !empty;
        BridgeListedSummary read;
        while (more) {
            // More is brought in before a summary that may not fit in what is left, so that one is
            // seldom cut off: its first reading would fail at the end, with an exception.
            if (!m_window.isFinal() && m_scanner.left() < kAheadBytes)
                resume(offset());
            piece([&] {
                // Read from its start again when it is cut off: only the last reading is handed on.
                if (m_streamed)
                    m_reply.unescaped.clear();
                m_scanner.skipSpace();
                clear(read);
                const qsizetype fitted =
                    m_fitted ? FittedSummary(m_scanner).read(kKinds[kind].fields, kOpenings[kind], kKinds[kind].count, read)
                             : 0;
                if (fitted > 0) {
                    m_scanner.advance(fitted);
                } else {
                    if (peek() != '{')
                        notFast();
                    read = summary(kKinds[kind]);
                }
                m_scanner.skipSpace();
                more = separator(']');
                m_visit(kind, read);
            });
        }
    }

    // Set back field by field: the whole cleared at once was a string instruction whose start-up
    // alone was a fair part of a summary's reading.
    static void clear(BridgeListedSummary& summary)
    {
        summary.id = {};
        summary.name = {};
        summary.detail = {};
        summary.folderPath.reset();
        summary.scrapeMachineName.reset();
        summary.scrapeMachineId.reset();
        summary.isCliEnabled = false;
        summary.isScraped = false;
    }

    BridgeListedSummary summary(const KindFields& kind)
    {
        BridgeListedSummary summary;
        m_scanner.fields(
            std::span<const Field>(kind.fields, std::size_t(kind.count)), kMaxDepth - kValueDepth + 1,
            [&](const Field& field) { value(field, summary); }, [] { notFast(); });
        return summary;
    }

    void value(const Field& field, BridgeListedSummary& summary)
    {
        switch (field.type) {
        case Type::boolean: {
            putFlag(field, boolean(), summary);
            return;
        }
        case Type::textList:
            textList();
            return;
        case Type::date:
            if (!isUtcDate(text()))
                notFast();
            return;
        case Type::uuid: {
            const QByteArrayView id = text();
            if (!isUuid(id))
                notFast();
            summary.id = id;
            return;
        }
        case Type::sshKeyType:
            if (!sshKeyTypeFromRawValue(QString::fromUtf8(text())))
                notFast();
            return;
        case Type::sshApprovalPolicy:
            if (!sshKeyApprovalPolicyFromRawValue(QString::fromUtf8(text())))
                notFast();
            return;
        case Type::text:
            break;
        }
        putText(field, text(), summary);
    }

    Window& m_window;
    StrictJsonScanner m_scanner;
    const char* m_base;
    BridgeListReply& m_reply;
    const BridgeListReader::Visitor& m_visit;
    // The summaries' texts last only until the next is read.
    bool m_streamed;
    // Summaries in the host's form are read by FittedSummary.
    bool m_fitted;
};

} // namespace

namespace {

bool readHeld(QByteArrayView reply, BridgeListReply& envelope, const BridgeListReader::Visitor& visit, bool fitted)
{
    try {
        Window window(reply);
        Reader(window, envelope, visit, false, fitted).document();
    } catch (const StrictJsonError&) {
        return false;
    } catch (const NotFastForm&) {
        return false;
    }
    return true;
}

} // namespace

bool BridgeListReader::read(QByteArrayView reply, BridgeListReply& envelope, const Visitor& visit)
{
    return readHeld(reply, envelope, visit, true);
}

bool internal::readListReplyFieldByField(QByteArrayView reply, BridgeListReply& envelope,
                                         const BridgeListReader::Visitor& visit)
{
    return readHeld(reply, envelope, visit, false);
}

std::optional<BridgeListReply> BridgeListReader::read(QByteArrayView reply)
{
    BridgeListReply result;
    const bool read = BridgeListReader::read(reply, result,
                                             [&result](BridgeListReply::Kind kind, const BridgeListedSummary& summary) {
                                                 result.summaries[kind].push_back(summary);
                                             });
    if (!read)
        return std::nullopt;
    return result;
}

BridgeListReader::Outcome BridgeListReader::read(const Source& source, BridgeListReply& envelope, const Visitor& visit,
                                                 QByteArray& whole)
{
    Window window(source);
    try {
        Reader(window, envelope, visit, true).document();
        return Outcome::read;
    } catch (const StrictJsonError&) {
    } catch (const NotFastForm&) {}
    if (!window.keptWhole())
        return Outcome::declinedTooLate;
    window.readAll();
    whole = window.take();
    return Outcome::declined;
}

} // namespace kestrow
