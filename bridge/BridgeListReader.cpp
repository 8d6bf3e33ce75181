#include "bridge/BridgeListReader.h"

#include "core/JsonDates.h"
#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyType.h"
#include "platform/StrictJsonScanner.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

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
    kind("accounts", kAccountFields, true),   kind("passwords", kPasswordFields, true),
    kind("apiKeys", kAPIKeyFields, false),    kind("certificates", kCertificateFields, true),
    kind("notes", kNoteFields, true),         kind("sshKeys", kSSHKeyFields, true),
};

// "YYYY-MM-DDTHH:MM:SSZ", a real day and time: the form the host writes, which the record
// decoding's date reader takes too. An offset form is left to that reader.
bool isUtcDate(QByteArrayView text)
{
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    const auto number = [&](int at, int length) {
        int value = 0;
        for (int i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return false;
    return QDate::isValid(year, month, day) && QTime::isValid(hour, minute, second);
}

bool isUuid(QByteArrayView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const char c = text[i];
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphenPlace ? c != '-' : !hex)
            return false;
    }
    return true;
}

// Anything the fast path does not take: the caller decodes the reply the usual way.
struct NotFastForm {};
[[noreturn]] void notFast() { throw NotFastForm{}; }

class Reader {
public:
    Reader(QByteArrayView text, BridgeListReply& reply, const BridgeListReader::Visitor& visit)
        : m_text(text), m_scanner(text), m_reply(reply), m_visit(visit)
    {
    }

    void document()
    {
        m_scanner.skipSpace();
        bool sawId = false, sawPayload = false, sawError = false, sawToken = false, sawExpiry = false;
        objectMembers([&](QByteArrayView key) {
            if (key == "id") {
                once(sawId);
                const QByteArrayView id = text();
                if (!isUuid(id))
                    notFast();
                m_reply.id = id;
            } else if (key == "payload") {
                once(sawPayload);
                if (m_scanner.peek() != '{')
                    notFast(); // null (no payload) or another type: the usual decoding says which
                payload();
            } else if (key == "error") {
                once(sawError);
                if (m_scanner.peek() != 'n')
                    notFast(); // an error reply is small and decoded the usual way
                m_scanner.literal("null");
            } else if (key == "sessionToken") {
                once(sawToken);
                if (!nullValue())
                    m_reply.sessionToken = text().toByteArray();
            } else if (key == "sessionExpiresAt") {
                once(sawExpiry);
                if (!nullValue()) {
                    const QByteArrayView date = text();
                    if (!isUtcDate(date))
                        notFast();
                    m_reply.sessionExpiresAt = json::decodeDate(QString::fromLatin1(date));
                }
            } else {
                m_scanner.skipValue(kMaxDepth - 1);
            }
        });
        m_scanner.skipSpace();
        if (!m_scanner.atEnd() || !sawId || !sawPayload)
            notFast();
    }

private:
    static void once(bool& seen)
    {
        if (seen)
            notFast();
        seen = true;
    }

    // Calls `member` with each key of an object, the scanner then at the member's value.
    template <typename Member>
    void objectMembers(Member&& member)
    {
        m_scanner.members([&](const QByteArray& key) { member(QByteArrayView(key)); });
    }

    // Consumes a null and says so, or leaves any other value.
    bool nullValue()
    {
        if (m_scanner.peek() != 'n')
            return false;
        m_scanner.literal("null");
        return true;
    }

    // A string value, kept as a view for as long as the reply lives.
    QByteArrayView text()
    {
        if (m_scanner.peek() != '"')
            notFast();
        QByteArray value = m_scanner.string();
        if (value.constData() < m_text.data() || value.constData() > m_text.data() + m_text.size()) {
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
        if (m_scanner.peek() != '[')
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
                if (!kKinds[k].required && nullValue())
                    return;
                summaries(BridgeListReply::Kind(k));
                return;
            }
            m_scanner.skipValue(kMaxDepth - 2);
        });
        for (int k = 0; k < BridgeListReply::kindCount; ++k)
            if (kKinds[k].required && !seen[std::size_t(k)])
                notFast();
    }

    void summaries(BridgeListReply::Kind kind)
    {
        if (m_scanner.peek() != '[')
            notFast();
        m_scanner.elements([&] {
            if (m_scanner.peek() != '{')
                notFast();
            m_visit(kind, summary(kKinds[kind]));
        });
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
            const bool flag = boolean();
            if (field.slot == Slot::isCliEnabled)
                summary.isCliEnabled = flag;
            else if (field.slot == Slot::isScraped)
                summary.isScraped = flag;
            return;
        }
        case Type::textList: textList(); return;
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
        case Type::text: break;
        }
        const QByteArrayView string = text();
        switch (field.slot) {
        case Slot::name: summary.name = string; break;
        case Slot::detail: summary.detail = string; break;
        case Slot::folderPath: summary.folderPath = string; break;
        case Slot::scrapeMachineName: summary.scrapeMachineName = string; break;
        case Slot::scrapeMachineId: summary.scrapeMachineId = string; break;
        default: break;
        }
    }

    QByteArrayView m_text;
    StrictJsonScanner m_scanner;
    BridgeListReply& m_reply;
    const BridgeListReader::Visitor& m_visit;
};

} // namespace

bool BridgeListReader::read(QByteArrayView reply, BridgeListReply& envelope, const Visitor& visit)
{
    try {
        Reader(reply, envelope, visit).document();
    } catch (const StrictJsonError&) {
        return false;
    } catch (const NotFastForm&) {
        return false;
    }
    return true;
}

std::optional<BridgeListReply> BridgeListReader::read(QByteArrayView reply)
{
    BridgeListReply result;
    const bool read = BridgeListReader::read(reply, result, [&result](BridgeListReply::Kind kind, const BridgeListedSummary& summary) {
        result.summaries[kind].push_back(summary);
    });
    if (!read)
        return std::nullopt;
    return result;
}

} // namespace kestrow
