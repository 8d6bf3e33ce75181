// The certificate decoder: real certificates made by `openssl req -x509`, each field checked
// against what `openssl x509 -noout -text` prints for it, and hand-built DER for the rules that
// real tools never produce (identifier arcs, times with letters, malformed lengths).
#include "core/DecodedCertificate.h"

#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>

using namespace kestrow;

namespace {

QByteArray der(unsigned char tag, const QByteArray& content)
{
    QByteArray out(1, char(tag));
    const qsizetype n = content.size();
    if (n < 0x80) {
        out += char(n);
    } else if (n < 0x100) {
        out += char(0x81);
        out += char(n);
    } else {
        out += char(0x82);
        out += char(n >> 8);
        out += char(n & 0xFF);
    }
    return out + content;
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// What openssl says about a certificate, in the decoder's forms.
struct OpenSSLView {
    QString subject, issuer, serial, notBefore, notAfter, algorithm;
};

QString run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// "Mar  1 12:00:00 2025 GMT" -> "2025-03-01 12:00:00 UTC".
QString openSSLTime(QString text)
{
    text = text.simplified();
    text.chop(4);
    const QDateTime time = QLocale::c().toDateTime(text, QStringLiteral("MMM d HH:mm:ss yyyy"));
    EXPECT_TRUE(time.isValid()) << text.toStdString();
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

OpenSSLView viewOf(const QString& pemFile)
{
    const QString text = run(QStringLiteral("openssl"), {"x509", "-in", pemFile, "-noout", "-text", "-serial",
                                                         "-nameopt", "sep_comma_plus_space,utf8,sname"});
    OpenSSLView view;
    const auto field = [&](const char* pattern) {
        const QRegularExpressionMatch match =
            QRegularExpression(QLatin1String(pattern), QRegularExpression::MultilineOption).match(text);
        EXPECT_TRUE(match.hasMatch()) << pattern << "\n" << text.toStdString();
        return match.captured(1).trimmed();
    };
    view.subject = field(R"(^\s*Subject: (.*)$)");
    view.issuer = field(R"(^\s*Issuer: (.*)$)");
    view.notBefore = openSSLTime(field(R"(Not Before: (.*)$)"));
    view.notAfter = openSSLTime(field(R"(Not After : (.*)$)"));
    view.algorithm = field(R"(^\s*Signature Algorithm: (.*)$)");
    QString serial = field(R"(^serial=(.*)$)").toLower();
    if (serial.size() % 2)
        serial.prepend(QLatin1Char('0'));
    QStringList pairs;
    for (qsizetype i = 0; i < serial.size(); i += 2)
        pairs.append(serial.mid(i, 2));
    // openssl writes a serial of 0 as "00"; the decoder shows no bytes for it.
    view.serial = serial == QLatin1String("00") ? QString() : pairs.join(QLatin1Char(':'));
    return view;
}

class RealCertificates : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // A self-signed certificate made by openssl; its PEM text.
    QByteArray make(const QString& name, const QStringList& keyArguments, const QString& subject, int days,
                    const QStringList& extra = {})
    {
        const QString key = dir.filePath(name + ".key");
        const QString pem = dir.filePath(name + ".pem");
        run(QStringLiteral("openssl"), QStringList{"req", "-x509", "-utf8", "-nodes", "-keyout", key, "-out", pem,
                                                   "-subj", subject, "-days", QString::number(days)} +
                                           keyArguments + extra);
        QFile file(pem);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    void expectMatchesOpenSSL(const QString& name, const QByteArray& pem)
    {
        QFile file(dir.filePath(name + ".pem"));
        const OpenSSLView view = viewOf(file.fileName());
        const std::optional<DecodedCertificate> decoded = DecodedCertificate::decode(pem);
        ASSERT_TRUE(decoded.has_value()) << name.toStdString();
        EXPECT_EQ(decoded->subject, view.subject);
        EXPECT_EQ(decoded->issuer, view.issuer);
        EXPECT_EQ(decoded->serialNumber, view.serial);
        EXPECT_EQ(decoded->validFrom, view.notBefore);
        EXPECT_EQ(decoded->validUntil, view.notAfter);
        EXPECT_EQ(decoded->signatureAlgorithm, view.algorithm);
    }
};

TEST_F(RealCertificates, EachFieldMatchesOpenSSLsOwnReading)
{
    const QStringList rsa{"-newkey", "rsa:2048"};
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
    const QString longName = QStringLiteral("/C=DE/ST=Nordrhein-Westfalen/L=Koeln/O=") + QString(60, QLatin1Char('o')) +
                             QStringLiteral("/OU=") + QString(60, QLatin1Char('u')) + QStringLiteral("/CN=") +
                             QString(62, QLatin1Char('c'));
    struct Case {
        const char* name;
        QStringList key;
        QString subject;
        int days;
    };
    const Case cases[] = {
        {"rsa", rsa, QStringLiteral("/C=DE/O=Example Tools/CN=Build Signer"), 365},
        {"ec", ec, QStringLiteral("/CN=edge.example.net/O=Edge"), 30},
        {"long", rsa, longName, 365},
        {"utf8", ec, QStringLiteral("/CN=Zoë Müller/O=Bäckerei Größe/L=Łódź"), 365},
        // Past 2049 the end of validity is a GeneralizedTime.
        {"after2050", ec, QStringLiteral("/CN=Long Lived"), 365 * 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pem = make(QString::fromLatin1(c.name), c.key, c.subject, c.days);
        expectMatchesOpenSSL(QString::fromLatin1(c.name), pem);
    }
    // Written out: the order is the encoding's, the names are not escaped.
    const auto rsaCert = DecodedCertificate::decode(make("fixed", rsa, "/C=DE/O=Example Tools/CN=Build Signer", 1));
    ASSERT_TRUE(rsaCert);
    EXPECT_EQ(rsaCert->subject, QStringLiteral("C=DE, O=Example Tools, CN=Build Signer"));
    EXPECT_EQ(rsaCert->signatureAlgorithm, QStringLiteral("sha256WithRSAEncryption"));
    const auto utf8 = DecodedCertificate::decode(make("fixedutf8", ec, "/CN=Zoë Müller", 1));
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->subject, QStringLiteral("CN=Zoë Müller"));
    EXPECT_EQ(utf8->signatureAlgorithm, QStringLiteral("ecdsa-with-SHA256"));
    const auto lived = DecodedCertificate::decode(make("fixedlong", ec, "/CN=x", 365 * 40));
    ASSERT_TRUE(lived);
    EXPECT_GE(lived->validUntil.left(4).toInt(), 2060);
}

TEST_F(RealCertificates, OnlyPEMTextWithACertificateDecodes)
{
    const QByteArray pem = make("gate", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"}, "/CN=Gate", 30);
    const QString body = QString::fromLatin1(pem);
    QStringList lines = body.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QByteArray derBytes = QByteArray::fromBase64(lines.mid(1, lines.size() - 2).join(QString()).toLatin1());

    EXPECT_FALSE(DecodedCertificate::decode(derBytes)) << "DER handed in directly";
    EXPECT_TRUE(DecodedCertificate::parseDER(derBytes)) << "the walk itself reads it";
    EXPECT_TRUE(DecodedCertificate::decode("comment before\n" + pem + "trailing words\n" + pem));
    QString crlf = body;
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    EXPECT_TRUE(DecodedCertificate::decode(crlf.toUtf8()));
    QStringList padded = lines;
    padded[1] = QStringLiteral("  \t") + padded[1] + QStringLiteral(" ");
    EXPECT_TRUE(DecodedCertificate::decode(padded.join(QLatin1Char('\n')).toUtf8()));
    QStringList spaced = lines;
    spaced[1].insert(10, QLatin1Char(' '));
    EXPECT_FALSE(DecodedCertificate::decode(spaced.join(QLatin1Char('\n')).toUtf8())) << "a space inside a body line";
    EXPECT_FALSE(DecodedCertificate::decode(lines.join(QLatin1Char(' ')).toUtf8())) << "all on one line";
    EXPECT_FALSE(DecodedCertificate::decode(QByteArray("\xff\xfe") + pem)) << "not UTF-8";

    // A truncated certificate: OpenSSL refuses it and the walk finds it incomplete.
    const QByteArray cut = derBytes.left(derBytes.size() - 20);
    QByteArray truncated = "-----BEGIN CERTIFICATE-----\n" + cut.toBase64() + "\n-----END CERTIFICATE-----\n";
    EXPECT_FALSE(DecodedCertificate::decode(truncated));
    EXPECT_FALSE(DecodedCertificate::parseDER(cut));
    // Bytes the walk could read but OpenSSL refuses (a bare SEQUENCE of the right shape).
    const QByteArray fake =
        der(0x30, der(0x30, der(0x02, hex("01")) + der(0x30, {}) +
                                der(0x30, der(0x31, der(0x30, der(0x06, hex("550403")) + der(12, "x")))) +
                                der(0x30, der(23, "250301120000Z") + der(23, "260301120000Z")) +
                                der(0x30, der(0x31, der(0x30, der(0x06, hex("550403")) + der(12, "y"))))) +
                      der(0x30, der(0x06, hex("2A864886F70D01010B"))));
    EXPECT_TRUE(DecodedCertificate::parseDER(fake));
    EXPECT_FALSE(
        DecodedCertificate::decode("-----BEGIN CERTIFICATE-----\n" + fake.toBase64() + "\n-----END CERTIFICATE-----"));
}

TEST_F(RealCertificates, ABundleShowsItsKeyBlockMasked)
{
    make("bundle", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"}, "/CN=Bundle", 30);
    QFile certificate(dir.filePath("bundle.pem")), key(dir.filePath("bundle.key"));
    ASSERT_TRUE(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    const QByteArray keyText = key.readAll();
    const QByteArray bundle = certificate.readAll() + keyText;
    ASSERT_TRUE(DecodedCertificate::decode(bundle)) << "the key block after the certificate is ignored";
    expectMatchesOpenSSL(QStringLiteral("bundle"), bundle);

    const QStringList masked = DecodedCertificate::maskedLines(bundle);
    const QString joined = masked.join(QLatin1Char('\n'));
    EXPECT_TRUE(joined.contains(QLatin1String("-----BEGIN PRIVATE KEY-----")));
    EXPECT_TRUE(joined.contains(QLatin1String("-----END PRIVATE KEY-----")));
    EXPECT_TRUE(joined.contains(QLatin1String("-----BEGIN CERTIFICATE-----")));
    for (const QString& keyLine : QString::fromLatin1(keyText).split(QLatin1Char('\n'))) {
        if (!keyLine.startsWith(QLatin1String("-----")) && !keyLine.isEmpty()) {
            EXPECT_FALSE(joined.contains(keyLine)) << "a key line shows: " << keyLine.toStdString();
        }
    }
    EXPECT_EQ(DecodedCertificate::lines(bundle).size(), masked.size()) << "one row per line, masked or not";
}

TEST(DecodedCertificateRules, ObjectIdentifiersFollowX690)
{
    struct Case {
        const char* content;
        std::optional<QString> dotted;
    };
    const Case cases[] = {
        {"2A864886F70D01010B", QStringLiteral("1.2.840.113549.1.1.11")},
        {"550403", QStringLiteral("2.5.4.3")},
        {"8837", QStringLiteral("2.999")}, // the first subidentifier spans two bytes
        {"883703", QStringLiteral("2.999.3")},
        {"00", QStringLiteral("0.0")},
        {"27", QStringLiteral("0.39")},
        {"4F", QStringLiteral("1.39")},
        {"50", QStringLiteral("2.0")},
        {"2A86", std::nullopt}, // cut off inside an arc
        {"", std::nullopt},
        {"2AFFFFFFFFFFFFFFFF7F", QStringLiteral("1.2.9223372036854775807")},
        {"2A81808080808080808000", std::nullopt}, // past 2^63 - 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodedCertificate::decodeObjectIdentifier(hex(c.content)), c.dotted) << c.content;
}

TEST(DecodedCertificateRules, TimesNeedDigitsAndAZ)
{
    struct Case {
        unsigned char tag;
        const char* text;
        std::optional<QString> shown;
    };
    const Case cases[] = {
        {23, "250301120000Z", QStringLiteral("2025-03-01 12:00:00 UTC")},
        {23, "500101000000Z", QStringLiteral("1950-01-01 00:00:00 UTC")},
        {23, "491231235959Z", QStringLiteral("2049-12-31 23:59:59 UTC")},
        {24, "20500101000000Z", QStringLiteral("2050-01-01 00:00:00 UTC")},
        {24, "20500101000000.5Z", std::nullopt},
        {23, "2503011200+0100", std::nullopt},
        {23, "250301120000", std::nullopt},
        {23, "2503O1120000Z", std::nullopt}, // a letter O where a digit belongs
        {24, "2O500101000000Z", std::nullopt},
        {24, "250301120000Z", std::nullopt}, // UTCTime's length under the GeneralizedTime tag
        {12, "250301120000Z", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodedCertificate::formatTime(c.tag, QByteArray(c.text)), c.shown) << c.text;
}

TEST(DecodedCertificateRules, NamesKeepTheirOrderAndLeaveOutWhatTheyCannotShow)
{
    const auto attribute = [](const char* oid, unsigned char tag, const QByteArray& value) {
        return der(0x30, der(0x06, hex(oid)) + der(tag, value));
    };
    const QByteArray cn = attribute("550403", 12, "Build Signer");
    const QByteArray c = attribute("550406", 19, "DE");
    const QByteArray email = attribute("2A864886F70D010901", 22, "ops@example.org");
    const QByteArray bmp = attribute("55040A", 30,
                                     QByteArray("\x00"
                                                "B"
                                                "\x00"
                                                "\xe4",
                                                4));
    const QByteArray visible = attribute("55040B", 26, "Ops");
    const QByteArray badUtf8 = attribute("550407", 12, "\xc3");

    EXPECT_EQ(DecodedCertificate::formatName(der(0x31, c) + der(0x31, cn)), QStringLiteral("C=DE, CN=Build Signer"));
    EXPECT_EQ(DecodedCertificate::formatName(der(0x31, c + cn)), QStringLiteral("C=DE, CN=Build Signer"))
        << "two in one set";
    EXPECT_EQ(DecodedCertificate::formatName(der(0x31, email) + der(0x31, cn)), QStringLiteral("CN=Build Signer"));
    EXPECT_EQ(DecodedCertificate::formatName(der(0x31, email)), std::nullopt) << "nothing renderable";
    EXPECT_EQ(DecodedCertificate::formatName(der(0x31, bmp)), QStringLiteral("O=Bä"));
    EXPECT_EQ(DecodedCertificate::formatName(der(0x31, visible) + der(0x31, cn)), QStringLiteral("CN=Build Signer"));
    EXPECT_EQ(DecodedCertificate::formatName(der(0x31, badUtf8) + der(0x31, cn)), QStringLiteral("CN=Build Signer"));
    // A malformed SET ends the name; what came before stands.
    EXPECT_EQ(
        DecodedCertificate::formatName(der(0x31, c) + QByteArray("\x31\x85\x01\x02\x03\x04\x05", 7) + der(0x31, cn)),
        QStringLiteral("C=DE"));
    EXPECT_EQ(DecodedCertificate::formatName(der(0x31, c) + QByteArray("\x31\x80", 2)), QStringLiteral("C=DE"))
        << "the indefinite form is unreadable";
}

TEST(DecodedCertificateRules, SerialsAndAlgorithms)
{
    EXPECT_EQ(DecodedCertificate::formatSerialNumber(hex("008F3A01")), QStringLiteral("8f:3a:01"));
    EXPECT_EQ(DecodedCertificate::formatSerialNumber(hex("00000001")), QStringLiteral("01"));
    EXPECT_EQ(DecodedCertificate::formatSerialNumber(hex("0000")), QString());
    EXPECT_EQ(DecodedCertificate::formatSerialNumber(hex("FF")), QStringLiteral("ff"));
    EXPECT_EQ(DecodedCertificate::signatureAlgorithmName(der(0x06, hex("2A8648CE3D040303")) + der(0x05, {})),
              QStringLiteral("1.2.840.10045.4.3.3"));
    EXPECT_EQ(DecodedCertificate::signatureAlgorithmName(der(0x06, hex("2A864886F70D010105"))),
              QStringLiteral("sha1WithRSAEncryption"));
    EXPECT_EQ(DecodedCertificate::signatureAlgorithmName(der(0x05, {})), std::nullopt);
}

TEST(DecodedCertificateRules, LinesSplitAtEveryNewlineCharacter)
{
    EXPECT_EQ(DecodedCertificate::lines("a\r\nb\n"), (QStringList{"a", "", "b", ""}));
    EXPECT_EQ(DecodedCertificate::lines(QString::fromUtf8("a\u2028b\u0085c").toUtf8()), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(DecodedCertificate::lines("\xff").isEmpty());
}

} // namespace
