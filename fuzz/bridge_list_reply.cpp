// A list reply comes from the host over the socket. The tool's one-pass reader of it never takes
// a reply that the record decoding (BridgeResponse of BridgeListPayload through QJsonDocument)
// refuses, and what it takes it reads as that decoding does: the same id, session and summaries,
// field for field. Anything else it leaves to that decoding, so the tool's answer is the same.
// Its reading of a summary in the host's own form and its reading field by field take and give
// alike.
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgeListReader.h"
#include "bridge/BridgeResponse.h"
#include "bridge/internal/ListReplyFieldByField.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestrow;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QString textOf(QByteArrayView view)
{
    return QString::fromUtf8(view);
}

std::optional<QString> textOf(const std::optional<QByteArrayView>& view)
{
    return view ? std::optional(QString::fromUtf8(*view)) : std::nullopt;
}

// What the reader gave for one summary agrees with the decoded record.
template <typename Summary>
void compareShared(const BridgeListedSummary& read, const Summary& decoded, const QString& name, const QString& detail)
{
    check(json::parseUuid(textOf(read.id)) == decoded.id);
    check(textOf(read.name) == name);
    check(textOf(read.detail) == detail);
    check(textOf(read.folderPath) == decoded.folderPath);
    check(textOf(read.scrapeMachineName) == decoded.scrapeMachineName);
    check(textOf(read.scrapeMachineId) == decoded.scrapeMachineId);
    check(read.isCliEnabled == decoded.isCliEnabled);
    check(read.isScraped == decoded.isScraped);
}

bool sameSummary(const BridgeListedSummary& a, const BridgeListedSummary& b)
{
    return a.id == b.id && a.name == b.name && a.detail == b.detail && a.folderPath == b.folderPath &&
           a.scrapeMachineName == b.scrapeMachineName && a.scrapeMachineId == b.scrapeMachineId &&
           a.isCliEnabled == b.isCliEnabled && a.isScraped == b.isScraped;
}

template <typename Summary, typename Fields>
void compareAll(const std::vector<BridgeListedSummary>& read, const QList<Summary>& decoded, Fields fields)
{
    check(read.size() == std::size_t(decoded.size()));
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto [name, detail] = fields(decoded[qsizetype(i)]);
        compareShared(read[i], decoded[qsizetype(i)], name, detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<BridgeListReply> read = BridgeListReader::read(text);
    BridgeListReply fieldByField;
    const bool readFieldByField = internal::readListReplyFieldByField(
        text, fieldByField, [&fieldByField](BridgeListReply::Kind kind, const BridgeListedSummary& summary) {
            fieldByField.summaries[kind].push_back(summary);
        });
    check(read.has_value() == readFieldByField);
    if (!read)
        return 0;
    check(read->id == fieldByField.id && read->sessionToken == fieldByField.sessionToken &&
          read->sessionExpiresAt == fieldByField.sessionExpiresAt);
    for (int kind = 0; kind < BridgeListReply::kindCount; ++kind)
        check(std::equal(read->summaries[std::size_t(kind)].begin(), read->summaries[std::size_t(kind)].end(),
                         fieldByField.summaries[std::size_t(kind)].begin(),
                         fieldByField.summaries[std::size_t(kind)].end(), sameSummary));
    BridgeResponse<BridgeListPayload> decoded;
    try {
        decoded = BridgeResponse<BridgeListPayload>::fromJson(json::parseObject(text));
    } catch (const Error&) {
        std::abort(); // taken by the reader, refused by the decoding
    }
    check(!decoded.error && decoded.payload.has_value());
    check(json::parseUuid(textOf(QByteArrayView(read->id))) == decoded.id);
    check((read->sessionToken ? std::optional(QString::fromUtf8(*read->sessionToken)) : std::nullopt) ==
          decoded.sessionToken);
    check(read->sessionExpiresAt == decoded.sessionExpiresAt);
    const BridgeListPayload& payload = *decoded.payload;
    const auto& summaries = read->summaries;
    check(summaries[BridgeListReply::accounts].size() == std::size_t(payload.accounts.size()));
    for (qsizetype i = 0; i < payload.accounts.size(); ++i) {
        const BridgeListedSummary& account = summaries[BridgeListReply::accounts][std::size_t(i)];
        check(json::parseUuid(textOf(account.id)) == payload.accounts[i].id);
        check(textOf(account.name) == payload.accounts[i].issuer);
        check(textOf(account.detail) == payload.accounts[i].label);
        check(account.isCliEnabled == payload.accounts[i].isCliEnabled);
        check(!account.folderPath && !account.scrapeMachineId && !account.scrapeMachineName);
    }
    compareAll(summaries[BridgeListReply::passwords], payload.passwords,
               [](const BridgePassword& p) { return std::pair(p.name, p.username); });
    compareAll(summaries[BridgeListReply::apiKeys], payload.apiKeys,
               [](const BridgeAPIKey& k) { return std::pair(k.name, k.website.value_or(QString())); });
    compareAll(summaries[BridgeListReply::certificates], payload.certificates,
               [](const BridgeCertificate& c) { return std::pair(c.name, c.subject.value_or(QString())); });
    compareAll(summaries[BridgeListReply::notes], payload.notes,
               [](const BridgeNote& n) { return std::pair(n.title, QString()); });
    compareAll(summaries[BridgeListReply::sshKeys], payload.sshKeys,
               [](const BridgeSSHKey& s) { return std::pair(s.name, s.fingerprint); });
    return 0;
}
