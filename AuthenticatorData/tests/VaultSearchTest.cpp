// The vault's text search over secret-free metadata.
#include "AuthenticatorData/VaultSearch.h"

#include <gmock/gmock.h>

using namespace kestrow;
using ::testing::ElementsAre;

namespace {

// Website and notes have no value unless given. Passing std::nullopt for the website lets a test
// put its text in the notes alone.
PasswordMetadata password(const QString& name, const QString& username, std::optional<QString> website = {},
                          std::optional<QString> notes = {})
{
    PasswordMetadata record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.username = username;
    record.website = std::move(website);
    record.notes = std::move(notes);
    return record;
}

// The query occurs in a different field of each record. Name, issuer, subject, title and website
// are candidates for a match, while the two records that must stay out have it only in their notes
// or folder path.
TEST(VaultSearchTest, MatchesSearchedFieldsOnlyIgnoringCaseAndKeepsListOrder)
{
    CertificateMetadata byIssuer;
    byIssuer.name = QStringLiteral("tls");
    byIssuer.issuer = QStringLiteral("Let's Encrypt R3");
    CertificateMetadata bySubject;
    bySubject.name = QStringLiteral("internal");
    bySubject.subject = QStringLiteral("CN=encrypt.example.org");
    CertificateMetadata neither;
    neither.name = QStringLiteral("other");
    // The only occurrence is in the notes, so this certificate must be missing from the result.
    neither.notes = QStringLiteral("encrypt");
    SecureNoteMetadata note;
    note.title = QStringLiteral("Encryption keys");
    SecureNoteMetadata untitled;
    untitled.title = QStringLiteral("misc");
    // The folder path holds the query but the title does not, so this note must not be found.
    untitled.folderPath = QStringLiteral("encrypt");
    APIKeyMetadata key;
    key.name = QStringLiteral("deploy");
    key.website = QStringLiteral("https://ENCRYPT.io");

    const VaultSearchResult result =
        VaultSearch::search(QStringLiteral("EnCrYpT"), {}, {key}, {byIssuer, bySubject, neither}, {note, untitled});
    EXPECT_THAT(result.apiKeys, ElementsAre(key));
    EXPECT_THAT(result.certificates, ElementsAre(byIssuer, bySubject));
    EXPECT_THAT(result.notes, ElementsAre(note));
}

TEST(VaultSearchTest, PasswordsMatchOnNameUserNameOrWebsiteNeverOnNotes)
{
    const PasswordMetadata byName = password(QStringLiteral("GitHub Work"), QStringLiteral("me"));
    const PasswordMetadata byUser = password(QStringLiteral("Mail"), QStringLiteral("github-bot"));
    const PasswordMetadata bySite =
        password(QStringLiteral("Code"), QStringLiteral("me"), QStringLiteral("https://github.com"));
    const PasswordMetadata byNotesOnly =
        password(QStringLiteral("Other"), QStringLiteral("me"), std::nullopt, QStringLiteral("github"));
    // byNotesOnly stands second in the input, so the result must leave it out and still keep the
    // other three in their given order.
    const VaultSearchResult result =
        VaultSearch::search(QStringLiteral("GITHUB"), {byName, byNotesOnly, byUser, bySite}, {}, {}, {});
    EXPECT_THAT(result.passwords, ElementsAre(byName, byUser, bySite));
}

// Case is ignored but accents are not: "cafe" does not find "Café", while "café" finds both "Café"
// and "CAFÉ bar", so case folding has to cover É as well as plain letters.
TEST(VaultSearchTest, IsAPlainSubstringTestAndAnEmptyQueryMatchesEverything)
{
    const PasswordMetadata accented = password(QStringLiteral("Café"), QStringLiteral("x"));
    const PasswordMetadata capitalAccent = password(QStringLiteral("CAFÉ bar"), QStringLiteral("x"));
    EXPECT_TRUE(VaultSearch::search(QStringLiteral("cafe"), {accented}, {}, {}, {}).passwords.isEmpty());
    EXPECT_THAT(VaultSearch::search(QStringLiteral("café"), {accented, capitalAccent}, {}, {}, {}).passwords,
                ElementsAre(accented, capitalAccent));
    // A null QString counts as an empty query and returns the whole list in its order.
    EXPECT_THAT(VaultSearch::search(QString(), {accented, capitalAccent}, {}, {}, {}).passwords,
                ElementsAre(accented, capitalAccent));
}

} // namespace
