// What the WebDAV store reads from a server: record bodies, multistatus listings, statuses.
#include "remote/transport/internal/WebDAVClient.h"
#include "remote/transport/internal/WebDAVResource.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Code = RemoteApprovalStoreErrorCode;

const QString kName = QStringLiteral("a1b2c3d4-0000-4000-8000-00000000000a");

TEST(RemoteApprovalWebDAVFormatTest, aRecordBodyKeepsEveryKindApartAndIsReadOnlyInItsOwnForm)
{
    webdav::Resource resource;
    resource.record = {QStringLiteral("T"),
                       kName,
                       QString(),
                       {{"b", QByteArray("\xff\x00", 2)},
                        {"d", RemoteApprovalStoreDate{1'700'000'090.0625}},
                        {"f", 1.5},
                        {"i", std::int64_t(-9'223'372'036'854'775'807 - 1)},
                        {"s", QStringLiteral("x")},
                        {"t", true},
                        {"u", std::uint64_t(18'446'744'073'709'551'615ull)}}};
    resource.writeID = QStringLiteral("w");
    resource.batchID = QStringLiteral("b1b2c3d4-0000-4000-8000-00000000000b");
    const QByteArray body = webdav::encodeResource(resource);
    EXPECT_EQ(body, QByteArray(R"({"batch":"b1b2c3d4-0000-4000-8000-00000000000b","fields":{"b":{"bytes":"/wA="},)"
                               R"("d":{"date":1700000090.0625},"f":{"double":1.5},"i":{"int":"-9223372036854775808"},)"
                               R"("s":{"string":"x"},"t":{"bool":true},"u":{"uint":"18446744073709551615"}},)"
                               R"("recordName":"a1b2c3d4-0000-4000-8000-00000000000a","recordType":"T","write":"w"})"));
    const auto decoded = webdav::decodeResource(body, kName);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->record, resource.record);
    EXPECT_EQ(decoded->batchID, resource.batchID);

    auto replaced = [&](const char* from, const char* to) { return QByteArray(body).replace(from, to); };
    const std::vector<std::pair<const char*, QByteArray>> hostile{
        {"another record's name", replaced("00000000000a\",\"recordType", "00000000000c\",\"recordType")},
        {"an unknown kind", replaced(R"({"double":1.5})", R"({"float":1.5})")},
        {"two kinds in one field", replaced(R"({"double":1.5})", R"({"double":1.5,"int":"1"})")},
        {"an integer with a plus", replaced(R"("int":"-9223372036854775808")", R"("int":"+1")")},
        {"an integer with a leading zero", replaced(R"("int":"-9223372036854775808")", R"("int":"01")")},
        {"an integer out of range", replaced(R"("uint":"18446744073709551615")", R"("uint":"18446744073709551616")")},
        {"bytes in unpadded base64", replaced(R"("/wA=")", R"("/wA")")},
        {"a Boolean as a number", replaced(R"({"bool":true})", R"({"bool":1})")},
        {"an unknown top-level key", replaced(R"("write":"w")", R"("write":"w","extra":1)")},
        {"no write id", replaced(R"(,"write":"w")", "")},
        {"a batch that is no id", replaced("b1b2c3d4-0000-4000-8000-00000000000b", "batch")},
        {"no JSON", QByteArray("<html>")},
    };
    for (const auto& [name, bytes] : hostile)
        EXPECT_FALSE(webdav::decodeResource(bytes, kName).has_value()) << name;
}

TEST(RemoteApprovalWebDAVFormatTest, aListingNamesItsMembersAndTheirKind)
{
    const QByteArray body = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:"><D:response><D:href>/dav/RemoteJITApprovalsV1/</D:href><D:propstat><D:prop>
<D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>
<D:response><D:href>/dav/RemoteJITApprovalsV1/a1b2c3d4-0000-4000-8000-00000000000a</D:href><D:propstat><D:prop>
<D:resourcetype/><D:getetag>W/"7-5f3"</D:getetag></D:prop></D:propstat></D:response>
<D:response><D:href>http://host/dav/RemoteJITApprovalsV1/with%20space</D:href><D:propstat><D:prop>
<D:resourcetype/></D:prop></D:propstat></D:response></D:multistatus>)";
    const auto members = webdav::parseMultistatus(body);
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 3);
    EXPECT_TRUE((*members)[0].isCollection);
    EXPECT_EQ((*members)[1].name, kName);
    EXPECT_EQ((*members)[1].etag, QStringLiteral("\"7-5f3\""));
    EXPECT_FALSE((*members)[1].isCollection);
    EXPECT_EQ((*members)[2].name, QStringLiteral("with space"));
    EXPECT_FALSE(webdav::isRecordName((*members)[2].name));
    EXPECT_FALSE(webdav::parseMultistatus("<html><body>Sign in</body></html>").has_value());
    EXPECT_FALSE(webdav::parseMultistatus("<D:multistatus xmlns:D=\"DAV:\"><D:response>").has_value());
}

TEST(RemoteApprovalWebDAVFormatTest, answersMapToTheStoresKinds)
{
    auto status = [](int code, std::optional<double> retryAfter = std::nullopt) {
        webdav::Response response;
        response.status = code;
        response.retryAfterSeconds = retryAfter;
        return response;
    };
    auto network = [](QNetworkReply::NetworkError error) {
        webdav::Response response;
        response.error = error;
        return response;
    };
    const std::vector<std::pair<webdav::Response, RemoteApprovalStoreError>> cases{
        {status(401), RemoteApprovalStoreError(Code::notAuthenticated)},
        {status(403), RemoteApprovalStoreError(Code::notAuthenticated)},
        {status(404), RemoteApprovalStoreError(Code::unknownItem)},
        {status(409), RemoteApprovalStoreError(Code::zoneNotFound)},
        {status(412), RemoteApprovalStoreError(Code::serverRecordChanged)},
        {status(423), RemoteApprovalStoreError(Code::zoneBusy)},
        {status(429, 30.0), RemoteApprovalStoreError(Code::requestRateLimited, 30.0)},
        {status(503, 5.0), RemoteApprovalStoreError(Code::serviceUnavailable, 5.0)},
        {status(500), RemoteApprovalStoreError(Code::serviceUnavailable)},
        {status(301), RemoteApprovalStoreError(Code::other)},
        {status(400), RemoteApprovalStoreError(Code::other)},
        {network(QNetworkReply::ConnectionRefusedError), RemoteApprovalStoreError(Code::networkUnavailable)},
        {network(QNetworkReply::HostNotFoundError), RemoteApprovalStoreError(Code::networkUnavailable)},
        {network(QNetworkReply::TimeoutError), RemoteApprovalStoreError(Code::networkFailure)},
        {network(QNetworkReply::RemoteHostClosedError), RemoteApprovalStoreError(Code::networkFailure)},
        {network(QNetworkReply::SslHandshakeFailedError), RemoteApprovalStoreError(Code::other)},
    };
    for (const auto& [response, expected] : cases)
        EXPECT_EQ(webdav::errorFor(response), expected) << response.status << " " << int(response.error);
    EXPECT_EQ(webdav::errorFor(status(404), Code::zoneNotFound), RemoteApprovalStoreError(Code::zoneNotFound));
}

} // namespace
} // namespace kestrow
