// What a vault row says under its title and to assistive technology, and when a certificate's
// row warns of its end: fixed texts in the C locale.
#include "AuthenticatorUI/vault/VaultRowTexts.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include <gtest/gtest.h>

using namespace kestrow;
using vaultrow::CertificateExpiry;

namespace {

// All three times are local, so expected texts such as "Apr 2, 2025, 16:45" hold whatever time
// zone the machine runs in.
const QDateTime kCreated(QDate(2025, 3, 14), QTime(10, 0), Qt::LocalTime);
const QDateTime kModified(QDate(2025, 4, 2), QTime(16, 45), Qt::LocalTime);
const QDateTime kNow(QDate(2026, 1, 10), QTime(12, 0), Qt::LocalTime);

// Takes the record by value and returns the stamped copy, so one record can serve several cases;
// the defaults can be swapped to put the modification before the creation.
template <typename Record>
Record dated(Record record, QDateTime created = kCreated, QDateTime modified = kModified)
{
    record.createdAt = created;
    record.modifiedAt = modified;
    return record;
}

TEST(VaultRowTexts, CaptionsAndLabelsOfEachKind)
{
    PasswordMetadata password;
    password.name = QStringLiteral("GitHub");
    password.username = QStringLiteral(" octo@example.org ");
    APIKeyMetadata apiKey;
    apiKey.name = QStringLiteral("Stripe");
    // A website of nothing but white space counts as absent, so the caption is the date alone,
    // with no "  /  " before it.
    apiKey.website = QStringLiteral("  \n ");
    CertificateMetadata certificate;
    certificate.name = QStringLiteral("Edge");
    certificate.issuer = QStringLiteral("Example CA");
    SecureNoteMetadata note;
    note.title = QStringLiteral("Wifi");
    SSHKeyMetadata commented;
    commented.name = QStringLiteral("Deploy");
    commented.comment = QStringLiteral("deploy@ci");
    commented.fingerprint = QStringLiteral("SHA256:abc");
    // Copied after the fingerprint is set, so the two SSH keys differ only in the comment: with
    // one the caption shows it, without one it falls back to the fingerprint.
    SSHKeyMetadata bare = commented;
    bare.comment.clear();

    struct Case {
        const char* name;
        VaultListViewModel::FolderItem item;
        QString caption;
        QString label;
    };
    // Both caption and label end in this text, and it is the modification time even where the
    // record was modified before it was created.
    const QString updated = QStringLiteral("Apr 2, 2025, 16:45");
    const Case cases[] = {
        {"password", dated(password), "octo@example.org  /  Updated " + updated,
         "Password: GitHub,  octo@example.org , updated " + updated},
        {"blank website", dated(apiKey), "Updated " + updated, "API Key: Stripe, updated " + updated},
        {"modified before created", dated(apiKey, kModified, kCreated), "Updated " + updated,
         "API Key: Stripe, updated " + updated},
        {"certificate", dated(certificate), "Example CA  /  Updated " + updated,
         "Certificate: Edge, updated " + updated},
        {"note", dated(note), "Updated " + updated, "Secure note: Wifi, updated " + updated},
        {"ssh key with comment", dated(commented), "deploy@ci  /  Updated " + updated,
         "SSH key: Deploy, updated " + updated},
        {"ssh key without comment", dated(bare), "SHA256:abc  /  Updated " + updated,
         "SSH key: Deploy, updated " + updated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vaultrow::caption(c.item, QLocale::c()), c.caption);
        // The certificate here has no expiration date, so the current time adds no warning to its
        // label.
        EXPECT_EQ(vaultrow::accessibleLabel(c.item, kNow, QLocale::c()), c.label);
    }
}

TEST(VaultRowTexts, ACertificateWarnsWithinThirtyDaysOfItsEnd)
{
    // The suffix is what the label gains between the name and ", updated"; an empty one means no
    // warning at all.
    struct Case {
        const char* name;
        std::optional<QDateTime> expires;
        CertificateExpiry expiry;
        const char* suffix;
    };
    // The cases pin both ends of the range: an end equal to now is still "expiring soon" and one
    // second earlier is expired, while exactly 30 days ahead no longer warns. 30 days are 30 x
    // 86,400 = 2,592,000 seconds, and addSecs counts elapsed time, so the limit is exact to the
    // second.
    const Case cases[] = {
        {"no date", std::nullopt, CertificateExpiry::none, ""},
        {"yesterday", kNow.addDays(-1), CertificateExpiry::expired, ", expired"},
        {"a second ago", kNow.addSecs(-1), CertificateExpiry::expired, ", expired"},
        {"exactly now", kNow, CertificateExpiry::expiringSoon, ", expiring soon"},
        {"in 10 days", kNow.addDays(10), CertificateExpiry::expiringSoon, ", expiring soon"},
        {"a second before 30 days", kNow.addSecs(2'592'000 - 1), CertificateExpiry::expiringSoon, ", expiring soon"},
        {"exactly 30 days", kNow.addSecs(2'592'000), CertificateExpiry::none, ""},
        {"in 31 days", kNow.addDays(31), CertificateExpiry::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertificateMetadata certificate;
        certificate.name = QStringLiteral("Edge");
        certificate.expirationDate = c.expires;
        const VaultListViewModel::FolderItem item(dated(certificate));
        EXPECT_EQ(vaultrow::certificateExpiry(item, kNow), c.expiry);
        EXPECT_EQ(vaultrow::accessibleLabel(item, kNow, QLocale::c()),
                  "Certificate: Edge" + QString::fromLatin1(c.suffix) + ", updated Apr 2, 2025, 16:45");
    }
    // A record of a kind without an expiration date must give none instead of failing.
    PasswordMetadata password;
    EXPECT_EQ(vaultrow::certificateExpiry(VaultListViewModel::FolderItem(dated(password)), kNow),
              CertificateExpiry::none);
}

} // namespace

// A folder row is read aloud with its count in the singular or plural, and every row names the
// double click it answers to.
TEST(VaultRowTexts, FolderRowsCountItemsAndRowsSayDoubleClick)
{
    // Zero takes the plural; only exactly one item takes the singular.
    EXPECT_EQ(VaultListViewModel::itemCountText(0), QStringLiteral("0 items"));
    EXPECT_EQ(VaultListViewModel::itemCountText(1), QStringLiteral("1 item"));
    EXPECT_EQ(VaultListViewModel::itemCountText(2), QStringLiteral("2 items"));
    // The last two arguments are selected and expanded. "Selected" is spoken only when true and
    // comes before the folder's state, which is always spoken, as the two calls show.
    EXPECT_EQ(VaultListViewModel::folderAccessibleName(QStringLiteral("Work"), 1, false, true),
              QStringLiteral("Work, 1 item, Expanded"));
    EXPECT_EQ(VaultListViewModel::folderAccessibleName(QStringLiteral("Work/CI"), 12, true, false),
              QStringLiteral("Work/CI, 12 items, Selected, Collapsed"));
    // For a folder the second argument, the selection mode, makes no difference; for an item it
    // turns the hint from viewing details to toggling the selection.
    EXPECT_EQ(VaultListViewModel::rowAccessibleHint(true, false), QStringLiteral("Double-click to expand or collapse"));
    EXPECT_EQ(VaultListViewModel::rowAccessibleHint(true, true), QStringLiteral("Double-click to expand or collapse"));
    EXPECT_EQ(VaultListViewModel::rowAccessibleHint(false, false), QStringLiteral("Double-click to view details"));
    EXPECT_EQ(VaultListViewModel::rowAccessibleHint(false, true), QStringLiteral("Double-click to toggle selection"));
}
