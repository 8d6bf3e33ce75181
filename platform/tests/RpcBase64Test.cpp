#include "platform/RpcBase64.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <vector>

using namespace kestrow;

namespace {

// `blocks` blocks of sixteen characters: the base64 of 12 * blocks bytes of every value.
QByteArray bytesOf(qsizetype blocks)
{
    QByteArray bytes(12 * blocks, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 97 + 31) % 256);
    return bytes;
}

} // namespace

TEST(RpcBase64Test, BlocksAreDecodedUpToTheFirstWithACharacterThatIsNotBase64)
{
    for (qsizetype blocks = 1; blocks <= 9; ++blocks) {
        SCOPED_TRACE(blocks);
        const QByteArray bytes = bytesOf(blocks);
        const QByteArray text = bytes.toBase64();
        ASSERT_EQ(text.size(), 16 * blocks);
        // Exactly the room the blocks need, so writing past it is caught.
        std::vector<char> out(std::size_t(12 * blocks + 4));
        bool invalid = false;
        const qsizetype done =
            RpcBase64::decodeBlocks(reinterpret_cast<const unsigned char*>(text.constData()), blocks, out.data(), invalid);
        if (done == 0 && !invalid)
            GTEST_SKIP() << "no byte shuffles on this processor: the callers decode group by group";
        EXPECT_EQ(done, blocks);
        EXPECT_FALSE(invalid);
        EXPECT_EQ(QByteArray(out.data(), 12 * blocks), bytes);
        // Decoded over its own text, as a whole frame is.
        QByteArray own = text;
        EXPECT_EQ(RpcBase64::decodeBlocks(reinterpret_cast<const unsigned char*>(own.constData()), blocks, own.data(),
                                          invalid),
                  blocks);
        EXPECT_EQ(own.first(12 * blocks), bytes);
        // A character that is not base64 at each place stops before its block, and only there.
        for (qsizetype at = 0; at < text.size(); ++at) {
            for (const char other : {'=', '-', '"', '\x80', '\0'}) {
                QByteArray changed = text;
                changed[at] = other;
                invalid = false;
                const qsizetype stopped = RpcBase64::decodeBlocks(
                    reinterpret_cast<const unsigned char*>(changed.constData()), blocks, out.data(), invalid);
                ASSERT_EQ(stopped, at / 16) << at << ' ' << int(other);
                EXPECT_TRUE(invalid);
                EXPECT_EQ(QByteArray(out.data(), 12 * stopped), bytes.first(12 * stopped));
            }
        }
    }
}
