/*
 * Pins the exact JSON bytes a workspace apply payload encodes to, then decodes those bytes and
 * compares the result with the payload that produced them. One payload is carried through the
 * whole test: it is built, checked, extended with an update and checked again, so the later
 * expectations depend on the earlier steps. A closing loop feeds the decoder malformed documents
 * and expects each one to throw.
 */
#include "bridge/WorkspaceApplyPayload.h"

#include "bridge/BridgeCoder.h"
#include "core/JsonDecoding.h"

#include <gtest/gtest.h>

using namespace kestrow;

TEST(WorkspaceApplyPayloadTest, WireBytesAndStrictDecoding)
{
    WorkspaceApplyPayload payload;
    payload.workspaceName = QStringLiteral("payments");
    payload.folderPath = QStringLiteral("Workspaces/payments");
    PasswordWritePayload password;
    password.name = QStringLiteral("DATABASE_URL");
    // A null username is expected on the wire as "username":"". The round trip still compares
    // equal, because QString treats null and empty as the same value under ==.
    password.username = QString();
    password.password = QStringLiteral("pw");
    password.folderPath = payload.folderPath;
    payload.passwords.append(password);
    APIKeyWritePayload key;
    key.name = QStringLiteral("STRIPE_SECRET_KEY");
    key.key = QStringLiteral("k");
    key.folderPath = payload.folderPath;
    key.environments = QStringList{QStringLiteral("production")};
    payload.apiKeys.append(key);
    NoteWritePayload backup;
    backup.title = QStringLiteral(".env");
    backup.content = QStringLiteral("A=1\n");
    backup.folderPath = QStringLiteral("Kestrow Backups/Workspaces/payments");
    payload.backups.append(backup);
    const QByteArray bytes = BridgeCoder::encode(payload);
    // Keys are expected in sorted order, not in the order the fields were set, and without
    // whitespace. No update key appears, since the payload holds no updates yet.
    EXPECT_EQ(
        bytes,
        QByteArray(
            R"({"apiKeys":[{"environments":["production"],"folderPath":"Workspaces/payments","key":"k","name":"STRIPE_SECRET_KEY"}],)"
            R"("backups":[{"content":"A=1\n","folderPath":"Kestrow Backups/Workspaces/payments","title":".env"}],)"
            R"("folderPath":"Workspaces/payments","passwords":[{"folderPath":"Workspaces/payments","name":"DATABASE_URL","password":"pw","username":""}],)"
            R"("workspaceName":"payments"})"));
    EXPECT_EQ(WorkspaceApplyPayload::fromJson(json::parseObject(bytes)), payload);
    // One password and one API key make 2; the backup note is left out of the count.
    EXPECT_EQ(payload.itemCount(), 2);

    // Replacements of existing items travel beside the new items, and count as moved secrets.
    payload.apiKeyUpdates.append(
        {QUuid(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}")), QStringLiteral("new")});
    // The id goes in lower case with braces and is expected in upper case without them.
    // "apiKeyUpdates" comes before "apiKeys" because an upper-case U sorts ahead of a lower-case
    // s.
    const QByteArray withUpdate = BridgeCoder::encode(payload);
    EXPECT_EQ(
        withUpdate,
        QByteArray(
            R"({"apiKeyUpdates":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","secret":"new"}],)"
            R"("apiKeys":[{"environments":["production"],"folderPath":"Workspaces/payments","key":"k","name":"STRIPE_SECRET_KEY"}],)"
            R"("backups":[{"content":"A=1\n","folderPath":"Kestrow Backups/Workspaces/payments","title":".env"}],)"
            R"("folderPath":"Workspaces/payments","passwords":[{"folderPath":"Workspaces/payments","name":"DATABASE_URL","password":"pw","username":""}],)"
            R"("workspaceName":"payments"})"));
    EXPECT_EQ(WorkspaceApplyPayload::fromJson(json::parseObject(withUpdate)), payload);
    // The two new items plus one replacement make 3; the backup still does not count.
    EXPECT_EQ(payload.itemCount(), 3);
    EXPECT_EQ(WorkspaceApplyPayload::backupFolder(QStringLiteral("Workspaces/payments")),
              "Kestrow Backups/Workspaces/payments");
    // Among the cases are an id that is no UUID, an update without its secret, an object in place
    // of an array and a string in place of a password object. The last document lacks only
    // "backups", so that key is required even when there is nothing to back up.
    for (const char* bad :
         {R"({"workspaceName":"p","folderPath":"W","passwords":[],"apiKeys":[],"backups":[],"passwordUpdates":[{"id":"x","secret":"s"}]})",
          R"({"workspaceName":"p","folderPath":"W","passwords":[],"apiKeys":[],"backups":[],"apiKeyUpdates":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"}]})",
          R"({"workspaceName":"p","folderPath":"W","passwords":[],"apiKeys":[],"backups":[],"apiKeyUpdates":{}})",
          R"({"folderPath":"W","passwords":[],"apiKeys":[]})",
          R"({"workspaceName":"p","folderPath":"W","passwords":["x"],"apiKeys":[]})",
          R"({"workspaceName":"p","folderPath":"W","passwords":[],"apiKeys":[]})"}) {
        // Puts the document into the failure message, which would otherwise read the same for each
        // pass of the loop.
        SCOPED_TRACE(bad);
        EXPECT_THROW(WorkspaceApplyPayload::fromJson(json::parseObject(bad)), JsonDecodingError);
    }
}
