#include "platform/Crypto.h"

#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kestrow;
using namespace kestrow::crypto;
using kestrow::testing::TempHomeTest;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
QByteArray repeated(char byte, qsizetype count) { return QByteArray(count, byte); }
QByteArray counting(int first, int last)
{
    QByteArray bytes;
    for (int value = first; value <= last; ++value)
        bytes.append(char(value));
    return bytes;
}

std::string nameOf(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::sha1: return "sha1";
    case HashAlgorithm::sha256: return "sha256";
    case HashAlgorithm::sha512: return "sha512";
    }
    return "unknown";
}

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
    EXPECT_TRUE(process.waitForStarted(10'000)) << "openssl is installed by scripts/install-deps";
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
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
void PrintTo(const HashRow& row, std::ostream* out) { *out << row.name; }

class HashVectors : public ::testing::TestWithParam<HashRow> {};

TEST_P(HashVectors, MatchesPublishedDigest)
{
    const HashRow& row = GetParam();
    EXPECT_EQ(hash(row.algorithm, row.message).toHex(), row.digest.toHex());
    EXPECT_EQ(std::size_t(row.digest.size()), digestLength(row.algorithm));
}

const QByteArray kTwoBlockMessage = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// FIPS 180-2 appendix examples ("abc" and the 448-bit message) and the empty message.
INSTANTIATE_TEST_SUITE_P(
    Fips180, HashVectors,
    ::testing::Values(
        HashRow{"sha1_abc", HashAlgorithm::sha1, "abc", hex("a9993e364706816aba3e25717850c26c9cd0d89d")},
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
void PrintTo(const HmacRow& row, std::ostream* out) { *out << row.name; }

class HmacVectors : public ::testing::TestWithParam<HmacRow> {};

TEST_P(HmacVectors, MatchesPublishedMac)
{
    const HmacRow& row = GetParam();
    const QByteArray mac = hmac(row.algorithm, row.key, row.data);
    ASSERT_EQ(std::size_t(mac.size()), digestLength(row.algorithm));
    EXPECT_EQ(mac.first(row.mac.size()).toHex(), row.mac.toHex());

    unsigned char out[64] = {};
    ASSERT_EQ(hmacInto(row.algorithm, row.key, row.data, out), digestLength(row.algorithm));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), mac.size()).toHex(), mac.toHex());
}

const QByteArray kLongKeyData = "Test Using Larger Than Block-Size Key - Hash Key First";
const QByteArray kLongKeyLongData =
    "This is a test using a larger than block-size key and a larger than block-size data. The key "
    "needs to be hashed before being used by the HMAC algorithm.";

// RFC 4231 test cases 1-7 (case 5 is truncated to 128 bits).
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HmacVectors,
    ::testing::Values(
        HmacRow{"case1_sha256", HashAlgorithm::sha256, repeated('\x0b', 20), "Hi There",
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
    ::testing::Values(
        HmacRow{"case1", HashAlgorithm::sha1, repeated('\x0b', 20), "Hi There",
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
    EXPECT_EQ(hmac(HashAlgorithm::sha256, {}, {}).toHex(),
              QByteArray("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

TEST(Hmac, BlockLengthKeyIsUsedAsIsAndLongerKeyIsHashedFirst)
{
    // Block boundaries are where a hand-written HMAC goes wrong: 64 bytes for SHA-1/256, 128 for
    // SHA-512. A key one byte longer than the block equals its own digest used as the key.
    for (const HashAlgorithm algorithm : {HashAlgorithm::sha1, HashAlgorithm::sha256,
                                          HashAlgorithm::sha512}) {
        SCOPED_TRACE(nameOf(algorithm));
        const qsizetype block = algorithm == HashAlgorithm::sha512 ? 128 : 64;
        const QByteArray longKey = repeated('\x5a', block + 1);
        EXPECT_EQ(hmac(algorithm, longKey, "message"), hmac(algorithm, hash(algorithm, longKey), "message"));
        const QByteArray blockKey = repeated('\x5a', block);
        EXPECT_NE(hmac(algorithm, blockKey, "message"), hmac(algorithm, hash(algorithm, blockKey), "message"));
    }
}

TEST(Hmac, SameResultFromManyThreadsAtOnce)
{
    const QByteArrayView counter("\0\0\0\0\0\0\0\1", 8);
    const QByteArray expected = hmac(HashAlgorithm::sha1, "12345678901234567890", counter);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            unsigned char out[20];
            for (int i = 0; i < 2000; ++i) {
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
    EXPECT_EQ(std::set<int>(mismatches.begin(), mismatches.end()), std::set<int>{0});
}

class OpensslPeer : public TempHomeTest {
protected:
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
    for (const HashAlgorithm algorithm : {HashAlgorithm::sha1, HashAlgorithm::sha256,
                                          HashAlgorithm::sha512}) {
        for (const qsizetype keyLength : {20, 64, 200}) {
            SCOPED_TRACE(nameOf(algorithm) + " key " + std::to_string(keyLength));
            const QByteArray key = randomBytes(std::size_t(keyLength));
            const QByteArray message = randomBytes(777);
            const QByteArray output = runOpenssl(
                {QStringLiteral("dgst"), QStringLiteral("-") + QString::fromStdString(nameOf(algorithm)),
                 QStringLiteral("-mac"), QStringLiteral("HMAC"), QStringLiteral("-macopt"),
                 QStringLiteral("hexkey:") + QString::fromLatin1(key.toHex()), QStringLiteral("-r")},
                message);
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
void PrintTo(const EqualsRow& row, std::ostream* out) { *out << row.name; }

class ConstantTimeEquals : public ::testing::TestWithParam<EqualsRow> {};

TEST_P(ConstantTimeEquals, ComparesWholeContentAndLength)
{
    EXPECT_EQ(constantTimeEquals(GetParam().a, GetParam().b), GetParam().equal);
    EXPECT_EQ(constantTimeEquals(GetParam().b, GetParam().a), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConstantTimeEquals,
    ::testing::Values(EqualsRow{"both_empty", {}, {}, true},
                      EqualsRow{"identical", "secret", "secret", true},
                      EqualsRow{"first_byte_differs", "xecret", "secret", false},
                      EqualsRow{"last_byte_differs", "secres", "secret", false},
                      EqualsRow{"prefix", "secre", "secret", false},
                      EqualsRow{"empty_against_text", {}, "a", false},
                      EqualsRow{"embedded_nul", QByteArray("a\0b", 3), QByteArray("a\0c", 3), false}),
    rowName<EqualsRow>);

TEST(SecureWipe, ZeroesOwnBufferAndSparesSharedCopy)
{
    QByteArray secret = "correct horse battery staple";
    const char* storage = secret.constData();
    secureWipe(secret);
    EXPECT_EQ(secret, QByteArray(28, '\0'));
    EXPECT_EQ(secret.constData(), storage) << "wiped in place, not in a copy";

    QByteArray original = "shared secret";
    QByteArray alias = original;
    secureWipe(alias);
    EXPECT_EQ(original, QByteArray("shared secret")) << "another holder's bytes must survive";
    EXPECT_TRUE(alias.isEmpty());

    unsigned char raw[4] = {1, 2, 3, 4};
    secureWipe(raw, sizeof raw);
    EXPECT_EQ(QByteArrayView(raw, 4), QByteArray(4, '\0'));
    secureWipe(nullptr, 0);
}

TEST(Random, BytesHaveRequestedLengthAndDiffer)
{
    EXPECT_TRUE(randomBytes(0).isEmpty());
    const QByteArray first = randomBytes(32);
    const QByteArray second = randomBytes(32);
    EXPECT_EQ(first.size(), 32);
    EXPECT_NE(first, second);
    EXPECT_NE(first, QByteArray(32, '\0'));
}

TEST(Random, UniformStaysInRangeAndReachesEveryValue)
{
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t value = randomUniform(10);
        ASSERT_LT(value, 10u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(randomUniform(1), 0u);
    EXPECT_LT(randomUniform(0xffffffffu), 0xffffffffu);
    try {
        randomUniform(0);
        ADD_FAILURE() << "an empty range has no value";
    } catch (const CryptoError& error) {
        EXPECT_EQ(error.code(), CryptoErrorCode::invalidInput);
    }
}

} // namespace
