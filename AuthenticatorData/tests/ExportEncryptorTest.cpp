// The password envelope around export files: its fixed bytes, every refusal with its exact text,
// and both directions against an independent implementation (Python's hashlib and the
// cryptography package).
#include "AuthenticatorData/ExportEncryptor.h"

#include "testing/TempHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

// The letter outside ASCII makes the password's encoding matter: both sides must derive the key
// from its UTF-8 bytes. The plain "battery" spelling serves below as a wrong password.
const QString kPassword = QStringLiteral("correct horse b\u00e4ttery");

QJsonObject objectOf(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Returns a copy of the envelope with one member replaced, or removed when `value` is undefined.
// The result is written by Qt, so its layout differs from the encryptor's own; only the members
// matter to the tests that use it.
QByteArray withField(const QByteArray& envelope, const QString& key, const QJsonValue& value)
{
    QJsonObject object = objectOf(envelope);
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(object).toJson();
}

// Turns a refusal into its text so that rows can compare messages. A body that does not throw
// gives a marker no real message equals, and an exception of another type passes through and fails
// the test.
QString errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const ExportEncryptionError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// The envelope sealed once for the whole suite: each key derivation costs 600,000 iterations.
const QByteArray& sealedOnce()
{
    static const QByteArray sealed = ExportEncryptor::encrypt(QByteArray("{\"items\" : []}"), kPassword);
    return sealed;
}

TEST(ExportEncryptorTest, WritesTheEightKeysSortedWithTwoSpaceIndentation)
{
    const QByteArray& sealed = sealedOnce();
    // The lengths follow from the sizes in bytes. The plaintext has 14 bytes and the ciphertext is
    // as long, giving 19 characters and one "=". The 12-byte iv gives 16 characters without
    // padding, the 32-byte salt 43 and one "=", the 16-byte tag 22 and two.
    static const QRegularExpression form(QStringLiteral("^\\{\\n"
                                                        "  \"ciphertext\" : \"[A-Za-z0-9+/]{19}=\",\\n"
                                                        "  \"format\" : \"kestrow-encrypted-export\",\\n"
                                                        "  \"iv\" : \"[A-Za-z0-9+/]{16}\",\\n"
                                                        "  \"kdf\" : \"pbkdf2-sha256\",\\n"
                                                        "  \"kdfIterations\" : 600000,\\n"
                                                        "  \"salt\" : \"[A-Za-z0-9+/]{43}=\",\\n"
                                                        "  \"tag\" : \"[A-Za-z0-9+/]{22}==\",\\n"
                                                        "  \"version\" : 1\\n"
                                                        "\\}$"));
    EXPECT_TRUE(form.match(QString::fromLatin1(sealed)).hasMatch()) << sealed.constData();
    EXPECT_TRUE(ExportEncryptor::isEncryptedExport(sealed));
    EXPECT_EQ(ExportEncryptor::decrypt(sealed, kPassword), QByteArray("{\"items\" : []}"));
}

TEST(ExportEncryptorTest, EachSealingDrawsANewSaltAndNonceAndAnEmptyPlaintextSealsToAnEmptyCiphertext)
{
    // With nothing to encrypt the envelope still carries salt, iv and tag, so it can be
    // authenticated and opens to an empty result instead of an error.
    const QByteArray empty = ExportEncryptor::encrypt({}, kPassword);
    EXPECT_EQ(objectOf(empty).value(QStringLiteral("ciphertext")).toString(), QString());
    EXPECT_EQ(ExportEncryptor::decrypt(empty, kPassword), QByteArray());
    // Both envelopes use the same password, so a salt or iv derived from the password alone would
    // come out equal here.
    const QJsonObject first = objectOf(sealedOnce());
    const QJsonObject second = objectOf(empty);
    EXPECT_NE(first.value(QStringLiteral("salt")), second.value(QStringLiteral("salt")));
    EXPECT_NE(first.value(QStringLiteral("iv")), second.value(QStringLiteral("iv")));
}

TEST(ExportEncryptorTest, RefusalsCarryTheirExactTexts)
{
    const QByteArray& sealed = sealedOnce();
    const QJsonObject object = objectOf(sealed);
    const QString wrong = QStringLiteral("Failed to decrypt \u2014 wrong password or corrupted file.");
    const QString invalid = QStringLiteral("Invalid encrypted export format.");
    QByteArray tag = QByteArray::fromBase64(object.value(QStringLiteral("tag")).toString().toLatin1());
    // Flipping one bit keeps the tag at 16 bytes and its Base64 well formed, so the envelope
    // passes the format checks and fails only at authentication.
    tag[0] = char(tag[0] ^ 0x01);
    // The empty tag and "AAAA" are both valid Base64, but 12 bytes of iv, 3 of ciphertext and none
    // of tag make 15, below the 28 that iv and tag take by themselves. That counts as a damaged
    // file, not as a bad format.
    QByteArray shortTag = withField(sealed, QStringLiteral("tag"), QString());
    shortTag = withField(shortTag, QStringLiteral("ciphertext"), QStringLiteral("AAAA"));

    // The message depends on how far an envelope gets. One that cannot be read as the expected
    // members is an invalid format, another version number has its own text, and one that reads
    // well but does not authenticate gets the wrong-password text. The version 2 row also has a
    // broken salt, so it pins the order of those checks.
    const struct {
        const char* name;
        QByteArray envelope;
        QString password;
        QString message;
    } rows[] = {
        {"wrong password", sealed, QStringLiteral("correct horse battery"), wrong},
        {"password with a trailing space", sealed, kPassword + QLatin1Char(' '), wrong},
        {"tampered tag", withField(sealed, QStringLiteral("tag"), QString::fromLatin1(tag.toBase64())), kPassword,
         wrong},
        {"fewer than 28 bytes", shortTag, kPassword, wrong},
        {"version 2, checked before the Base64",
         withField(withField(sealed, QStringLiteral("salt"), QStringLiteral("!")), QStringLiteral("version"), 2),
         kPassword, QStringLiteral("Unsupported export version: 2.")},
        {"version as a string", withField(sealed, QStringLiteral("version"), QStringLiteral("1")), kPassword, invalid},
        {"missing kdf", withField(sealed, QStringLiteral("kdf"), QJsonValue::Undefined), kPassword, invalid},
        {"salt with a line break",
         withField(sealed, QStringLiteral("salt"),
                   object.value(QStringLiteral("salt")).toString().insert(8, QLatin1Char('\n'))),
         kPassword, invalid},
        {"tag without its padding", withField(sealed, QStringLiteral("tag"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA")),
         kPassword, invalid},
        // "B" leaves a bit set past the 16 bytes: Qt's lenient reader would drop it.
        {"tag with stray bits before its padding",
         withField(sealed, QStringLiteral("tag"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAB==")), kPassword, invalid},
        {"iv with padding inside", withField(sealed, QStringLiteral("iv"), QStringLiteral("AAAA=AAAAAAAAAAA")),
         kPassword, invalid},
        {"salt beyond Latin-1", withField(sealed, QStringLiteral("salt"), QStringLiteral("\u0100AAA")), kPassword,
         invalid},
        {"bad base64 ciphertext", withField(sealed, QStringLiteral("ciphertext"), QStringLiteral("not*base64")),
         kPassword, invalid},
        {"not JSON", QByteArray("kestrow"), kPassword, invalid},
        {"a JSON array", QByteArray("[]"), kPassword, invalid},
    };
    // Every row is decrypted from scratch, and each one that reaches the key derivation pays its
    // full cost, so a new row of that sort makes the suite slower.
    for (const auto& row : rows)
        EXPECT_EQ(errorOf([&] { ExportEncryptor::decrypt(row.envelope, row.password); }), row.message) << row.name;
}

TEST(ExportEncryptorTest, TheFileNeverChoosesTheKeyDerivationAndDetectionNeedsTheExactFormat)
{
    const QByteArray& sealed = sealedOnce();
    // The envelope still opens with 1000 iterations and "scrypt" written in it, so the key comes
    // from fixed parameters and these two members are only informative. The kdf member must be
    // present all the same, as the "missing kdf" row shows.
    const QByteArray weakened = withField(withField(sealed, QStringLiteral("kdfIterations"), 1000),
                                          QStringLiteral("kdf"), QStringLiteral("scrypt"));
    EXPECT_EQ(ExportEncryptor::decrypt(weakened, kPassword), QByteArray("{\"items\" : []}"));

    // decrypt does not look at the format name, while detection compares it case for case. A
    // caller that wants the name checked has to ask isEncryptedExport first.
    const QByteArray renamed = withField(sealed, QStringLiteral("format"), QStringLiteral("Kestrow-Encrypted-Export"));
    EXPECT_EQ(ExportEncryptor::decrypt(renamed, kPassword), QByteArray("{\"items\" : []}"));
    EXPECT_FALSE(ExportEncryptor::isEncryptedExport(renamed));
    // Detection needs the supported version and the complete set of members, not just the format
    // name.
    EXPECT_FALSE(ExportEncryptor::isEncryptedExport(withField(sealed, QStringLiteral("version"), 2)));
    EXPECT_FALSE(ExportEncryptor::isEncryptedExport(withField(sealed, QStringLiteral("tag"), QJsonValue::Undefined)));
    EXPECT_FALSE(ExportEncryptor::isEncryptedExport(QByteArray("{\n  \"items\" : []\n}")));
    EXPECT_FALSE(ExportEncryptor::isEncryptedExport(
        QByteArray("{\"format\":\"kestrow.vault.export.all\",\"version\":1,\"passwords\":[]}")));
    // These two bytes are not valid UTF-8. Detection answers false for such input instead of
    // throwing, so it can be run on arbitrary files.
    EXPECT_FALSE(ExportEncryptor::isEncryptedExport(QByteArray("\xff\xfe", 2)));
}

TEST(ExportEncryptorTest, Base64IsReadStrictlyWithTheVectorsOfRfc4648)
{
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ(ExportEncryptor::decodeStrictBase64(QString::fromLatin1(encoded)), QByteArray(plain)) << encoded;
    // Covers missing or misplaced padding, white space, the URL alphabet and stray bits. In "Zh=="
    // the "h" stands for 33, binary 100001, and its low four bits lie past the single byte, so
    // they must be zero as in "Zg==". In "Zm9=" the "9" is 61, whose low two bits are 01, where
    // "Zm8=" has 00.
    for (const char* refused : {"Zg", "Zh==", "Zm9=", "Zg=a", "====", "Zm9v\n", "Zm 9v", "Zm9v-_==", "Z==="})
        EXPECT_EQ(ExportEncryptor::decodeStrictBase64(QString::fromLatin1(refused)), std::nullopt) << refused;
    // The two last letters of the alphabet, 62 and 63 in turn: 111110 111111 111110 111111
    // regroups to the bytes fb ff bf.
    EXPECT_EQ(ExportEncryptor::decodeStrictBase64(QStringLiteral("+/+/")), QByteArray("\xfb\xff\xbf"));
}

TEST(ExportEncryptorTest, Base64OfEveryByteAndLengthReadsBackAndOneStrayByteAnywhereIsRefused)
{
    // Every byte value at every offset within a quad, for each length of a last group.
    QByteArray bytes;
    // Seven is odd, so value * 7 modulo 256 runs through all 256 bytes once per round, and `round`
    // shifts the sequence. Three rounds give 768 bytes, a multiple of three.
    for (int round = 0; round < 3; ++round)
        for (int value = 0; value < 256; ++value)
            bytes.append(char((value * 7 + round) & 0xff));
    // 768 bytes fill their last group, 767 leave two bytes in it and 766 leave one, so the
    // encodings end in no, one and two padding characters. The short lengths do the same with
    // hardly any full groups before.
    for (const qsizetype length :
         {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(767), qsizetype(766), qsizetype(768)}) {
        const QByteArray plain = bytes.left(length);
        const QByteArray encoded = plain.toBase64();
        EXPECT_EQ(ExportEncryptor::decodeStrictBase64(QString::fromLatin1(encoded)), plain) << length;
    }
    // Any byte outside the alphabet, at any position of a quad and in the last one before its
    // padding.
    const QByteArray encoded = bytes.left(61).toBase64();
    ASSERT_TRUE(encoded.endsWith("=="));
    // "@" and "{" are the direct neighbours of "A" and "z", where a range check off by one would
    // let them in. The "=" is legal only as final padding, so it is refused at all of these
    // positions.
    for (const char stray : {'*', '-', '_', ' ', '\n', '\0', '=', '\x80', '\xff', char('A' - 1), char('z' + 1)}) {
        // The first four positions cover each place in a quad and 41 lies in the middle. The last
        // two, 80 and 81, are the data characters of the final quad, just before its padding.
        for (const qsizetype at : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(41),
                                   encoded.size() - 4, encoded.size() - 3}) {
            QByteArray damaged = encoded;
            damaged[at] = stray;
            EXPECT_EQ(ExportEncryptor::decodeStrictBase64(QString::fromLatin1(damaged)), std::nullopt)
                << "byte " << int(static_cast<unsigned char>(stray)) << " at " << at;
        }
    }
}

TEST(ExportEncryptorTest, AnyLayoutOfTheEnvelopeOpensAndASealerWritesTheSameFile)
{
    const QByteArray& sealed = sealedOnce();
    const QJsonObject object = objectOf(sealed);
    const QString ciphertext = object.value(QStringLiteral("ciphertext")).toString();
    // Members in another order, escaped slashes, a repeated key (the last counts) and one
    // unknown; then the same compact with white space around it.
    QByteArray other = "{ \"tag\" : \"" +
                       object.value(QStringLiteral("tag")).toString().toLatin1().replace("/", "\\/") +
                       "\", \"version\": 1, \"ciphertext\": \"AAAA\", \"writer\": {\"name\": [1, 2]}";
    for (const char* key : {"salt", "iv", "kdf", "format"})
        other += ", \"" + QByteArray(key) + "\": \"" + object.value(QLatin1String(key)).toString().toLatin1() + "\"";
    // The real ciphertext comes after the earlier "AAAA". If the first of the two counted, the tag
    // would not match and decryption would fail.
    other += ", \"kdfIterations\": 600000, \"ciphertext\": \"" + ciphertext.toLatin1() + "\" }";
    EXPECT_TRUE(ExportEncryptor::isEncryptedExport(other)) << other.constData();
    EXPECT_EQ(ExportEncryptor::decrypt(other, kPassword), QByteArray("{\"items\" : []}"));
    // Equality is between the decoded members, so order, white space and the unknown "writer"
    // leave no trace in it.
    EXPECT_EQ(EncryptedExportEnvelope::decode(other), EncryptedExportEnvelope::decode(sealed));
    const QByteArray compact = "\n\t " + QJsonDocument(object).toJson(QJsonDocument::Compact) + " \r\n";
    EXPECT_EQ(ExportEncryptor::decrypt(compact, kPassword), QByteArray("{\"items\" : []}"));

    // The export sheet's sealer, whose key is derived while the export is built.
    const QByteArray plaintext("{\"items\" : [{\"secret\" : \"AP8Q\"}]}");
    // The sealer gets the password now and the plaintext only in seal, which lets the derivation
    // start before the content exists.
    ExportSealer sealer(kPassword);
    const QByteArray bySealer = sealer.seal(plaintext);
    EXPECT_EQ(ExportEncryptor::decrypt(bySealer, kPassword), plaintext);
    // QJsonObject returns its keys sorted, so this compares the set of members, not their order in
    // the file.
    EXPECT_EQ(objectOf(bySealer).keys(), object.keys());
    EXPECT_EQ(objectOf(bySealer).value(QStringLiteral("kdfIterations")).toInt(), 600000);
    // One dropped unused leaves its key derivation to end by itself.
    {
        ExportSealer unused(kPassword);
    }
}

// --- Against Python ------------------------------------------------------------------------

const char* const kPythonOpen = R"PY(
import base64, hashlib, json, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
envelope = json.load(open(sys.argv[1]))
password = sys.argv[2].encode("utf-8")
salt = base64.b64decode(envelope["salt"], validate=True)
key = hashlib.pbkdf2_hmac("sha256", password, salt, 600000, 32)
iv = base64.b64decode(envelope["iv"], validate=True)
sealed = base64.b64decode(envelope["ciphertext"], validate=True) + base64.b64decode(envelope["tag"], validate=True)
sys.stdout.buffer.write(AESGCM(key).decrypt(iv, sealed, None))
)PY";

// AESGCM returns the ciphertext with the 16-byte tag at its end, and the script cuts it there to
// fill the two separate members. print adds a line break, so the reader also has to accept white
// space after the object.
const char* const kPythonSeal = R"PY(
import base64, hashlib, json, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
plaintext = open(sys.argv[1], "rb").read()
salt = os.urandom(32)
iv = os.urandom(12)
key = hashlib.pbkdf2_hmac("sha256", sys.argv[2].encode("utf-8"), salt, 600000, 32)
sealed = AESGCM(key).encrypt(iv, plaintext, None)
b64 = lambda b: base64.b64encode(b).decode("ascii")
# Another writer's layout: keys unsorted, compact, with one key this reader does not know.
print(json.dumps({"version": 1, "salt": b64(salt), "iv": b64(iv), "tag": b64(sealed[-16:]),
                  "ciphertext": b64(sealed[:-16]), "kdf": "pbkdf2-sha256", "kdfIterations": 600000,
                  "format": "kestrow-encrypted-export", "writer": "python"}))
)PY";

// A fixture of its own, so the tests above still run on a machine without Python.
class ExportEncryptorPythonTest : public TempHomeTest {
protected:
    // Skipping in SetUp keeps the test body from running, so a missing interpreter or package is
    // reported as a skip and not as a failure.
    void SetUp() override
    {
        QProcess probe;
        probe.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import cryptography")});
        // waitForFinished also returns false when python3 could not be started. The exit status is
        // looked at before the exit code because the code means something only after a normal
        // exit.
        if (!probe.waitForFinished(30'000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            GTEST_SKIP() << "python3 with the cryptography package is not installed (scripts/install-deps installs it)";
    }

    // The file is closed when `file` goes out of scope on return, so its content is complete
    // before another process opens the path. A failed open is recorded without ending the test,
    // since a function that returns a value cannot use the ASSERT macros.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Returns the script's raw standard output. A timeout or a failing script is recorded as a
    // test failure and whatever was printed is still returned, so the caller's comparison runs
    // too.
    QByteArray runPython(const char* script, const QStringList& arguments)
    {
        QProcess python;
        // With -c the first extra argument becomes sys.argv[1]. No shell is involved, so the
        // spaces in the password need no quoting.
        python.start(QStringLiteral("python3"),
                     QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + arguments);
        EXPECT_TRUE(python.waitForFinished(60'000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
        return python.readAllStandardOutput();
    }
};

TEST_F(ExportEncryptorPythonTest, AFileSealedHereOpensInPythonAndOneSealedInPythonOpensHere)
{
    // Ends in the three UTF-8 bytes of the euro sign, placed after the closing brace: the content
    // is sealed as bytes, and need not be ASCII or valid JSON.
    const QByteArray plaintext("{\n  \"items\" : [\n    {\"secret\" : \"AP8Q\"}\n  ]\n}\xe2\x82\xac");
    const QString sealedHere = write(QStringLiteral("here.kestrow"), ExportEncryptor::encrypt(plaintext, kPassword));
    EXPECT_EQ(runPython(kPythonOpen, {sealedHere, kPassword}), plaintext);
    // The sealer writes through a different entry point from encrypt, so its output is opened in
    // Python separately.
    const QString bySealer = write(QStringLiteral("sealer.kestrow"), ExportSealer(kPassword).seal(plaintext));
    EXPECT_EQ(runPython(kPythonOpen, {bySealer, kPassword}), plaintext);

    const QByteArray sealedThere = runPython(kPythonSeal, {write(QStringLiteral("plain.json"), plaintext), kPassword});
    EXPECT_TRUE(ExportEncryptor::isEncryptedExport(sealedThere)) << sealedThere.constData();
    EXPECT_EQ(ExportEncryptor::decrypt(sealedThere, kPassword), plaintext);
    // A wrong password gives the same text for a file from another writer as for one sealed here.
    EXPECT_EQ(errorOf([&] { ExportEncryptor::decrypt(sealedThere, QStringLiteral("correct horse battery")); }),
              QStringLiteral("Failed to decrypt \u2014 wrong password or corrupted file."));
}

} // namespace
} // namespace kestrow::testing
