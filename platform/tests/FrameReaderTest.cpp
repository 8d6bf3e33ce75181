#include "platform/FrameReader.h"
#include "platform/FrameWriter.h"
#include "platform/RpcBuffers.h"

#include <QList>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

QByteArray header(std::uint32_t length)
{
    return QByteArray(1, char(length >> 24)) + char(length >> 16) + char(length >> 8) + char(length);
}

} // namespace

TEST(FrameReaderTest, ReassemblesFramesFromAnySplit)
{
    const QByteArray stream =
        FrameWriter::encode("{\"a\":1}") + FrameWriter::encode("") + FrameWriter::encode(QByteArray(70'000, 'x'));
    // Every split point, one byte at a time and in two halves, gives the same three frames.
    for (const qsizetype step : {qsizetype(1), qsizetype(3), qsizetype(4096), stream.size()}) {
        SCOPED_TRACE(step);
        FrameReader reader;
        QList<QByteArray> frames;
        for (qsizetype offset = 0; offset < stream.size(); offset += step) {
            reader.append(QByteArrayView(stream).sliced(offset, std::min(step, stream.size() - offset)));
            while (auto frame = reader.takeFrame())
                frames.append(*frame);
        }
        ASSERT_EQ(frames.size(), 3);
        EXPECT_EQ(frames[0], "{\"a\":1}");
        EXPECT_EQ(frames[1], "");
        EXPECT_EQ(frames[2], QByteArray(70'000, 'x'));
        EXPECT_EQ(reader.bufferedBytes(), 0);
    }
}

TEST(FrameReaderTest, PartialFrameIsKeptUntouched)
{
    FrameReader reader;
    const QByteArray frame = FrameWriter::encode("hello");
    reader.append(QByteArrayView(frame).first(2));
    EXPECT_FALSE(reader.takeFrame());
    EXPECT_EQ(reader.bufferedBytes(), 2);
    reader.append(QByteArrayView(frame).sliced(2, 4));
    EXPECT_FALSE(reader.takeFrame());
    EXPECT_EQ(reader.bufferedBytes(), 6);
    reader.append(QByteArrayView(frame).sliced(6));
    EXPECT_EQ(reader.takeFrame(), QByteArray("hello"));
}

TEST(FrameReaderTest, LimitIsInclusiveAndCheckedAtTheHeader)
{
    FrameReader reader(16);
    reader.append(FrameWriter::encode(QByteArray(16, 'y'), 16));
    EXPECT_EQ(reader.takeFrame(), QByteArray(16, 'y'));

    // The header alone is enough to refuse; no payload byte is buffered.
    FrameReader oversized;
    EXPECT_THROW(oversized.append(header(kMaxClientFrameLength + 1)), FrameError);
    EXPECT_TRUE(oversized.failed());
    EXPECT_EQ(oversized.bufferedBytes(), 0);
    EXPECT_THROW(oversized.append("more"), FrameError);

    FrameReader huge;
    EXPECT_THROW(huge.append(header(0xffffffffu) + "x"), FrameError);
}

TEST(FrameReaderTest, OversizedFrameBehindAGoodOneStillYieldsTheGoodOne)
{
    FrameReader reader;
    reader.append(FrameWriter::encode("first") + header(kMaxClientFrameLength + 1));
    EXPECT_EQ(reader.takeFrame(), QByteArray("first"));
    EXPECT_THROW(reader.takeFrame(), FrameError);
}

TEST(FrameWriterTest, RefusesPayloadOverTheLimit)
{
    EXPECT_EQ(FrameWriter::encode("ab"), QByteArray("\0\0\0\x02"
                                                    "ab",
                                                    6));
    EXPECT_THROW(FrameWriter::encode(QByteArray(17, 'z'), 16), FrameError);
    EXPECT_NO_THROW(FrameWriter::encode(QByteArray(kMaxClientFrameLength, 'z')));
}

TEST(FrameReaderTest, EachDirectionHasItsOwnBound)
{
    // What a client may send the server, and what the server may send a client.
    EXPECT_EQ(kMaxClientFrameLength, 1'048'576u);
    EXPECT_EQ(kMaxServerFrameLength, 67'108'864u);

    // The header of a largest server frame, and the first length past it; only the header is
    // needed to refuse.
    const QByteArray largest("\x04\x00\x00\x00", 4);
    const QByteArray pastLargest("\x04\x00\x00\x01", 4);
    EXPECT_EQ(FrameReader::readLength(largest), 67'108'864u);
    FrameReader client(kMaxServerFrameLength);
    EXPECT_NO_THROW(client.append(largest));
    EXPECT_FALSE(client.takeFrame());
    EXPECT_EQ(client.bufferedBytes(), 4);
    FrameReader refusing(kMaxServerFrameLength);
    EXPECT_THROW(refusing.append(pastLargest), FrameError);
    EXPECT_EQ(refusing.bufferedBytes(), 0);

    // The server's reader refuses the first length past a client frame, 00 10 00 01.
    FrameReader server(kMaxClientFrameLength);
    EXPECT_THROW(server.append(QByteArray("\x00\x10\x00\x01", 4)), FrameError);
    FrameReader atBound(kMaxClientFrameLength);
    EXPECT_NO_THROW(atBound.append(QByteArray("\x00\x10\x00\x00", 4)));
}

TEST(RpcBuffersTest, MappingPagesAheadKeepsEveryByte)
{
    // A buffer of 1 MiB filled with a pattern; asking for pages inside it, across it at odd
    // offsets and past its size within its capacity changes none of its bytes.
    QByteArray buffer;
    buffer.reserve(2 << 20);
    for (int i = 0; i < (1 << 20); ++i)
        buffer.append(char('a' + i % 23));
    const QByteArray before(buffer.constData(), buffer.size()); // a copy of its own, not a shared one
    RpcBuffers::makeResident(buffer.data() + 1, buffer.size() - 2);
    RpcBuffers::makeResident(buffer.data() + 4'097, 300'001);
    RpcBuffers::makeResident(buffer.data() + buffer.size(), (2 << 20) - buffer.size());
    EXPECT_TRUE(buffer == before);

    // Reserving keeps the bytes held and makes room for the total asked.
    QByteArray grown("head");
    RpcBuffers::reserveResident(grown, 3 << 20);
    EXPECT_EQ(grown, QByteArray("head"));
    EXPECT_GE(grown.capacity(), 3 << 20);
    grown.append(QByteArray(3 << 20, 'z').first((3 << 20) - 4));
    EXPECT_EQ(grown.size(), 3 << 20);
    EXPECT_EQ(grown.first(6), QByteArray("headzz"));
    EXPECT_EQ(grown.back(), 'z');
}
