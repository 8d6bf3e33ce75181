#include "platform/Base64Blocks.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>

using namespace kestrow;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kSentinel = '\x5A';

// The decoder's output for `text`, in a buffer four bytes longer than it may write and filled
// with a sentinel, with how many characters it took.
struct Decoded {
    qsizetype taken = 0;
    QByteArray out;
};

Decoded decode(const QByteArray& text)
{
    Decoded decoded;
    decoded.out = QByteArray(text.size() / 4 * 3 + 8, kSentinel);
    decoded.taken = base64::decodeBlocks(text.constData(), text.size(), decoded.out.data());
    return decoded;
}

// `count` bytes that differ run to run only by seed.
QByteArray bytesOf(qsizetype count, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

} // namespace

// Fixed texts whose bytes are known, then random bytes of many lengths against Qt's own decoder:
// every whole block of 16 characters is decoded, the rest is left to the caller, and nothing is
// written beyond four bytes past the last block.
TEST(Base64BlocksTest, DecodesEveryWholeBlockAndLeavesTheRest)
{
    struct Case {
        QByteArray text;
        qsizetype taken;
        QByteArray bytes;
    };
    const Case fixed[] = {
        {"", 0, ""},
        {"Zm9vYmFy", 0, ""}, // shorter than a block: all left to the caller
        {"Zm9vYmFyYmF6cXV4", 16, "foobarbazqux"},
        {"Zm9vYmFyYmF6cXV4Zm9v", 16, "foobarbazqux"},
        {"AAECAwQFBgcICQoLDA0ODw==", 16, QByteArray("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 12)},
        {"////////////////++++++++++++++++", 32, QByteArray(12, '\xff') + QByteArray::fromHex("fbefbefbefbefbefbefbefbe")},
    };
    for (const Case& row : fixed) {
        SCOPED_TRACE(row.text.toStdString());
        const Decoded decoded = decode(row.text);
        EXPECT_EQ(decoded.taken, row.taken);
        EXPECT_EQ(decoded.out.first(row.bytes.size()), row.bytes);
    }

    for (qsizetype length = 0; length < 200; ++length) {
        SCOPED_TRACE(length);
        const QByteArray bytes = bytesOf(length, quint32(length));
        // Without its padding: '=' is not the blocks' to read.
        QByteArray text = bytes.toBase64();
        while (text.endsWith('='))
            text.chop(1);
        const Decoded decoded = decode(text);
        ASSERT_EQ(decoded.taken, text.size() / 16 * 16);
        const qsizetype written = decoded.taken / 4 * 3;
        EXPECT_EQ(decoded.out.first(written), QByteArray::fromBase64(text.first(decoded.taken)));
        for (qsizetype at = written + 4; at < decoded.out.size(); ++at)
            ASSERT_EQ(decoded.out[at], kSentinel) << "byte " << at << " was written";
    }
}

// Every character of the alphabet in every place of a block decodes to its value.
TEST(Base64BlocksTest, EveryCharacterInEveryPlaceHasItsValue)
{
    QByteArray text;
    for (int shift = 0; shift < 16; ++shift) // 64 characters rotated: each one meets every place
        for (int i = 0; i < 64; ++i)
            text.append(kAlphabet[(i + shift) % 64]);
    const Decoded decoded = decode(text);
    ASSERT_EQ(decoded.taken, text.size());
    EXPECT_EQ(decoded.out.first(text.size() / 4 * 3), QByteArray::fromBase64(text));
}

// A byte outside the alphabet (the padding '=' included), wherever it stands in a block, stops
// the decoding before that block; the blocks before it are decoded.
TEST(Base64BlocksTest, StopsBeforeTheBlockWithAByteOutsideTheAlphabet)
{
    const QByteArray valid = QByteArray(kAlphabet).first(48);
    for (int byte = 0; byte < 256; ++byte) {
        if (std::strchr(kAlphabet, byte) && byte != 0)
            continue;
        for (int place = 0; place < 16; ++place) {
            QByteArray text = valid;
            text[32 + place] = char(byte);
            const Decoded decoded = decode(text);
            ASSERT_EQ(decoded.taken, 32) << "byte " << byte << " at " << place;
            EXPECT_EQ(decoded.out.first(24), QByteArray::fromBase64(valid.first(32)));
        }
    }
}

// Decoded into the text's own memory, from its start, as the reader of a large frame does.
TEST(Base64BlocksTest, DecodesInPlace)
{
    const QByteArray bytes = bytesOf(30'000, 7);
    const QByteArray text = bytes.toBase64();
    QByteArray frame = "{\"response\":\"" + text + "\"}";
    const char* in = frame.constData() + 13;
    const qsizetype taken = base64::decodeBlocks(in, text.size() - 8, frame.data());
    EXPECT_EQ(taken, (text.size() - 8) / 16 * 16);
    EXPECT_EQ(frame.first(taken / 4 * 3), bytes.first(taken / 4 * 3));
}
