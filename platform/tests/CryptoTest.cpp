/*
 * Exercises the crypto module from three sides: against published vectors, against OpenSSL's
 * library call and command line as independent implementations, and against its own rules for
 * refusing input. Vector tests are value-parameterised, so a row struct carries inputs and
 * expected bytes, a short test body runs them, and a new vector needs only a new row. Refusals are
 * checked by the code of the thrown CryptoError, not just by the fact that something was thrown.
 * Signature checks are the exception: a bad signature returns false, while a badly formed key
 * throws.
 */
#include "platform/Crypto.h"

#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::crypto;
using kestrow::testing::TempHomeTest;

namespace {

// fromHex skips characters that are not hex digits instead of failing, so a mistyped vector turns
// into a shorter or shifted value and shows up as a mismatch in the test that uses it.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}
QByteArray repeated(char byte, qsizetype count)
{
    return QByteArray(count, byte);
}
// Both ends are included: counting(1, 25) gives 25 bytes. The loop variable is an int, so a range
// that ends at 0xff still terminates, where a byte-sized counter would wrap to zero.
QByteArray counting(int first, int last)
{
    QByteArray bytes;
    for (int value = first; value <= last; ++value)
        bytes.append(char(value));
    return bytes;
}

// The names also serve as options for the openssl command line, where "-" is put in front of them,
// so they must stay spelled as openssl spells its digests.
std::string nameOf(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::sha1:
        return "sha1";
    case HashAlgorithm::sha256:
        return "sha256";
    case HashAlgorithm::sha512:
        return "sha512";
    }
    return "unknown";
}

// GoogleTest builds the test's name from this string, so a row's name may hold only letters,
// digits and underscores and must be unique within its suite.
template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

// Runs the openssl command line with `arguments`, feeding `input`; returns stdout.
QByteArray runOpenssl(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    // Expectations are used here and not assertions, because a fatal assertion can only stand in a
    // function that returns void. After a failed start the remaining steps still run and report
    // their own failures.
    EXPECT_TRUE(process.waitForStarted(10'000)) << "openssl is installed by scripts/install-deps";
    process.write(input);
    // Closing the channel gives the tool end of file on its standard input. Without it a command
    // that reads its message from there, as dgst does, would wait for more until the timeout
    // below.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // Standard error is read only to explain a non-zero exit. The exit status is tested first, as
    // the code means nothing for a process that crashed.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// ---- Digests ----

struct HashRow {
    std::string name;
    HashAlgorithm algorithm;
    QByteArray message;
    QByteArray digest;
};

// Rows print as their names, not as the bytes of the struct.
void PrintTo(const HashRow& row, std::ostream* out)
{
    *out << row.name;
}

// An empty fixture is enough: it ties the test body to its row type, and the suite instantiation
// below supplies the rows.
class HashVectors : public ::testing::TestWithParam<HashRow> {};

TEST_P(HashVectors, MatchesPublishedDigest)
{
    const HashRow& row = GetParam();
    // Both sides are compared as hex so that a mismatch prints readable text instead of raw bytes.
    // The same is done throughout the vector tests.
    EXPECT_EQ(hash(row.algorithm, row.message).toHex(), row.digest.toHex());
    EXPECT_EQ(std::size_t(row.digest.size()), digestLength(row.algorithm));
}

// At 56 bytes this message leaves no room in a 64-byte block for the padding byte and the 8-byte
// length (56 + 1 + 8 = 65), so SHA-1 and SHA-256 need a second block. SHA-512 has 128-byte blocks
// and still fits it into one.
const QByteArray kTwoBlockMessage = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// FIPS 180-2 appendix examples ("abc" and the 448-bit message) and the empty message.
INSTANTIATE_TEST_SUITE_P(
    Fips180, HashVectors,
    ::testing::Values(HashRow{"sha1_abc", HashAlgorithm::sha1, "abc", hex("a9993e364706816aba3e25717850c26c9cd0d89d")},
                      HashRow{"sha1_448bit", HashAlgorithm::sha1, kTwoBlockMessage,
                              hex("84983e441c3bd26ebaae4aa1f95129e5e54670f1")},
                      HashRow{"sha1_empty", HashAlgorithm::sha1, "", hex("da39a3ee5e6b4b0d3255bfef95601890afd80709")},
                      HashRow{"sha256_abc", HashAlgorithm::sha256, "abc",
                              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")},
                      HashRow{"sha256_448bit", HashAlgorithm::sha256, kTwoBlockMessage,
                              hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")},
                      HashRow{"sha256_empty", HashAlgorithm::sha256, "",
                              hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")},
                      HashRow{"sha512_abc", HashAlgorithm::sha512, "abc",
                              hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                  "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f")},
                      HashRow{"sha512_448bit", HashAlgorithm::sha512, kTwoBlockMessage,
                              hex("204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
                                  "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445")}),
    rowName<HashRow>);

// The vectors above run through the general function alone. These comparisons carry their result
// over to the three shorthands and would catch one wired to the wrong algorithm.
TEST(Hash, NamedHelpersUseTheirAlgorithm)
{
    EXPECT_EQ(sha1("abc"), hash(HashAlgorithm::sha1, "abc"));
    EXPECT_EQ(sha256("abc"), hash(HashAlgorithm::sha256, "abc"));
    EXPECT_EQ(sha512("abc"), hash(HashAlgorithm::sha512, "abc"));
}

// ---- HMAC ----

struct HmacRow {
    std::string name;
    HashAlgorithm algorithm;
    QByteArray key;
    QByteArray data;
    QByteArray mac; // shorter than the digest where the vector is truncated
};

// Rows print as their names, not as the bytes of the struct.
void PrintTo(const HmacRow& row, std::ostream* out)
{
    *out << row.name;
}

class HmacVectors : public ::testing::TestWithParam<HmacRow> {};

// Takes each vector through all the ways to compute a MAC: the returned value, the caller's
// buffer, and a keyed object used repeatedly. The published value checks the first, and the others
// must agree with it, so a truncated vector still tests the full length of the buffer forms.
TEST_P(HmacVectors, MatchesPublishedMac)
{
    const HmacRow& row = GetParam();
    const QByteArray mac = hmac(row.algorithm, row.key, row.data);
    // Fatal, because first() below requires that the MAC is at least as long as the expected
    // bytes.
    ASSERT_EQ(std::size_t(mac.size()), digestLength(row.algorithm));
    EXPECT_EQ(mac.first(row.mac.size()).toHex(), row.mac.toHex());

    // 64 bytes hold the longest digest used here, SHA-512. The return value tells how many of them
    // were written: 20 for SHA-1, 32 for SHA-256.
    unsigned char out[64] = {};
    ASSERT_EQ(hmacInto(row.algorithm, row.key, row.data, out), digestLength(row.algorithm));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), mac.size()).toHex(), mac.toHex());

    // The key's pads hashed once give the same MAC, and again for a second message.
    const KeyedHmac keyed(row.algorithm, row.key);
    // The second pass is the one that matters: it fails if the first MAC left its message in the
    // state prepared from the key.
    for (int use = 0; use < 2; ++use)
        EXPECT_EQ(keyed.mac(row.data).first(row.mac.size()).toHex(), row.mac.toHex()) << "use " << use;
    unsigned char keyedOut[64] = {};
    ASSERT_EQ(keyed.macInto(row.data, keyedOut), digestLength(row.algorithm));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(keyedOut), mac.size()).toHex(), mac.toHex());
}

// One keyed object serves messages of any length in any order, empty ones and ones longer than a
// block included, each with the MAC the published tool gives for it (RFC 4231 case 2's key).
TEST(KeyedHmac, EachMessageGetsItsOwnMacWhateverCameBefore)
{
    // The expected MAC is kept as hex text, not as bytes, and so is compared with toHex()
    // directly.
    struct Case {
        QByteArray data;
        QByteArray mac;
    };
    // `printf %s DATA | openssl dgst -sha256 -hmac Jefe`
    const std::vector<Case> cases{
        {"what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"", "923598ca6d64af2a5dba79dcd021a8a0fe5c5f557519adaaf0ad532d4506dd30"},
        {QByteArray(200, 'a'), "2e86eae86fb6d46b418b3bce9e3bf1c46f63a2e58920f185d11afe67e1e63d7d"},
        {"what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    // The first and last cases are the same message. Between them the object handles an empty
    // message and a 200-byte one, so state left behind by either would change the last MAC.
    const KeyedHmac keyed(HashAlgorithm::sha256, "Jefe");
    EXPECT_EQ(keyed.algorithm(), HashAlgorithm::sha256);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(keyed.mac(cases[i].data).toHex(), cases[i].mac) << "message " << i;
}

// The two long texts separate two effects: this one fits in a single SHA-256 block and so tests
// only the hashing of the long key, while the next also makes the message span several blocks.
const QByteArray kLongKeyData = "Test Using Larger Than Block-Size Key - Hash Key First";
const QByteArray kLongKeyLongData =
    "This is a test using a larger than block-size key and a larger than block-size data. The key "
    "needs to be hashed before being used by the HMAC algorithm.";

// RFC 4231 test cases 1-7 (case 5 is truncated to 128 bits).
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HmacVectors,
    ::testing::Values(HmacRow{"case1_sha256", HashAlgorithm::sha256, repeated('\x0b', 20), "Hi There",
                              hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7")},
                      HmacRow{"case1_sha512", HashAlgorithm::sha512, repeated('\x0b', 20), "Hi There",
                              hex("87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
                                  "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854")},
                      HmacRow{"case2_sha256", HashAlgorithm::sha256, "Jefe", "what do ya want for nothing?",
                              hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843")},
                      HmacRow{"case2_sha512", HashAlgorithm::sha512, "Jefe", "what do ya want for nothing?",
                              hex("164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
                                  "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737")},
                      HmacRow{"case3_sha256", HashAlgorithm::sha256, repeated('\xaa', 20), repeated('\xdd', 50),
                              hex("773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe")},
                      HmacRow{"case3_sha512", HashAlgorithm::sha512, repeated('\xaa', 20), repeated('\xdd', 50),
                              hex("fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
                                  "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb")},
                      HmacRow{"case4_sha256", HashAlgorithm::sha256, counting(1, 25), repeated('\xcd', 50),
                              hex("82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b")},
                      HmacRow{"case4_sha512", HashAlgorithm::sha512, counting(1, 25), repeated('\xcd', 50),
                              hex("b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
                                  "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd")},
                      HmacRow{"case5_sha256_truncated", HashAlgorithm::sha256, repeated('\x0c', 20),
                              "Test With Truncation", hex("a3b6167473100ee06e0c796c2955552b")},
                      HmacRow{"case5_sha512_truncated", HashAlgorithm::sha512, repeated('\x0c', 20),
                              "Test With Truncation", hex("415fad6271580a531d4179bc891d87a6")},
                      HmacRow{"case6_sha256_long_key", HashAlgorithm::sha256, repeated('\xaa', 131), kLongKeyData,
                              hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54")},
                      HmacRow{"case6_sha512_long_key", HashAlgorithm::sha512, repeated('\xaa', 131), kLongKeyData,
                              hex("80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
                                  "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598")},
                      HmacRow{"case7_sha256_long_key_long_data", HashAlgorithm::sha256, repeated('\xaa', 131),
                              kLongKeyLongData,
                              hex("9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2")},
                      HmacRow{"case7_sha512_long_key_long_data", HashAlgorithm::sha512, repeated('\xaa', 131),
                              kLongKeyLongData,
                              hex("e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
                                  "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58")}),
    rowName<HmacRow>);

// RFC 2202 test cases 1-7 for HMAC-SHA1 (the one-time-code MAC).
INSTANTIATE_TEST_SUITE_P(
    Rfc2202, HmacVectors,
    ::testing::Values(HmacRow{"case1", HashAlgorithm::sha1, repeated('\x0b', 20), "Hi There",
                              hex("b617318655057264e28bc0b6fb378c8ef146be00")},
                      HmacRow{"case2", HashAlgorithm::sha1, "Jefe", "what do ya want for nothing?",
                              hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79")},
                      HmacRow{"case3", HashAlgorithm::sha1, repeated('\xaa', 20), repeated('\xdd', 50),
                              hex("125d7342b9ac11cd91a39af48aa17b4f63f175d3")},
                      HmacRow{"case4", HashAlgorithm::sha1, counting(1, 25), repeated('\xcd', 50),
                              hex("4c9007f4026250c6bc8414f9bf50c86c2d7235da")},
                      HmacRow{"case5", HashAlgorithm::sha1, repeated('\x0c', 20), "Test With Truncation",
                              hex("4c1a03424b55e07fe7f27be1d58bb9324a9a5a04")},
                      HmacRow{"case6_long_key", HashAlgorithm::sha1, repeated('\xaa', 80), kLongKeyData,
                              hex("aa4ae5e15272d00e95705637ce8a3b55ed402112")},
                      HmacRow{"case7_long_key_long_data", HashAlgorithm::sha1, repeated('\xaa', 80),
                              "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
                              hex("e8e99d0f45237d786d6bbaa7965c7808bbff1a91")}),
    rowName<HmacRow>);

TEST(Hmac, EmptyKeyAndEmptyMessageAgreeWithKeyOfZeros)
{
    // A key is padded with zeros to the block length, so an empty key and a block of zeros are
    // the same key; an empty message must still be MACed.
    EXPECT_EQ(hmac(HashAlgorithm::sha256, {}, {}), hmac(HashAlgorithm::sha256, repeated(0, 64), {}));
    // The comparison above would also hold if both calls were wrong in the same way, for instance
    // by skipping the empty message. The fixed value rules that out.
    EXPECT_EQ(hmac(HashAlgorithm::sha256, {}, {}).toHex(),
              QByteArray("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

TEST(Hmac, BlockLengthKeyIsUsedAsIsAndLongerKeyIsHashedFirst)
{
    // Block boundaries are where a hand-written HMAC goes wrong: 64 bytes for SHA-1/256, 128 for
    // SHA-512. A key one byte longer than the block equals its own digest used as the key.
    for (const HashAlgorithm algorithm : {HashAlgorithm::sha1, HashAlgorithm::sha256, HashAlgorithm::sha512}) {
        SCOPED_TRACE(nameOf(algorithm));
        const qsizetype block = algorithm == HashAlgorithm::sha512 ? 128 : 64;
        // 65 bytes for SHA-1 and SHA-256, 129 for SHA-512: the shortest key that has to be hashed.
        const QByteArray longKey = repeated('\x5a', block + 1);
        EXPECT_EQ(hmac(algorithm, longKey, "message"), hmac(algorithm, hash(algorithm, longKey), "message"));
        const QByteArray blockKey = repeated('\x5a', block);
        // At exactly the block length the key must go in unhashed. An implementation that tests
        // for "at least a block" instead of "longer than a block" would make these two equal and
        // fail here.
        EXPECT_NE(hmac(algorithm, blockKey, "message"), hmac(algorithm, hash(algorithm, blockKey), "message"));
    }
}

// Looks for state shared between threads. Eight threads compute a MAC whose value is known
// beforehand, and each switches algorithm and key between computations, so a context shared
// without protection or not fully reset should show as a wrong result.
TEST(Hmac, SameResultFromManyThreadsAtOnce)
{
    // The length is given because the text consists mostly of NUL bytes and a plain C string would
    // end at the first. The value is the number 1 as eight big-endian bytes.
    const QByteArrayView counter("\0\0\0\0\0\0\0\1", 8);
    const QByteArray expected = hmac(HashAlgorithm::sha1, "12345678901234567890", counter);
    std::vector<std::thread> threads;
    // One counter per thread. Each thread writes only to its own element, and the counters are
    // read after all threads are joined, so they need neither a lock nor atomics.
    std::vector<int> mismatches(8, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            unsigned char out[20];
            for (int i = 0; i < 2000; ++i) {
                // The digest alternates, so the SHA-1 call that follows comes after both a 64-byte
                // and a 128-byte block size.
                const HashAlgorithm other = i % 2 ? HashAlgorithm::sha512 : HashAlgorithm::sha256;
                unsigned char scratch[64];
                hmacInto(other, "other key", "other data", scratch);
                hmacInto(HashAlgorithm::sha1, "12345678901234567890", counter, out);
                if (QByteArrayView(out, 20) != expected)
                    ++mismatches[t];
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Collapsing the counters into a set lets one comparison say that each thread had zero
    // mismatches. Any other number in the set is a failure.
    EXPECT_EQ(std::set<int>(mismatches.begin(), mismatches.end()), std::set<int>{0});
}

// Base for the tests that hand data to the openssl program. The files it needs are written below
// the fixture's temporary home.
class OpensslPeer : public TempHomeTest {
protected:
    // The QFile closes when the function returns, which flushes the bytes to disk. The path
    // therefore names a complete file by the time the caller starts openssl.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(home.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

TEST_F(OpensslPeer, HmacAgreesWithOpensslDgst)
{
    for (const HashAlgorithm algorithm : {HashAlgorithm::sha1, HashAlgorithm::sha256, HashAlgorithm::sha512}) {
        // For the 64-byte block of SHA-1 and SHA-256 these keys are shorter than, equal to and
        // longer than a block. For SHA-512 the first two are shorter than its 128 bytes and the
        // last is longer.
        for (const qsizetype keyLength : {20, 64, 200}) {
            SCOPED_TRACE(nameOf(algorithm) + " key " + std::to_string(keyLength));
            const QByteArray key = randomBytes(std::size_t(keyLength));
            const QByteArray message = randomBytes(777);
            // The key goes over as hex because random bytes can include NUL or bytes that are not
            // text, which an argument cannot carry. The message goes through standard input for
            // the same reason.
            const QByteArray output =
                runOpenssl({QStringLiteral("dgst"), QStringLiteral("-") + QString::fromStdString(nameOf(algorithm)),
                            QStringLiteral("-mac"), QStringLiteral("HMAC"), QStringLiteral("-macopt"),
                            QStringLiteral("hexkey:") + QString::fromLatin1(key.toHex()), QStringLiteral("-r")},
                           message);
            // With -r the tool prints the digest first, then a space and the input's name, so the
            // part before the first space is the MAC.
            EXPECT_EQ(output.split(' ').value(0), hmac(algorithm, key, message).toHex());
        }
    }
}

// ---- Comparison, wiping, randomness ----

struct EqualsRow {
    std::string name;
    QByteArray a;
    QByteArray b;
    bool equal;
};

// Rows print as their names, not as the bytes of the struct.
void PrintTo(const EqualsRow& row, std::ostream* out)
{
    *out << row.name;
}

class ConstantTimeEquals : public ::testing::TestWithParam<EqualsRow> {};

TEST_P(ConstantTimeEquals, ComparesWholeContentAndLength)
{
    // Both orders are tried, as a comparison that took its length from one argument alone would
    // accept a prefix in one direction and refuse it in the other.
    EXPECT_EQ(constantTimeEquals(GetParam().a, GetParam().b), GetParam().equal);
    EXPECT_EQ(constantTimeEquals(GetParam().b, GetParam().a), GetParam().equal);
}

// The differing byte is put first, last and behind a NUL, so neither an early exit, a short loop
// nor a comparison that stops at the terminator gives the right answer for all rows. Rows of
// unequal length, one of them empty, must compare as different and not read past the shorter one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConstantTimeEquals,
    ::testing::Values(EqualsRow{"both_empty", {}, {}, true}, EqualsRow{"identical", "secret", "secret", true},
                      EqualsRow{"first_byte_differs", "xecret", "secret", false},
                      EqualsRow{"last_byte_differs", "secres", "secret", false},
                      EqualsRow{"prefix", "secre", "secret", false}, EqualsRow{"empty_against_text", {}, "a", false},
                      EqualsRow{"embedded_nul", QByteArray("a\0b", 3), QByteArray("a\0c", 3), false}),
    rowName<EqualsRow>);

TEST(SecureWipe, ZeroesOwnBufferAndSparesSharedCopy)
{
    QByteArray secret = "correct horse battery staple";
    // constData() does not detach, so this is the address of the buffer that holds the secret.
    // Calling data() on shared bytes could make a copy and spoil the check.
    const char* storage = secret.constData();
    secureWipe(secret);
    EXPECT_EQ(secret, QByteArray(28, '\0'));
    EXPECT_EQ(secret.constData(), storage) << "wiped in place, not in a copy";

    QByteArray original = "shared secret";
    // Copying a QByteArray shares one buffer until somebody writes. Wiping that buffer would
    // destroy the original as well, so the shared case has a different outcome: the alias just
    // lets go and becomes empty, whereas a sole owner keeps its length in zeros.
    QByteArray alias = original;
    secureWipe(alias);
    EXPECT_EQ(original, QByteArray("shared secret")) << "another holder's bytes must survive";
    EXPECT_TRUE(alias.isEmpty());

    unsigned char raw[4] = {1, 2, 3, 4};
    secureWipe(raw, sizeof raw);
    EXPECT_EQ(QByteArrayView(raw, 4), QByteArray(4, '\0'));
    // A null pointer with length zero must be accepted, so callers need no special case for an
    // empty buffer.
    secureWipe(nullptr, 0);
}

TEST(Random, BytesHaveRequestedLengthAndDiffer)
{
    EXPECT_TRUE(randomBytes(0).isEmpty());
    const QByteArray first = randomBytes(32);
    const QByteArray second = randomBytes(32);
    EXPECT_EQ(first.size(), 32);
    // Two honest 32-byte draws agree with a chance of 2^-256, so a failure here means a generator
    // that repeats itself, not bad luck. The next line catches a buffer that was never filled.
    EXPECT_NE(first, second);
    EXPECT_NE(first, QByteArray(32, '\0'));
}

TEST(Random, UniformStaysInRangeAndReachesEveryValue)
{
    std::set<std::uint32_t> seen;
    // With ten equally likely values the chance that one is still unseen after 2000 draws is below
    // 10^-90, so the count of ten below does not make the test flaky.
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t value = randomUniform(10);
        ASSERT_LT(value, 10u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 10u);
    // The bound is exclusive: a range of 1 leaves only 0, and the largest 32-bit bound must not
    // return itself.
    EXPECT_EQ(randomUniform(1), 0u);
    EXPECT_LT(randomUniform(0xffffffffu), 0xffffffffu);
    try {
        // Zero would ask for a number below 0. The call has to throw invalidInput, and getting
        // past it is recorded as a failure by the next line.
        randomUniform(0);
        ADD_FAILURE() << "an empty range has no value";
    } catch (const CryptoError& error) {
        EXPECT_EQ(error.code(), CryptoErrorCode::invalidInput);
    }
}

// ---- Key derivation ----

struct HkdfRow {
    std::string name;
    QByteArray inputKey;
    QByteArray salt;
    QByteArray info;
    QByteArray output;
};

void PrintTo(const HkdfRow& row, std::ostream* out)
{
    *out << row.name;
}

// The rows ask for 42, 82 and 42 bytes, which takes 2, 3 and 2 blocks of 32 bytes, so each of them
// also tests cutting the last block short.
class HkdfVectors : public ::testing::TestWithParam<HkdfRow> {};

TEST_P(HkdfVectors, MatchesPublishedOutput)
{
    const HkdfRow& row = GetParam();
    // The requested length comes from the expected output, so a row cannot state one length and
    // check another.
    EXPECT_EQ(hkdfSha256(row.inputKey, row.salt, row.info, std::size_t(row.output.size())).toHex(), row.output.toHex());
}

// RFC 5869 appendix A, test cases 1-3 (SHA-256).
INSTANTIATE_TEST_SUITE_P(
    Rfc5869, HkdfVectors,
    ::testing::Values(HkdfRow{"case1_basic", repeated('\x0b', 22), counting(0x00, 0x0c), counting(0xf0, 0xf9),
                              hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                                  "34007208d5b887185865")},
                      HkdfRow{"case2_long_inputs", counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff),
                              hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                                  "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                                  "cc30c58179ec3e87c14c01d5c1f3434f1d87")},
                      HkdfRow{"case3_no_salt_no_info",
                              repeated('\x0b', 22),
                              {},
                              {},
                              hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                                  "9d201395faa4b61a96c8")}),
    rowName<HkdfRow>);

TEST(Hkdf, OutputIsPrefixStableUpToTheRfcLimit)
{
    // HKDF numbers its blocks with a single byte starting at 1, which caps the output at 255
    // blocks of 32 bytes, 8160 in all. This asks for exactly that, and the table of bad keys below
    // asks for one byte more and expects a refusal.
    const QByteArray longest = hkdfSha256("key", "salt", "info", 255 * 32);
    EXPECT_EQ(longest.size(), 255 * 32);
    // 33 bytes end one byte into the second block. They must match the start of the long output,
    // because the requested length is not mixed into the derivation.
    EXPECT_EQ(hkdfSha256("key", "salt", "info", 33), longest.first(33));
    EXPECT_TRUE(hkdfSha256("key", "salt", "info", 0).isEmpty());
}

TEST(Hkdf, EmptyInputKeyFollowsTheDefinition)
{
    // RFC 5869 section 2: PRK = HMAC(salt, IKM), T(1) = HMAC(PRK, info || 0x01).
    const QByteArray prk = hmac(HashAlgorithm::sha256, "salt", {});
    // 32 bytes are exactly the first block T(1), so a single HMAC over the info and the counter
    // byte 1 reproduces the whole output.
    EXPECT_EQ(hkdfSha256({}, "salt", "info", 32).toHex(),
              hmac(HashAlgorithm::sha256, prk, QByteArray("info\x01")).toHex());
    // The line above compares two functions of the same module, which could share a mistake about
    // empty keys. The literal does not depend on either.
    EXPECT_EQ(hkdfSha256({}, "salt", "info", 32).toHex(),
              QByteArray("7aac7b8120501c2c8e1ee50e6cde135361e99ceb9d8d406ac528b9e9175614c0"));
}

struct Pbkdf2Row {
    std::string name;
    QByteArray password;
    QByteArray salt;
    std::uint32_t iterations;
    QByteArray output;
};

void PrintTo(const Pbkdf2Row& row, std::ostream* out)
{
    *out << row.name;
}

class Pbkdf2Vectors : public ::testing::TestWithParam<Pbkdf2Row> {};

TEST_P(Pbkdf2Vectors, MatchesPublishedOutput)
{
    const Pbkdf2Row& row = GetParam();
    // The output length again follows from the row: 16, 32, 40 or 64 bytes, which covers a partial
    // first block, a whole one, a partial second and two whole ones.
    EXPECT_EQ(pbkdf2Sha256(row.password, row.salt, row.iterations, std::size_t(row.output.size())).toHex(),
              row.output.toHex());
}

// The PBKDF2-HMAC-SHA256 vectors published alongside RFC 6070's SHA-1 set (RFC 7914 section 11
// shares the first construction).
INSTANTIATE_TEST_SUITE_P(
    PublishedSha256, Pbkdf2Vectors,
    ::testing::Values(Pbkdf2Row{"one_iteration", "password", "salt", 1,
                                hex("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b")},
                      Pbkdf2Row{"two_iterations", "password", "salt", 2,
                                hex("ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43")},
                      Pbkdf2Row{"4096_iterations", "password", "salt", 4096,
                                hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a")},
                      Pbkdf2Row{"long_password_and_salt_40_bytes", "passwordPASSWORDpassword",
                                "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
                                hex("348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"
                                    "c635518c7dac47e9")},
                      Pbkdf2Row{"embedded_nul", QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096,
                                hex("89b69d0516f829893c696226650a8687")},
                      // RFC 7914 section 11: two output blocks.
                      Pbkdf2Row{"rfc7914_one_iteration_two_blocks", "passwd", "salt", 1,
                                hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                    "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783")},
                      Pbkdf2Row{"rfc7914_80000_iterations_two_blocks", "Password", "NaCl", 80'000,
                                hex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                                    "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d")}),
    rowName<Pbkdf2Row>);

// OpenSSL's own PBKDF2 as the second implementation: keys shorter than a block, exactly one
// block and longer (hashed first), empty passwords and salts, outputs that end inside a block.
TEST(Pbkdf2, AgreesWithOpenSslAcrossKeyAndOutputLengths)
{
    // 64 characters three times, 192 in all, enough for the longest password (190) and for the
    // longest salt, which ends at 7 + 100 = 107.
    const QByteArray material =
        QByteArray("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_").repeated(3);
    // The values cluster around SHA-256's 64-byte block, where HMAC changes how it treats the key:
    // up to 64 bytes it is padded, from 65 on it is hashed first. With the loops below this makes
    // 8 x 4 x 6 x 2 = 384 combinations.
    for (const int passwordLength : {0, 1, 31, 63, 64, 65, 128, 190}) {
        for (const int saltLength : {0, 16, 64, 100}) {
            // Outputs of 33 and 97 bytes end one byte into a new 32-byte block, 32 and 64 end on a
            // boundary, and 1 and 20 stay inside the first block.
            for (const int outputLength : {1, 20, 32, 33, 64, 97}) {
                // One iteration never enters the chaining of HMAC results. Three does, and is
                // still cheap enough to run for each combination.
                for (const std::uint32_t iterations : {1u, 3u}) {
                    SCOPED_TRACE(::testing::Message() << "password " << passwordLength << ", salt " << saltLength
                                                      << ", output " << outputLength << ", iterations " << iterations);
                    const QByteArray password = material.left(passwordLength);
                    // Starting at offset 7 keeps the salt from being a prefix of the password, so
                    // an implementation that swapped the two would not go unnoticed.
                    const QByteArray salt = material.mid(7, saltLength);
                    QByteArray expected(outputLength, Qt::Uninitialized);
                    // OpenSSL returns 1 on success. The check is fatal because the buffer was
                    // created uninitialised and would hold no meaningful bytes to compare after a
                    // failure.
                    ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.constData(), passwordLength,
                                                reinterpret_cast<const unsigned char*>(salt.constData()), saltLength,
                                                int(iterations), EVP_sha256(), outputLength,
                                                reinterpret_cast<unsigned char*>(expected.data())),
                              1);
                    EXPECT_EQ(pbkdf2Sha256(password, salt, iterations, std::size_t(outputLength)).toHex(),
                              expected.toHex());
                }
            }
        }
    }
}

// ---- Authenticated encryption ----

struct AeadRow {
    std::string name;
    // Function pointers let one test body serve both AES-GCM and ChaCha20-Poly1305. All the
    // arguments are byte views, so the compiler cannot catch a mix-up: seal takes key, plaintext,
    // associated data and nonce in that order, open takes key, box and associated data.
    SealedBox (*seal)(QByteArrayView, QByteArrayView, QByteArrayView, QByteArrayView);
    QByteArray (*open)(QByteArrayView, const SealedBox&, QByteArrayView);
    QByteArray key;
    QByteArray nonce;
    QByteArray aad;
    QByteArray plaintext;
    QByteArray ciphertext;
    QByteArray tag;
};

void PrintTo(const AeadRow& row, std::ostream* out)
{
    *out << row.name;
}

class AeadVectors : public ::testing::TestWithParam<AeadRow> {};

TEST_P(AeadVectors, SealsToPublishedCiphertextAndOpensBack)
{
    const AeadRow& row = GetParam();
    const SealedBox box = row.seal(row.key, row.plaintext, row.aad, row.nonce);
    EXPECT_EQ(box.nonce.toHex(), row.nonce.toHex());
    EXPECT_EQ(box.ciphertext.toHex(), row.ciphertext.toHex());
    EXPECT_EQ(box.tag.toHex(), row.tag.toHex());
    // The box to open is built from the published bytes and not from the one just sealed. A seal
    // and an open that were wrong in matching ways would otherwise still agree with each other.
    EXPECT_EQ(row.open(row.key, SealedBox{row.nonce, row.ciphertext, row.tag}, row.aad).toHex(), row.plaintext.toHex());
}

const QByteArray kGcmKey = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const QByteArray kGcmNonce = hex("cafebabefacedbaddecaf888");
const QByteArray kGcmPlaintext = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
// Case 16 uses the first 60 bytes of both the plaintext and this ciphertext. That works because
// GCM encrypts with a key stream: a shorter message gives the same ciphertext cut short, and only
// the tag differs.
const QByteArray kGcmCiphertext = hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad");

// AES-256 test cases 13-16 of the GCM specification (McGrew and Viega), the vectors NIST's GCM
// validation builds on.
INSTANTIATE_TEST_SUITE_P(NistGcmAes256, AeadVectors,
                         ::testing::Values(AeadRow{"case13_empty",
                                                   aesGcmSeal,
                                                   aesGcmOpen,
                                                   QByteArray(32, '\0'),
                                                   QByteArray(12, '\0'),
                                                   {},
                                                   {},
                                                   {},
                                                   hex("530f8afbc74536b9a963b4f1c4cb738b")},
                                           AeadRow{"case14_zero_block",
                                                   aesGcmSeal,
                                                   aesGcmOpen,
                                                   QByteArray(32, '\0'),
                                                   QByteArray(12, '\0'),
                                                   {},
                                                   QByteArray(16, '\0'),
                                                   hex("cea7403d4d606b6e074ec5d3baf39d18"),
                                                   hex("d0d1c8a799996bf0265b98b5d48ab919")},
                                           AeadRow{"case15_four_blocks",
                                                   aesGcmSeal,
                                                   aesGcmOpen,
                                                   kGcmKey,
                                                   kGcmNonce,
                                                   {},
                                                   kGcmPlaintext,
                                                   kGcmCiphertext,
                                                   hex("b094dac5d93471bdec1a502270e3cc6c")},
                                           AeadRow{"case16_partial_block_with_aad", aesGcmSeal, aesGcmOpen, kGcmKey,
                                                   kGcmNonce, hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
                                                   kGcmPlaintext.first(60), kGcmCiphertext.first(60),
                                                   hex("76fc6ece0f4e1768cddf8853bb2d551b")}),
                         rowName<AeadRow>);

// The combined form opened where it lies gives the published plaintext of the same vectors, and
// leaves a copy that shared the buffer untouched.
TEST(AesGcmOpenInPlace, OpensPublishedVectorsAndSparesSharedCopies)
{
    struct Case {
        QByteArray key, nonce, aad, plaintext, ciphertext, tag;
    };
    const Case cases[] = {
        {QByteArray(32, '\0'), QByteArray(12, '\0'), {}, {}, {}, hex("530f8afbc74536b9a963b4f1c4cb738b")},
        {kGcmKey, kGcmNonce, {}, kGcmPlaintext, kGcmCiphertext, hex("b094dac5d93471bdec1a502270e3cc6c")},
        {kGcmKey, kGcmNonce, hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), kGcmPlaintext.first(60),
         kGcmCiphertext.first(60), hex("76fc6ece0f4e1768cddf8853bb2d551b")},
    };
    for (const Case& c : cases) {
        // The combined form is nonce, ciphertext, tag: 12 bytes in front, 16 at the end, and
        // nothing to mark the borders, so the lengths alone separate the parts.
        const QByteArray combined = c.nonce + c.ciphertext + c.tag;
        QByteArray sealed = combined; // shares the buffer until opened
        aesGcmOpenInPlace(c.key, sealed, c.aad);
        EXPECT_EQ(sealed.toHex(), c.plaintext.toHex());
        // The expected side is joined afresh from the vector, as comparing with another copy that
        // shared the buffer could hide an overwrite.
        EXPECT_EQ(combined.toHex(), (c.nonce + c.ciphertext + c.tag).toHex());
    }
}

TEST(AesGcmOpenInPlace, RefusesShortTamperedOrMisboundFormsAndEmptiesTheBuffer)
{
    const QByteArray key = randomBytes(kSymmetricKeyLength);
    const QByteArray sealed = aesGcmSeal(key, "a secret worth keeping", "bound").combined();
    // The bytes are taken by value, so each attempt works on its own copy and the caller's sealed
    // value survives for the next one. Every refusal that passes through here also checks that the
    // buffer was emptied.
    const auto failure = [&](QByteArray bytes, QByteArrayView aad) {
        try {
            aesGcmOpenInPlace(key, bytes, aad);
        } catch (const CryptoError& error) {
            EXPECT_TRUE(bytes.isEmpty());
            return error.code();
        }
        ADD_FAILURE() << "opened although it must not";
        // Reached only after the failure has been recorded. The value is there because the lambda
        // has to return something, and none of the callers expects this code.
        return CryptoErrorCode::internalFailure;
    };
    QByteArray flipped = sealed;
    // Offset 20 lies in the ciphertext: the nonce takes bytes 0 to 11, the 22 encrypted bytes run
    // from 12 to 33, and the tag follows.
    flipped[20] = char(flipped[20] ^ 0x01);
    EXPECT_EQ(failure(flipped, "bound"), CryptoErrorCode::authenticationFailed);
    EXPECT_EQ(failure(sealed, "other"), CryptoErrorCode::authenticationFailed);
    // Nonce and tag alone need 12 + 16 = 28 bytes, so 27 cannot be a sealed value at all. That is
    // reported as invalid input, apart from a value that has the right shape but does not verify.
    EXPECT_EQ(failure(sealed.first(27), "bound"), CryptoErrorCode::invalidInput);
    // The untouched value still opens, which shows that the refusals above came from the changes
    // and not from a bad seal.
    QByteArray opened = sealed;
    aesGcmOpenInPlace(key, opened, "bound");
    EXPECT_EQ(opened, QByteArray("a secret worth keeping"));
}

// One sealer, its key expanded once, seals message after message to the published vectors: each
// seal starts afresh under its own nonce, whatever the one before it sealed.
TEST(AesGcmSealer, SealsMessageAfterMessageToPublishedVectors)
{
    const QByteArray aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const QByteArray fourBlocks = kGcmNonce + kGcmCiphertext + hex("b094dac5d93471bdec1a502270e3cc6c");
    const QByteArray partial = kGcmNonce + kGcmCiphertext.first(60) + hex("76fc6ece0f4e1768cddf8853bb2d551b");
    AesGcmSealer sealer(kGcmKey);
    // The order is deliberate: a 60-byte message with associated data, a 64-byte one without, then
    // the first again. Associated data or a partial block left over from one call would change the
    // tag of the next. Reusing a nonce under one key is acceptable here only because the vectors
    // prescribe it.
    EXPECT_EQ(sealer.sealCombined(kGcmPlaintext.first(60), aad, kGcmNonce).toHex(), partial.toHex());
    EXPECT_EQ(sealer.sealCombined(kGcmPlaintext, {}, kGcmNonce).toHex(), fourBlocks.toHex());
    EXPECT_EQ(sealer.sealCombined(kGcmPlaintext.first(60), aad, kGcmNonce).toHex(), partial.toHex());

    AesGcmSealer zeros(QByteArray(32, '\0'));
    // An empty message seals to just nonce and tag, 28 bytes.
    EXPECT_EQ(zeros.sealCombined({}, {}, QByteArray(12, '\0')).toHex(),
              (QByteArray(12, '\0') + hex("530f8afbc74536b9a963b4f1c4cb738b")).toHex());
    EXPECT_EQ(zeros.sealCombined(QByteArray(16, '\0'), {}, QByteArray(12, '\0')).toHex(),
              (QByteArray(12, '\0') + hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")).toHex());
}

// Without a nonce every seal draws its own: the same bytes sealed twice differ, and each opens
// with the one-value open under its associated data only.
TEST(AesGcmSealer, DrawsAFreshNonceForEverySealAndOpensWithTheOneValueOpen)
{
    const QByteArray key = randomBytes(kSymmetricKeyLength);
    AesGcmSealer sealer(key);
    const QByteArray first = sealer.sealCombined("the same secret", "bound");
    const QByteArray second = sealer.sealCombined("the same secret", "bound");
    // Nonce, the 15 bytes of text and the tag, 43 in all. The check is fatal because the slices
    // below rely on the length.
    ASSERT_EQ(first.size(), qsizetype(12 + 15 + 16));
    ASSERT_EQ(second.size(), first.size());
    EXPECT_NE(first.first(12), second.first(12));
    EXPECT_NE(first.sliced(12), second.sliced(12));
    for (const QByteArray& sealed : {first, second}) {
        // Taking the combined form apart and opening it with the one-shot function shows that both
        // ways of sealing share one layout and can read each other's values.
        const std::optional<SealedBox> box = SealedBox::fromCombined(sealed);
        ASSERT_TRUE(box);
        EXPECT_EQ(aesGcmOpen(key, *box, "bound"), QByteArray("the same secret"));
        EXPECT_THROW(aesGcmOpen(key, *box, "other"), CryptoError);
    }
    // Far more seals than one draw of the generator gives nonces for: still no nonce twice.
    std::set<QByteArray> nonces{first.first(12), second.first(12)};
    for (int i = 0; i < 300; ++i)
        nonces.insert(sealer.sealCombined("the same secret", "bound").first(12));
    // Two nonces from before the loop plus 300 from it. A set drops duplicates, so a smaller count
    // means that some nonce came up twice.
    EXPECT_EQ(nonces.size(), 302u);
}

// A sealer kept for a process's life draws each nonce as it seals, so a forked copy of the
// process, holding a copy of the sealer, never seals under a nonce the parent also uses.
TEST(AesGcmSealer, OneThatDrawsEachSealNeverSharesANonceWithAForkedCopy)
{
    const QByteArray key = randomBytes(kSymmetricKeyLength);
    AesGcmSealer sealer(key, AesGcmSealer::Nonces::drawnEachSeal);
    // Sealing once before the fork puts the sealer into its used state. If it kept unused nonces
    // in memory, parent and child would now both hold the same ones and go on to use them.
    const QByteArray before = sealer.sealCombined("a secret", "bound");
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child only seals, writes and leaves through _exit. It must not run test assertions or
    // return from the test, or a second process would go on through the rest of the suite, and
    // _exit also skips the exit handlers and static destructors it shares with the parent.
    if (child == 0) {
        const QByteArray sealed = sealer.sealCombined("a secret", "bound");
        // The sealed value is 12 + 8 + 16 = 36 bytes, small enough for a pipe to take in one
        // piece, so a short write counts as a failure and is reported through the exit status.
        const bool written = ::write(pipeEnds[1], sealed.constData(), std::size_t(sealed.size())) == sealed.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    const QByteArray ours = sealer.sealCombined("a secret", "bound");
    QByteArray theirs(ours.size(), '\0');
    qsizetype got = 0;
    // A read may return fewer bytes than asked for, hence the loop. The parent has closed its own
    // write end by now, so if the child dies early the read returns 0 and the loop ends instead of
    // blocking.
    while (got < theirs.size()) {
        const ssize_t n = ::read(pipeEnds[0], theirs.data() + got, std::size_t(theirs.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // The child is waited for after the pipe has been drained. This also reaps it and shows that
    // it neither crashed nor failed to write.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The buffer was filled with zeros, so a short transfer would otherwise look like a value with
    // an odd nonce. Stopping here keeps the comparison below meaningful.
    ASSERT_EQ(got, ours.size());
    const std::set<QByteArray> nonces{before.first(12), ours.first(12), theirs.first(12)};
    EXPECT_EQ(nonces.size(), 3u);
    // Each value is copied into the loop variable because opening in place changes it. All three
    // must open under the one key, so the nonces differ without either process having drifted to
    // another key.
    for (QByteArray sealed : {before, ours, theirs}) {
        aesGcmOpenInPlace(key, sealed, "bound");
        EXPECT_EQ(sealed, QByteArray("a secret"));
    }
    // A nonce given is used as it is, as by any sealer.
    AesGcmSealer vectors(kGcmKey, AesGcmSealer::Nonces::drawnEachSeal);
    EXPECT_EQ(vectors.sealCombined(kGcmPlaintext, {}, kGcmNonce).toHex(),
              (kGcmNonce + kGcmCiphertext + hex("b094dac5d93471bdec1a502270e3cc6c")).toHex());
}

// The code of the CryptoError `call` throws.
CryptoErrorCode code(const std::function<void()>& call)
{
    // For calls that must throw: a normal return is a test failure here. An exception of another
    // type is not caught and fails the test by itself.
    try {
        call();
    } catch (const CryptoError& error) {
        return error.code();
    }
    ADD_FAILURE() << "accepted although it must not";
    return CryptoErrorCode::internalFailure;
}

TEST(AesGcmSealer, RefusesAKeyOrNonceOfTheWrongLength)
{
    // The constructor itself has to refuse the key, so a sealer with an unusable key cannot exist.
    // 31 and 33 sit directly on either side of the 32 bytes AES-256 needs.
    EXPECT_EQ(code([] { AesGcmSealer(QByteArray(31, 'k')); }), CryptoErrorCode::invalidKey);
    EXPECT_EQ(code([] { AesGcmSealer(QByteArray(33, 'k')); }), CryptoErrorCode::invalidKey);
    AesGcmSealer sealer(QByteArray(32, 'k'));
    // A nonce of the wrong length is the fault of one call and not of the key, so it has its own
    // code. The empty nonce is no error: it asks for a fresh one.
    EXPECT_EQ(code([&] { sealer.sealCombined("x", {}, QByteArray(11, 'n')); }), CryptoErrorCode::invalidInput);
    EXPECT_EQ(code([&] { sealer.sealCombined("x", {}, QByteArray(13, 'n')); }), CryptoErrorCode::invalidInput);
}

// One opener, its key expanded once, opens message after message of the published vectors: each
// open starts afresh under its own nonce and associated data, also after one that did not verify,
// which leaves its buffer wiped and empty.
TEST(AesGcmOpener, OpensMessageAfterMessageOfPublishedVectors)
{
    const QByteArray aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const QByteArray fourBlocks = kGcmNonce + kGcmCiphertext + hex("b094dac5d93471bdec1a502270e3cc6c");
    const QByteArray partial = kGcmNonce + kGcmCiphertext.first(60) + hex("76fc6ece0f4e1768cddf8853bb2d551b");
    AesGcmOpener opener(kGcmKey);
    // Takes its argument by value, so the constant vectors can be opened repeatedly although the
    // opener overwrites what it is given. It is bound to this opener, which the check further down
    // relies on.
    const auto open = [&](QByteArray sealed, QByteArrayView boundTo) {
        opener.openInPlace(sealed, boundTo);
        return sealed.toHex();
    };
    EXPECT_EQ(open(partial, aad), kGcmPlaintext.first(60).toHex());
    EXPECT_EQ(open(fourBlocks, {}), kGcmPlaintext.toHex());
    QByteArray wrongData = partial;
    // The ciphertext and tag are intact here, only the associated data is wrong. The plaintext
    // recovered on the way must not remain in the buffer, because the tag did not confirm it.
    EXPECT_EQ(code([&] { opener.openInPlace(wrongData, "other"); }), CryptoErrorCode::authenticationFailed);
    EXPECT_TRUE(wrongData.isEmpty());
    QByteArray flipped = fourBlocks;
    flipped[20] = char(flipped[20] ^ 1);
    EXPECT_EQ(code([&] { opener.openInPlace(flipped); }), CryptoErrorCode::authenticationFailed);
    EXPECT_TRUE(flipped.isEmpty());
    // The same message as the first, now after two failed opens. It passes only if a failure
    // leaves nothing behind in the context that is reused.
    EXPECT_EQ(open(partial, aad), kGcmPlaintext.first(60).toHex());

    AesGcmOpener zeros(QByteArray(32, '\0'));
    // This goes through the first opener again after the second one was built with another key, so
    // key material held in common would break it.
    EXPECT_EQ(open(fourBlocks, {}), kGcmPlaintext.toHex()) << "each opener keeps its own key";
    QByteArray empty = QByteArray(12, '\0') + hex("530f8afbc74536b9a963b4f1c4cb738b");
    zeros.openInPlace(empty);
    // Here an empty buffer means success: the message had no bytes. Success and refusal are told
    // apart by the exception, not by the size of the buffer.
    EXPECT_TRUE(empty.isEmpty());
    QByteArray block = QByteArray(12, '\0') + hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    zeros.openInPlace(block);
    EXPECT_EQ(block, QByteArray(16, '\0'));
}

TEST(AesGcmOpener, RefusesAKeyOfTheWrongLengthAndATruncatedValue)
{
    EXPECT_EQ(code([] { AesGcmOpener(QByteArray(31, 'k')); }), CryptoErrorCode::invalidKey);
    EXPECT_EQ(code([] { AesGcmOpener(QByteArray(33, 'k')); }), CryptoErrorCode::invalidKey);
    AesGcmOpener opener(QByteArray(32, 'k'));
    // One byte less than nonce and tag together. Even a value refused for its length, before
    // anything could be decrypted, leaves the buffer empty, so callers see one outcome for all
    // refusals.
    QByteArray tooShort(27, 's');
    EXPECT_EQ(code([&] { opener.openInPlace(tooShort); }), CryptoErrorCode::invalidInput);
    EXPECT_TRUE(tooShort.isEmpty());
}

// RFC 8439 section 2.8.2, the AEAD_CHACHA20_POLY1305 example.
INSTANTIATE_TEST_SUITE_P(Rfc8439, AeadVectors,
                         ::testing::Values(AeadRow{
                             "section_2_8_2", chaChaPolySeal, chaChaPolyOpen, counting(0x80, 0x9f),
                             hex("070000004041424344454647"), hex("50515253c0c1c2c3c4c5c6c7"),
                             "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                             "future, sunscreen would be it.",
                             hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
                                 "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
                                 "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                                 "3ff4def08e4b7a9de576d26586cec64b6116"),
                             hex("1ae10b594f09e26a7e902ecbd0600691")}),
                         rowName<AeadRow>);

// Unlike AeadRow this carries no vector, only the pair of functions. The tests that use it check
// rules that hold for either algorithm, with random keys and nonces.
struct AeadAlgorithm {
    std::string name;
    SealedBox (*seal)(QByteArrayView, QByteArrayView, QByteArrayView, QByteArrayView);
    QByteArray (*open)(QByteArrayView, const SealedBox&, QByteArrayView);
};

void PrintTo(const AeadAlgorithm& row, std::ostream* out)
{
    *out << row.name;
}

class AeadBehaviour : public ::testing::TestWithParam<AeadAlgorithm> {
protected:
    // GoogleTest builds a new fixture object for each test, so each one gets its own random key
    // and tests cannot influence one another through it.
    const QByteArray key = randomBytes(kSymmetricKeyLength);
    // The explicit 15 keeps the NUL and the text after it. Some cases below change the last byte,
    // which would go unnoticed if the associated data were cut at the NUL.
    const QByteArray aad = QByteArray("service\0account", 15);
    const QByteArray plaintext = "a secret worth keeping";

    // Opens with the fixture's key unless another is given. An empty key stands for "use the
    // default", so this helper cannot test how open treats an empty key.
    CryptoErrorCode openFailure(const SealedBox& box, QByteArrayView associated, QByteArrayView withKey = {})
    {
        try {
            GetParam().open(withKey.isEmpty() ? QByteArrayView(key) : withKey, box, associated);
        } catch (const CryptoError& error) {
            return error.code();
        }
        ADD_FAILURE() << "opened although it must not";
        return CryptoErrorCode::internalFailure;
    }

    // Passes the key on exactly as given, so here an empty key does reach the algorithm and must
    // be refused.
    CryptoErrorCode sealFailure(QByteArrayView withKey, QByteArrayView nonce)
    {
        try {
            GetParam().seal(withKey, plaintext, aad, nonce);
        } catch (const CryptoError& error) {
            return error.code();
        }
        ADD_FAILURE() << "sealed although it must not";
        return CryptoErrorCode::internalFailure;
    }
};

TEST_P(AeadBehaviour, RoundTripsWithFreshNoncesAndCombinedForm)
{
    const SealedBox first = GetParam().seal(key, plaintext, aad, {});
    const SealedBox second = GetParam().seal(key, plaintext, aad, {});
    EXPECT_EQ(std::size_t(first.nonce.size()), kAeadNonceLength);
    EXPECT_NE(first.nonce, second.nonce) << "an empty nonce asks for a fresh random one";
    EXPECT_NE(first.ciphertext, second.ciphertext);
    EXPECT_EQ(GetParam().open(key, first, aad), plaintext);

    // Splitting the joined form must give back the same three parts, which works without stored
    // lengths because nonce and tag have a fixed size.
    const std::optional<SealedBox> parsed = SealedBox::fromCombined(first.combined());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, first);
    // The encryption adds no padding: the only overhead is 12 bytes of nonce and 16 of tag.
    EXPECT_EQ(first.combined().size(), plaintext.size() + 28);

    const SealedBox empty = GetParam().seal(key, {}, {}, {});
    EXPECT_TRUE(empty.ciphertext.isEmpty());
    EXPECT_TRUE(GetParam().open(key, *SealedBox::fromCombined(empty.combined()), {}).isEmpty());
    // 28 bytes are the least that can be split, and the empty message above is exactly that long.
    // One byte less gives no box instead of an exception.
    EXPECT_FALSE(SealedBox::fromCombined(QByteArray(27, 'x')).has_value());
}

TEST_P(AeadBehaviour, RejectsEveryTamperedPart)
{
    const SealedBox box = GetParam().seal(key, plaintext, aad, {});
    const auto flipped = [](QByteArray bytes, qsizetype index) {
        bytes[index] = char(bytes[index] ^ 0x01);
        return bytes;
    };
    struct Tamper {
        const char* name;
        SealedBox box;
        QByteArray aad;
    };
    // One change per row, so that a part missing from the authentication cannot hide behind
    // another. The flipped positions include the last byte of the tag and of the associated data,
    // which a comparison that stops early would miss.
    const Tamper cases[] = {
        {"ciphertext_bit", {box.nonce, flipped(box.ciphertext, 3), box.tag}, aad},
        {"ciphertext_truncated", {box.nonce, box.ciphertext.chopped(1), box.tag}, aad},
        {"tag_bit", {box.nonce, box.ciphertext, flipped(box.tag, 15)}, aad},
        {"nonce_bit", {flipped(box.nonce, 0), box.ciphertext, box.tag}, aad},
        {"aad_changed", box, flipped(aad, 14)},
        {"aad_missing", box, {}},
    };
    for (const Tamper& tamper : cases) {
        SCOPED_TRACE(tamper.name);
        // All rows must give the same code: an opener that verifies a single tag cannot tell which
        // part was altered.
        EXPECT_EQ(openFailure(tamper.box, tamper.aad), CryptoErrorCode::authenticationFailed);
    }
    SCOPED_TRACE("wrong_key");
    EXPECT_EQ(openFailure(box, aad, randomBytes(32)), CryptoErrorCode::authenticationFailed);
}

TEST_P(AeadBehaviour, RejectsWrongKeyNonceAndTagLengths)
{
    const SealedBox box = GetParam().seal(key, plaintext, aad, {});
    // Too short, too long and empty are all refused. No key is padded or cut to fit.
    EXPECT_EQ(sealFailure(key.first(31), {}), CryptoErrorCode::invalidKey);
    EXPECT_EQ(sealFailure(key + "x", {}), CryptoErrorCode::invalidKey);
    EXPECT_EQ(sealFailure({}, {}), CryptoErrorCode::invalidKey);
    EXPECT_EQ(sealFailure(key, QByteArray(11, 'n')), CryptoErrorCode::invalidInput);
    EXPECT_EQ(sealFailure(key, QByteArray(16, 'n')), CryptoErrorCode::invalidInput);
    // 16 bytes would be a valid AES-128 key, but this interface accepts 32-byte keys only and must
    // not switch to a weaker variant because of the length it is given.
    EXPECT_EQ(openFailure(box, aad, key.first(16)), CryptoErrorCode::invalidKey);
    EXPECT_EQ(openFailure({box.nonce.chopped(1), box.ciphertext, box.tag}, aad), CryptoErrorCode::invalidInput);
    // A 12-byte tag is legal in GCM as such. It is refused here because a shorter tag is easier to
    // hit by chance, and it is refused as malformed input before any comparison.
    EXPECT_EQ(openFailure({box.nonce, box.ciphertext, box.tag.chopped(4)}, aad), CryptoErrorCode::invalidInput);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, AeadBehaviour,
                         ::testing::Values(AeadAlgorithm{"aes_gcm", aesGcmSeal, aesGcmOpen},
                                           AeadAlgorithm{"chacha_poly", chaChaPolySeal, chaChaPolyOpen}),
                         rowName<AeadAlgorithm>);

// ---- P-256 ----

template <typename Function>
std::optional<CryptoErrorCode> errorOf(Function&& function)
{
    // Unlike code() above, this returns nullopt when nothing is thrown and leaves the verdict to
    // the caller, whose comparison with an expected code then fails.
    try {
        function();
    } catch (const CryptoError& error) {
        return error.code();
    }
    return std::nullopt;
}

// RFC 6979 appendix A.2.5: the P-256 key and its deterministic signature of "sample" (SHA-256).
const QByteArray kRfc6979Private = hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
// The byte 04 marks an uncompressed point, followed by x and y with 32 bytes each, 65 in all. This
// is the form the module's functions take and return for public keys.
const QByteArray kRfc6979Public = hex("04"
                                      "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                                      "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
// The raw form is r followed by s, each padded to 32 bytes, so the halves can be split without any
// lengths.
const QByteArray kRfc6979SampleSignature = hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                                               "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
// The group order n: the first scalar that is not a valid private key.
const QByteArray kP256Order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

TEST(P256, PublicKeyAndSignatureMatchRfc6979)
{
    EXPECT_EQ(p256PublicKey(kRfc6979Private).toHex(), kRfc6979Public.toHex());
    // The published signature is verified and not reproduced. ECDSA signatures depend on a
    // per-signature number, so the test does not demand that the module choose it as the RFC does.
    EXPECT_TRUE(p256VerifyRaw(kRfc6979Public, "sample", kRfc6979SampleSignature));
    EXPECT_TRUE(p256VerifyDer(kRfc6979Public, "sample", p256RawToDer(kRfc6979SampleSignature)));
    EXPECT_FALSE(p256VerifyRaw(kRfc6979Public, "samplf", kRfc6979SampleSignature));
}

TEST(P256, SignaturesRoundTripAndTamperingIsRejected)
{
    const P256KeyPair pair = p256Generate();
    ASSERT_EQ(pair.privateKey.size(), 32);
    ASSERT_EQ(pair.publicKey.size(), 65);
    EXPECT_EQ(p256PublicKey(pair.privateKey), pair.publicKey);
    const QByteArray message = "approve request 42";

    const QByteArray raw = p256SignRaw(pair.privateKey, message);
    const QByteArray der = p256SignDer(pair.privateKey, message);
    ASSERT_EQ(raw.size(), 64);
    EXPECT_TRUE(p256VerifyRaw(pair.publicKey, message, raw));
    EXPECT_TRUE(p256VerifyDer(pair.publicKey, message, der));
    // Conversion must lose nothing in either direction, which is possible because each (r, s) pair
    // has exactly one raw and one DER form.
    EXPECT_EQ(p256DerToRaw(p256RawToDer(raw)), raw);
    EXPECT_EQ(p256RawToDer(p256DerToRaw(der)), der);

    QByteArray flippedRaw = raw;
    // Byte 40 belongs to s, which starts at 32. In the DER form below, byte 10 falls within r,
    // whose content starts at offset 4, so that encoding stays well formed and the signature
    // itself is what gets refused.
    flippedRaw[40] = char(flippedRaw[40] ^ 0x20);
    QByteArray flippedDer = der;
    flippedDer[10] = char(flippedDer[10] ^ 0x01);
    EXPECT_FALSE(p256VerifyRaw(pair.publicKey, message, flippedRaw));
    EXPECT_FALSE(p256VerifyDer(pair.publicKey, message, flippedDer));
    EXPECT_FALSE(p256VerifyRaw(pair.publicKey, message + "!", raw));
    EXPECT_FALSE(p256VerifyRaw(p256Generate().publicKey, message, raw));
    // From here on the signature is malformed and not merely wrong: too short, followed by an
    // extra byte, or no DER at all. Verification answers false in each case and does not throw, so
    // callers need only one path for a bad signature.
    EXPECT_FALSE(p256VerifyRaw(pair.publicKey, message, raw.chopped(1)));
    EXPECT_FALSE(p256VerifyDer(pair.publicKey, message, der + QByteArray(1, '\0')));
    EXPECT_FALSE(p256VerifyDer(pair.publicKey, message, "not der"));
    // ECDSA requires r and s to be at least 1, so an all-zero signature has to be refused for any
    // message and key.
    EXPECT_FALSE(p256VerifyRaw(pair.publicKey, message, QByteArray(64, '\0')));
}

TEST(P256, KeyAgreementIsSymmetric)
{
    const P256KeyPair alice = p256Generate();
    const P256KeyPair bob = p256Generate();
    // Each side combines its own private key with the other's public key and arrives at the same
    // point. The 32 bytes checked next are the length of one coordinate on this curve.
    const QByteArray secret = p256SharedSecret(alice.privateKey, bob.publicKey);
    EXPECT_EQ(secret.size(), 32);
    EXPECT_EQ(secret, p256SharedSecret(bob.privateKey, alice.publicKey));
    EXPECT_NE(secret, p256SharedSecret(alice.privateKey, p256Generate().publicKey));
}

TEST(P256, RawAndDerConvertCanonically)
{
    // r with its top bit set needs a leading zero in DER; s = 1 shrinks to one byte.
    const QByteArray raw = hex("8000000000000000000000000000000000000000000000000000000000000001"
                               "0000000000000000000000000000000000000000000000000000000000000001");
    // The sequence length 0x26 is 38: r takes 2 + 33 bytes because of its leading zero, s takes 2
    // + 1.
    const QByteArray der = hex("3026"
                               "0221008000000000000000000000000000000000000000000000000000000000000001"
                               "020101");
    EXPECT_EQ(p256RawToDer(raw).toHex(), der.toHex());
    EXPECT_EQ(p256DerToRaw(der).toHex(), raw.toHex());

    struct Bad {
        const char* name;
        QByteArray der;
    };
    // Each row breaks one rule of DER. The long-form length 81 26 states the right number in more
    // bytes than needed, 02 01 81 has its top bit set and so encodes a negative number, and the
    // oversized r is 2^256, one bit more than 32 bytes can hold.
    const Bad cases[] = {
        {"empty", {}},
        {"trailing_byte", der + QByteArray(1, '\0')},
        {"truncated", der.chopped(1)},
        {"long_form_length", hex("308126") + der.sliced(2)},
        {"negative_s", hex("3026") + der.sliced(2, 35) + hex("020181")},
        {"r_too_long", hex("3027022200") + QByteArray(1, '\x01') + QByteArray(32, '\0') + hex("020101")},
        {"not_a_sequence", hex("0400")},
    };
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.name);
        EXPECT_EQ(errorOf([&] { p256DerToRaw(bad.der); }), CryptoErrorCode::invalidInput);
    }
    // Converting from the raw form has just one precondition on shape, the length of 64 bytes, so
    // one byte less is refused before anything is encoded.
    EXPECT_EQ(errorOf([&] { p256RawToDer(raw.chopped(1)); }), CryptoErrorCode::invalidInput);
}

// ---- Ed25519 ----

struct Ed25519Row {
    std::string name;
    QByteArray privateKey;
    QByteArray publicKey;
    QByteArray message;
    QByteArray signature;
};

void PrintTo(const Ed25519Row& row, std::ostream* out)
{
    *out << row.name;
}

class Ed25519Vectors : public ::testing::TestWithParam<Ed25519Row> {};

TEST_P(Ed25519Vectors, MatchesPublishedKeyAndSignature)
{
    const Ed25519Row& row = GetParam();
    EXPECT_EQ(ed25519PublicKey(row.privateKey).toHex(), row.publicKey.toHex());
    // Ed25519 signatures are deterministic: the same key and message always give the same 64
    // bytes. They can therefore be compared with the vector directly, which the P-256 tests do not
    // do.
    EXPECT_EQ(ed25519Sign(row.privateKey, row.message).toHex(), row.signature.toHex());
    EXPECT_TRUE(ed25519Verify(row.publicKey, row.message, row.signature));
    QByteArray tampered = row.signature;
    // Byte 5 lies in the first half of the signature, the encoded point R. The cases after it
    // change the message and the length, so each input to the verification is altered once.
    tampered[5] = char(tampered[5] ^ 0x04);
    EXPECT_FALSE(ed25519Verify(row.publicKey, row.message, tampered));
    EXPECT_FALSE(ed25519Verify(row.publicKey, row.message + "x", row.signature));
    // A signature of 63 bytes gives false, while a public key of the wrong length throws, as the
    // table of bad keys shows. The first comes from whoever sent the message, the second is a
    // mistake in the call.
    EXPECT_FALSE(ed25519Verify(row.publicKey, row.message, row.signature.chopped(1)));
}

// RFC 8032 section 7.1, TEST 1-3.
INSTANTIATE_TEST_SUITE_P(
    Rfc8032, Ed25519Vectors,
    ::testing::Values(Ed25519Row{"test1_empty_message",
                                 hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"),
                                 hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
                                 {},
                                 hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555"
                                     "fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")},
                      Ed25519Row{"test2_one_byte",
                                 hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"),
                                 hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), hex("72"),
                                 hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")},
                      Ed25519Row{"test3_two_bytes",
                                 hex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7"),
                                 hex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"), hex("af82"),
                                 hex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
                                     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a")}),
    rowName<Ed25519Row>);

TEST(Ed25519, GeneratedKeysSignAndVerify)
{
    const Ed25519KeyPair pair = ed25519Generate();
    EXPECT_EQ(pair.privateKey.size(), 32);
    // Deriving the public key again from the private one shows that the generated halves belong
    // together.
    EXPECT_EQ(ed25519PublicKey(pair.privateKey), pair.publicKey);
    const QByteArray signature = ed25519Sign(pair.privateKey, "update feed");
    EXPECT_TRUE(ed25519Verify(pair.publicKey, "update feed", signature));
    EXPECT_FALSE(ed25519Verify(ed25519Generate().publicKey, "update feed", signature));
}

// ---- Keys of the wrong form ----

struct BadKeyRow {
    std::string name;
    // The call's result is dropped, since only the exception counts. Wrapping each call in a
    // function lets rows for entirely different operations share one table.
    std::function<void()> call;
    CryptoErrorCode expected;
};

void PrintTo(const BadKeyRow& row, std::ostream* out)
{
    *out << row.name;
}

class BadKeys : public ::testing::TestWithParam<BadKeyRow> {};

TEST_P(BadKeys, AreRejectedWithCryptoError)
{
    // If the call is accepted, errorOf gives nullopt, which equals no error code, so the
    // comparison fails without a separate check.
    EXPECT_EQ(errorOf(GetParam().call), GetParam().expected);
}

const QByteArray kSomePublicPoint = kRfc6979Public;

// A P-256 private key must lie between 1 and n - 1, so the rows try 0, n itself and a value above
// n, besides lengths one off from 32. The last rows cover the limits of the key derivations: 8161
// bytes is one more than HKDF can give, and PBKDF2 needs at least one iteration.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadKeys,
    ::testing::Values(
        BadKeyRow{"p256_private_31_bytes", [] { p256PublicKey(kRfc6979Private.chopped(1)); },
                  CryptoErrorCode::invalidKey},
        BadKeyRow{"p256_private_33_bytes", [] { p256SignRaw(kRfc6979Private + "x", "m"); },
                  CryptoErrorCode::invalidKey},
        BadKeyRow{"p256_private_zero", [] { p256PublicKey(QByteArray(32, '\0')); }, CryptoErrorCode::invalidKey},
        BadKeyRow{"p256_private_equal_to_order", [] { p256SignDer(kP256Order, "m"); }, CryptoErrorCode::invalidKey},
        BadKeyRow{"p256_private_above_order", [] { p256PublicKey(QByteArray(32, '\xff')); },
                  CryptoErrorCode::invalidKey},
        BadKeyRow{"p256_public_64_bytes",
                  [] { p256VerifyRaw(kSomePublicPoint.sliced(1), "m", kRfc6979SampleSignature); },
                  CryptoErrorCode::invalidKey},
        BadKeyRow{"p256_public_compressed_prefix",
                  [] {
                      QByteArray point = kSomePublicPoint;
                      // 02 announces a compressed point, which would be 33 bytes long. With 65
                      // bytes behind it, prefix and length contradict each other, and the prefix
                      // has to be checked as well as the length.
                      point[0] = '\x02';
                      p256SharedSecret(kRfc6979Private, point);
                  },
                  CryptoErrorCode::invalidKey},
        BadKeyRow{"p256_public_off_curve",
                  [] {
                      QByteArray point = kSomePublicPoint;
                      // Flips the lowest bit of y and leaves x alone. The length and prefix are
                      // still right, so only a check of the curve equation can refuse this point.
                      point[64] = char(point[64] ^ 0x01);
                      p256SharedSecret(kRfc6979Private, point);
                  },
                  CryptoErrorCode::invalidKey},
        BadKeyRow{"ed25519_private_31_bytes", [] { ed25519Sign(QByteArray(31, 'k'), "m"); },
                  CryptoErrorCode::invalidKey},
        BadKeyRow{"ed25519_public_33_bytes", [] { ed25519Verify(QByteArray(33, 'k'), "m", QByteArray(64, 's')); },
                  CryptoErrorCode::invalidKey},
        BadKeyRow{"hkdf_beyond_255_blocks", [] { hkdfSha256("k", "s", "i", 255 * 32 + 1); },
                  CryptoErrorCode::invalidInput},
        BadKeyRow{"pbkdf2_zero_iterations", [] { pbkdf2Sha256("p", "s", 0, 32); }, CryptoErrorCode::invalidInput}),
    rowName<BadKeyRow>);

// ---- Against the openssl command line ----

QByteArray pem(const char* label, const QByteArray& der)
{
    QByteArray text = QByteArray("-----BEGIN ") + label + "-----\n";
    const QByteArray base64 = der.toBase64();
    // PEM breaks its base64 into lines of 64 characters. The last mid() simply returns what is
    // left, and each line, the last included, gets its newline before the closing label.
    for (qsizetype i = 0; i < base64.size(); i += 64)
        text += base64.mid(i, 64) + '\n';
    return text + "-----END " + label + "-----\n";
}

TEST_F(OpensslPeer, OpensslVerifiesOurP256DerSignature)
{
    // SubjectPublicKeyInfo for an uncompressed P-256 point: the fixed algorithm header + point.
    const P256KeyPair pair = p256Generate();
    // The header has fixed length fields inside it that count on a 65-byte point, so it can be put
    // in front of this key form only. 26 bytes of header and 65 of point make 91.
    const QByteArray spki = hex("3059301306072a8648ce3d020106082a8648ce3d030107034200") + pair.publicKey;
    const QByteArray message = randomBytes(300);
    const QString keyPath = writeFile(QStringLiteral("p256.pem"), pem("PUBLIC KEY", spki));
    const QString messagePath = writeFile(QStringLiteral("message.bin"), message);
    // The DER form is written because that is what openssl's dgst reads for an ECDSA signature.
    // The raw 64 bytes would not verify there.
    const QString signaturePath = writeFile(QStringLiteral("signature.der"), p256SignDer(pair.privateKey, message));
    const QByteArray output = runOpenssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"),
                                          keyPath, QStringLiteral("-signature"), signaturePath, messagePath});
    // The text is trimmed because the tool ends its line with a newline. runOpenssl has already
    // checked the exit code, so this confirms the wording as well.
    EXPECT_EQ(output.trimmed(), QByteArray("Verified OK"));
}

TEST_F(OpensslPeer, OpensslVerifiesOurEd25519Signature)
{
    const Ed25519KeyPair pair = ed25519Generate();
    // 12 bytes of header and 32 of key. Here too the lengths inside the header are fixed for this
    // one key type.
    const QByteArray spki = hex("302a300506032b6570032100") + pair.publicKey;
    const QByteArray message = randomBytes(300);
    const QString keyPath = writeFile(QStringLiteral("ed25519.pem"), pem("PUBLIC KEY", spki));
    const QString messagePath = writeFile(QStringLiteral("message.bin"), message);
    const QString signaturePath = writeFile(QStringLiteral("signature.bin"), ed25519Sign(pair.privateKey, message));
    // -rawin makes pkeyutl take the file as the message itself. Without it the tool expects input
    // that is already a digest, whereas Ed25519 signs the whole message.
    const QByteArray output =
        runOpenssl({QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-pubin"),
                    QStringLiteral("-inkey"), keyPath, QStringLiteral("-rawin"), QStringLiteral("-in"), messagePath,
                    QStringLiteral("-sigfile"), signaturePath});
    EXPECT_EQ(output.trimmed(), QByteArray("Signature Verified Successfully"));
}

} // namespace
