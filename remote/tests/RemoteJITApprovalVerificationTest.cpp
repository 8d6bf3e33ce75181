// Request and decision signatures, checked against the real openssl: what Kestrow signs
// openssl verifies, what openssl signs Kestrow verifies, and only the low-S form is accepted.
#include "remote/RemoteJITApprovalVerification.h"

#include "platform/Crypto.h"
#include "remote/RemoteJITApprovalCanonicalCoding.h"
#include "remote/tests/RemoteApprovalFixtures.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing::remote;
namespace verification = RemoteJITApprovalVerification;
using Failure = RemoteJITApprovalVerificationFailure;
using Result = RemoteJITApprovalVerificationResult;

namespace {

// The P-256 group order, written out here rather than taken from the code under test.
const QByteArray kOrder = QByteArray::fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
// The order n is odd, so this is (n - 1) / 2: the ending 92a8 doubled, plus one, gives 2551. Of s
// and n - s, exactly one is therefore at or below it.
const QByteArray kHalfOrder = QByteArray::fromHex("7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a8");
// DER SubjectPublicKeyInfo of an uncompressed P-256 point: this prefix, then the 65 bytes.
const QByteArray kSpkiPrefix = QByteArray::fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200");

// a - b for 32-byte big-endian numbers, a >= b.
QByteArray minus(const QByteArray& a, const QByteArray& b)
{
    QByteArray out(32, '\0');
    int borrow = 0;
    // Runs from the last byte, the least significant, so that each borrow reaches the next higher
    // byte.
    for (int i = 31; i >= 0; --i) {
        int d = int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])) - borrow;
        borrow = d < 0;
        // A negative difference gets 256 back and the borrow carries on: 0x51 - 0xa8 is -87,
        // stored as 169, or 0xa9.
        out[i] = char(d + 256 * borrow);
    }
    return out;
}

// Keeps r and replaces s by n - s, which ECDSA accepts for the same message and key. Applying it
// twice gives the first signature back, so it also turns a high s into a low one.
QByteArray highSTwin(const QByteArray& signature)
{
    return signature.first(32) + minus(kOrder, signature.sliced(32));
}

// Expects the 64 raw bytes r then s. The half order itself still counts as low.
bool isLowS(const QByteArray& signature)
{
    return signature.sliced(32) <= kHalfOrder; // same length, so bytewise order is numeric order
}

// Runs the `openssl` found on the PATH and exchanges data with it through files. Each instance has
// its own temporary directory, removed with the object, so tests cannot read each other's keys.
class Openssl {
public:
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    // A failed ASSERT returns from this function and not from the calling test. The file is closed
    // on return, so its bytes are on disk before openssl is started.
    void write(const char* name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void.
    QByteArray read(const char* name) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // The exit code of `openssl arguments...`.
    int run(const QStringList& arguments) const
    {
        QProcess process;
        // Puts stderr into the same stream, so openssl's error text appears in `output()`.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        EXPECT_TRUE(process.waitForFinished(30'000));
        m_output = process.readAll();
        // A crash has no meaningful exit code, so it becomes -1 and cannot pass for the 0 the
        // tests require.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    const QByteArray& output() const { return m_output; }

private:
    QTemporaryDir m_dir;
    // Mutable because `run` is const. It holds the output of the latest run alone.
    mutable QByteArray m_output;
};

// A fresh key with a matching pairing, descriptor and signed request. Members are initialised in
// declaration order and each uses earlier ones, so moving one above what it reads would use an
// object not yet built.
struct Signed {
    crypto::P256KeyPair mac = crypto::p256Generate();
    RemoteJITApprovalPairingBinding pairing = binding(crypto::sha256(mac.publicKey));
    RemoteJITApprovalDescriptor described =
        RemoteJITApprovalDescriptor::build(input(), kApproval, QByteArray(32, '\xaa'), pairing);
    // Brings s into the low half whichever form the signer returned; without this the request
    // could be refused as non-canonical.
    QByteArray signature = verification::canonicalSignature(
        crypto::p256SignRaw(mac.privateKey, verification::requestSigningMessage(described)));
    RemoteJITApprovalRequest request =
        RemoteJITApprovalRequest::make(described, verification::descriptorDigest(described), signature);
};

// The default time is the moment of issue, which lies inside the validity window, so tests of
// other checks do not trip over expiry.
Result verifyAt(const RemoteJITApprovalRequest& request, const QByteArray& key,
                const RemoteJITApprovalPairingBinding& pairing, std::int64_t now = kIssued)
{
    return verification::verifyRequest(request, key, pairing, now);
}

} // namespace

// The request tag is compared at 46 bytes although its text has 45 characters: the explicit length
// takes in the literal's closing zero byte, which belongs to the signed message.
TEST(RemoteJITApprovalVerification, KestrowSignaturesVerifyWithOpenssl)
{
    const Signed made;
    const Openssl openssl;
    ASSERT_TRUE(isLowS(made.signature));
    // openssl reads a wrapped public key and not a bare curve point, hence the prefix.
    openssl.write("key.der", kSpkiPrefix + made.mac.publicKey);
    // `pkeyutl` treats its input as a finished digest, so the message is hashed here first. The
    // check passes only if Kestrow's signer applies SHA-256 to the message as well.
    openssl.write("digest.bin", crypto::sha256(verification::requestSigningMessage(made.described)));
    openssl.write("signature.der", crypto::p256RawToDer(made.signature));
    ASSERT_EQ(openssl.run({"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", openssl.path("key.der"), "-in",
                           openssl.path("digest.bin"), "-sigfile", openssl.path("signature.der")}),
              0)
        << openssl.output().toStdString();
    // The request message is the tag and the digest of the hand-checked descriptor bytes.
    EXPECT_EQ(verification::requestSigningMessage(made.described),
              QByteArray("app.kestrow.remote-jit.request-signature.v001", 46) +
                  crypto::sha256(RemoteJITApprovalCanonicalCoding::encodeDescriptor(made.described)));
    EXPECT_EQ(verifyAt(made.request, made.mac.publicKey, made.pairing), Result::valid());
}

TEST(RemoteJITApprovalVerification, OpensslSignaturesVerifyInKestrowOnlyInLowSForm)
{
    const Openssl openssl;
    ASSERT_EQ(openssl.run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                           openssl.path("key.pem")}),
              0);
    ASSERT_EQ(openssl.run({"pkey", "-in", openssl.path("key.pem"), "-pubout", "-outform", "DER", "-out",
                           openssl.path("public.der")}),
              0);
    // The key's DER is 26 prefix bytes followed by the 65-byte uncompressed point, 91 in all.
    const QByteArray publicKey = openssl.read("public.der").right(65);
    // Confirms the prefix constant against openssl's own output, and with it that the last 65
    // bytes are the point.
    ASSERT_EQ(openssl.read("public.der").left(26), kSpkiPrefix);

    const RemoteJITApprovalPairingBinding pairing = binding(crypto::sha256(publicKey));
    const RemoteJITApprovalDescriptor described =
        RemoteJITApprovalDescriptor::build(input(), kApproval, QByteArray(32, '\xaa'), pairing);
    openssl.write("digest.bin", crypto::sha256(verification::requestSigningMessage(described)));
    ASSERT_EQ(openssl.run({"pkeyutl", "-sign", "-inkey", openssl.path("key.pem"), "-in", openssl.path("digest.bin"),
                           "-out", openssl.path("signature.der")}),
              0);
    const QByteArray raw = crypto::p256DerToRaw(openssl.read("signature.der"));
    // openssl does not force a low s, so the result may be either form. Both forms are derived
    // with this file's own arithmetic, which keeps the comparison independent of
    // `canonicalSignature`.
    const QByteArray low = isLowS(raw) ? raw : highSTwin(raw);
    const QByteArray high = highSTwin(low);
    const QByteArray digest = verification::descriptorDigest(described);

    EXPECT_EQ(verification::canonicalSignature(raw), low);
    EXPECT_EQ(verification::canonicalSignature(high), low);
    EXPECT_EQ(verifyAt(RemoteJITApprovalRequest::make(described, digest, low), publicKey, pairing), Result::valid());
    // Same digest, key and r as the accepted request, so the high s alone accounts for the
    // refusal.
    EXPECT_EQ(verifyAt(RemoteJITApprovalRequest::make(described, digest, high), publicKey, pairing),
              Result::invalid(Failure::nonCanonicalSignature));
}

TEST(RemoteJITApprovalVerification, CanonicalSignatureBoundaries)
{
    // No real signature is needed, because `canonicalSignature` gets neither key nor message. Any
    // r within range would do.
    const QByteArray r(32, '\x01');
    EXPECT_EQ(verification::canonicalSignature(r + kHalfOrder), r + kHalfOrder);
    QByteArray aboveHalf = kHalfOrder;
    // The last byte goes from 0xa8 to 0xa9 without a carry, giving the smallest high s. Its twin
    // is n - (half + 1), which is the half order again.
    aboveHalf[31] = char(aboveHalf[31] + 1);
    EXPECT_EQ(verification::canonicalSignature(r + aboveHalf), r + minus(kOrder, aboveHalf));
    const auto refused = [](const QByteArray& signature) {
        try {
            verification::canonicalSignature(signature);
        } catch (const RemoteJITApprovalValidationError& error) {
            return error.code();
        }
        // Stands for "nothing was thrown". None of the expectations below names this code, so an
        // accepted signature fails them.
        return RemoteJITApprovalValidationErrorCode::unsupportedVersion;
    };
    // r and s must both lie from 1 to n - 1. These two cases take the values just outside, r = 0
    // and s = n; the third is one byte short.
    EXPECT_EQ(refused(QByteArray(32, '\0') + r), RemoteJITApprovalValidationErrorCode::nonCanonical);
    EXPECT_EQ(refused(r + kOrder), RemoteJITApprovalValidationErrorCode::nonCanonical);
    EXPECT_EQ(refused(QByteArray(63, '\x01')), RemoteJITApprovalValidationErrorCode::invalidLength);
}

// Several cases break more than one rule on purpose, and the failure reported shows which check
// comes first. Moving a check in the verifier can therefore fail this test even if the same
// requests are still refused.
TEST(RemoteJITApprovalVerification, RequestChecksInOrder)
{
    const Signed made;
    const QByteArray key = made.mac.publicKey;
    const std::int64_t expires = kIssued + 90'000;
    // The window lasts 90 seconds and excludes its end: 89,999 ms after issue is valid, 90,000 is
    // expired. A time before issue gives the same failure.
    EXPECT_EQ(verifyAt(made.request, key, made.pairing, expires - 1), Result::valid());
    EXPECT_EQ(verifyAt(made.request, key, made.pairing, expires), Result::invalid(Failure::expired));
    EXPECT_EQ(verifyAt(made.request, key, made.pairing, kIssued - 1), Result::invalid(Failure::expired));

    RemoteJITApprovalRequest wrongDigest = made.request;
    // Flipping one bit changes the byte whatever its value. The copy is edited directly, so the
    // request keeps a digest that no longer fits its descriptor.
    wrongDigest.requestDigest[0] = char(wrongDigest.requestDigest[0] ^ 1);
    // Digest first, even with every other check failing too.
    EXPECT_EQ(verifyAt(wrongDigest, QByteArray(3, '\x02'), binding(), 0), Result::invalid(Failure::digestMismatch));

    RemoteJITApprovalPairingBinding otherPhone = made.pairing;
    otherPhone.iphoneDeviceID = QUuid::createUuid();
    // The key no longer fits this binding either, yet the binding mismatch is what must be
    // reported, so that comparison precedes the key's fingerprint.
    otherPhone.macSigningKeyFingerprint = QByteArray(32, '\x09');
    EXPECT_EQ(verifyAt(made.request, key, otherPhone), Result::invalid(Failure::requestBindingMismatch));

    const crypto::P256KeyPair other = crypto::p256Generate();
    EXPECT_EQ(verifyAt(made.request, other.publicKey, made.pairing), Result::invalid(Failure::keyFingerprintMismatch));
    QByteArray compressed = key;
    // Still 65 bytes, but with the lead byte of a compressed point. The altered key has another
    // fingerprint too, so its form has to be judged before its fingerprint.
    compressed[0] = '\x02';
    EXPECT_EQ(verifyAt(made.request, compressed, made.pairing), Result::invalid(Failure::malformedPublicKey));
    EXPECT_EQ(verifyAt(made.request, key.first(33), made.pairing), Result::invalid(Failure::malformedPublicKey));

    // A point off the curve whose fingerprint the request and the binding carry.
    QByteArray offCurve = key;
    // A given X has just two Y values on the curve, so changing the last bit of Y leaves it for
    // all practical purposes. Pairing and descriptor are rebuilt around this key so that the
    // fingerprints agree and the curve check decides.
    offCurve[64] = char(offCurve[64] ^ 1);
    const auto pairing = binding(crypto::sha256(offCurve));
    const auto described = RemoteJITApprovalDescriptor::build(input(), kApproval, QByteArray(32, '\xaa'), pairing);
    // The signature belongs to another descriptor, which does not matter here because the key is
    // refused before the signature counts.
    const auto request =
        RemoteJITApprovalRequest::make(described, verification::descriptorDigest(described), made.signature);
    EXPECT_EQ(verifyAt(request, offCurve, pairing), Result::invalid(Failure::malformedPublicKey));

    RemoteJITApprovalRequest zeroR = made.request;
    zeroR.requestSignature.replace(0, 32, QByteArray(32, '\0'));
    EXPECT_EQ(verifyAt(zeroR, key, made.pairing), Result::invalid(Failure::malformedSignature));
    RemoteJITApprovalRequest sIsN = made.request;
    sIsN.requestSignature.replace(32, 32, kOrder);
    EXPECT_EQ(verifyAt(sIsN, key, made.pairing), Result::invalid(Failure::malformedSignature));
    RemoteJITApprovalRequest shortSignature = made.request;
    shortSignature.requestSignature.chop(1);
    EXPECT_EQ(verifyAt(shortSignature, key, made.pairing), Result::invalid(Failure::malformedSignature));
    RemoteJITApprovalRequest wrongSignature = made.request;
    // Changes a byte of r and leaves s low, so the signature passes the checks of its form and
    // fails in the curve arithmetic.
    wrongSignature.requestSignature[5] = char(wrongSignature.requestSignature[5] ^ 1);
    EXPECT_EQ(verifyAt(wrongSignature, key, made.pairing), Result::invalid(Failure::invalidSignature));
}

TEST(RemoteJITApprovalVerification, DecisionAnswersExactlyThisRequest)
{
    const Signed made;
    const crypto::P256KeyPair phone = crypto::p256Generate();
    // Here the binding also carries the phone's key fingerprint, since decisions are signed by the
    // phone and requests by the Mac.
    const auto pairing = binding(crypto::sha256(made.mac.publicKey), crypto::sha256(phone.publicKey));
    const auto described = RemoteJITApprovalDescriptor::build(input(), kApproval, QByteArray(32, '\xaa'), pairing);
    // A placeholder signature is enough: the decisions below verify against this request, so
    // `verifyDecision` does not depend on the request's own signature.
    const auto request =
        RemoteJITApprovalRequest::make(described, verification::descriptorDigest(described), QByteArray(64, '\x01'));
    // Signs whatever payload it is given, including one that does not fit the request. A wrong
    // nonce or expiry thus arrives with a genuine signature, and the binding check must catch it.
    const auto answer = [&](RemoteJITApprovalDecisionValue value, const QByteArray& nonce, std::int64_t expires) {
        const auto payload = RemoteJITApprovalDecisionPayload::make(
            kApproval, nonce, request.requestDigest, kGeneration, kMacDevice, kPhoneDevice, value, expires);
        return RemoteJITApprovalDecision::make(
            payload, verification::canonicalSignature(
                         crypto::p256SignRaw(phone.privateKey, verification::decisionSigningMessage(payload))));
    };
    const std::int64_t expires = described.requestExpiresAtMilliseconds;
    const auto check = [&](const RemoteJITApprovalDecision& decision) {
        return verification::verifyDecision(decision, request, phone.publicKey, pairing, kIssued + 1);
    };
    EXPECT_EQ(check(answer(RemoteJITApprovalDecisionValue::approve, described.approvalNonce, expires)),
              Result::valid());
    EXPECT_EQ(check(answer(RemoteJITApprovalDecisionValue::deny, described.approvalNonce, expires)), Result::valid());
    EXPECT_EQ(check(answer(RemoteJITApprovalDecisionValue::approve, QByteArray(32, '\xab'), expires)),
              Result::invalid(Failure::requestBindingMismatch));
    // The decision has to repeat the request's expiry exactly; one millisecond later is already a
    // mismatch.
    EXPECT_EQ(check(answer(RemoteJITApprovalDecisionValue::approve, described.approvalNonce, expires + 1)),
              Result::invalid(Failure::requestBindingMismatch));
    auto tampered = answer(RemoteJITApprovalDecisionValue::approve, described.approvalNonce, expires);
    // The value is changed after signing. Approve and deny are both legitimate answers, so the
    // binding check has nothing to object to and the signature must reveal the change.
    tampered.payload.value = RemoteJITApprovalDecisionValue::deny;
    EXPECT_EQ(check(tampered), Result::invalid(Failure::invalidSignature));
    // The decision message comes to 188 bytes, against 46 + 32 = 78 for a request, whose message
    // ends in a digest.
    EXPECT_EQ(verification::decisionSigningMessage(tampered.payload).size(), 47 + 141);
}
