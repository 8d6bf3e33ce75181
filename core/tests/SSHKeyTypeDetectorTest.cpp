/*
 * Tests how the type of a public key line is told from its text. One test makes real keys with
 * ssh-keygen and passes the lines to both the byte and the text overload; the other uses made-up
 * lines to fix the limits and the odd forms. RSA sizes are told apart by the length of the key
 * data, and whatever is not recognised as RSA is reported as ed25519.
 */
#include "core/SSHKeyTypeDetector.h"

#include "testing/TempHome.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// A fresh public key line from ssh-keygen itself.
QByteArray generatedKeyLine(const QString& directory, const QStringList& typeArguments)
{
    const QString path = directory + QStringLiteral("/key");
    // The rows share one directory, and ssh-keygen asks before it overwrites a key, which would
    // leave the test waiting.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    QProcess keygen;
    // The passphrase is given with -N so that ssh-keygen does not prompt for it.
    keygen.start(QStringLiteral("ssh-keygen"),
                 typeArguments + QStringList{QStringLiteral("-q"), QStringLiteral("-N"), QString(),
                                             QStringLiteral("-C"), QStringLiteral("user@host"), QStringLiteral("-f"),
                                             path});
    // The long limit is for RSA, where the search for primes takes a varying time.
    EXPECT_TRUE(keygen.waitForFinished(120'000));
    EXPECT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().toStdString();
    QFile file(path + QStringLiteral(".pub"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

// Supplies the temporary home for the generated keys. The text tests need none and have a suite
// name of their own, because GoogleTest does not allow TEST and TEST_F in one suite.
class SSHKeyTypeDetectorTest : public kestrow::testing::TempHomeTest {};

TEST_F(SSHKeyTypeDetectorTest, KeysFromSshKeygen)
{
    struct Row {
        const char* name;
        QStringList arguments;
        SSHKeyType type;
    };
    const Row rows[] = {
        {"ed25519", {QStringLiteral("-t"), QStringLiteral("ed25519")}, SSHKeyType::ed25519},
        {"rsa 2048",
         {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("2048")},
         SSHKeyType::rsa2048},
        {"rsa 3072",
         {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("3072")},
         SSHKeyType::rsa3072},
        {"rsa 4096",
         {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("4096")},
         SSHKeyType::rsa4096},
        {"ecdsa is not told apart", {QStringLiteral("-t"), QStringLiteral("ecdsa")}, SSHKeyType::ed25519},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray line = generatedKeyLine(home.path(), row.arguments);
        // The line still has its trailing newline, as read from the file.
        EXPECT_EQ(SSHKeyTypeDetector::detect(QByteArrayView(line)), row.type);
        EXPECT_EQ(SSHKeyTypeDetector::detect(QString::fromUtf8(line)), row.type);
    }
}

TEST(SSHKeyTypeDetectorTextTest, ThresholdsAndOddForms)
{
    // Repeated letters are no real key, which shows that the length decides and the data is not
    // decoded.
    const auto rsa = [](qsizetype dataLength, const char* rest = "") {
        return QStringLiteral("ssh-rsa ") + QString(dataLength, u'A') + QString::fromUtf8(rest);
    };
    struct Row {
        const char* name;
        QString text;
        SSHKeyType type;
    };
    // With the usual exponent 65537, a 2048-bit key has 279 bytes, or 372 base64 characters; 3072
    // bits give 544 and 4096 bits 716. The limits 450 and 620 lie between these. The row with a
    // NUL has 300 + 1 + 300 = 601 characters, so rsa3072 shows that the count goes on past the
    // NUL; stopping there would give rsa2048. A tab after the type does not separate it from the
    // data.
    const Row rows[] = {
        {"rsa data 372", rsa(372), SSHKeyType::rsa2048},
        {"rsa data 449", rsa(449), SSHKeyType::rsa2048},
        {"rsa data 450", rsa(450), SSHKeyType::rsa3072},
        {"rsa data 619", rsa(619), SSHKeyType::rsa3072},
        {"rsa data 620", rsa(620), SSHKeyType::rsa4096},
        {"rsa data 716 with comment", rsa(716, " me@host"), SSHKeyType::rsa4096},
        {"several spaces before the data", QStringLiteral("ssh-rsa    ") + QString(500, u'A'), SSHKeyType::rsa3072},
        {"rsa type alone", QStringLiteral("ssh-rsa"), SSHKeyType::ed25519},
        {"rsa type and a space", QStringLiteral("ssh-rsa "), SSHKeyType::ed25519},
        {"rsa type and a tab", QStringLiteral("ssh-rsa\t") + QString(700, u'A'), SSHKeyType::ed25519},
        {"ed25519 with spaces and newline", QStringLiteral("   ssh-ed25519 AAAAC3Nza me@host\n"), SSHKeyType::ed25519},
        {"leading newline before rsa", QStringLiteral("\n\tssh-rsa ") + QString(500, u'A') + QStringLiteral("\r\n"),
         SSHKeyType::rsa3072},
        {"ecdsa", QStringLiteral("ecdsa-sha2-nistp256 AAAAE2VjZHNh"), SSHKeyType::ed25519},
        {"capitals", QStringLiteral("SSH-RSA ") + QString(700, u'A'), SSHKeyType::ed25519},
        {"empty", QString(), SSHKeyType::ed25519},
        {"NUL inside the data", QStringLiteral("ssh-rsa ") + QString(300, u'A') + QChar(u'\0') + QString(300, u'A'),
         SSHKeyType::rsa3072},
        {"1 MiB of key data", rsa(1 << 20), SSHKeyType::rsa4096},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SSHKeyTypeDetector::detect(QStringView(row.text)), row.type);
    }
    // Bytes that are not UTF-8 are not a key line.
    EXPECT_EQ(SSHKeyTypeDetector::detect(QByteArrayView("ssh-rsa \xFF\xFE" + QByteArray(700, 'A'))),
              SSHKeyType::ed25519);
}
