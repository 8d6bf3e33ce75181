/*
 * Tests the reader and the append functions for the primitive fields of the agent protocol. Wires
 * are built with appendSSHUInt32 and appendSSHString or from literal bytes, then read back through
 * SSHAgentWireReader. The reader moves forward through the wire as reads succeed, and a read that
 * cannot be met gives nullopt and leaves the position alone. Text is stricter than a plain string:
 * it must be valid UTF-8 without NUL.
 */
#include "core/SSHAgentWireReader.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

QByteArray sshString(QByteArrayView bytes)
{
    QByteArray out;
    appendSSHString(out, bytes);
    return out;
}

} // namespace

TEST(SSHAgentWireReaderTest, ReadsThePrimitivesInOrder)
{
    QByteArray wire;
    wire.append('\x2A');
    // The top bit is set, so a reader that passed through signed types would give a different
    // value.
    appendSSHUInt32(wire, 0xDEADBEEF);
    // The length is given because the constructor would otherwise stop at the NUL.
    appendSSHString(wire, QByteArray("key\0blob", 8));
    appendSSHString(wire, QByteArray("ssh-ed25519"));
    wire.append("tail");

    SSHAgentWireReader reader(wire);
    EXPECT_EQ(reader.readByte(), 0x2A);
    EXPECT_EQ(reader.readUInt32(), 0xDEADBEEFu);
    EXPECT_EQ(reader.readString(), QByteArray("key\0blob", 8));
    EXPECT_EQ(reader.readText(), QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(reader.remaining(), 4);
    EXPECT_EQ(reader.readRest(), QByteArray("tail"));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.readByte(), std::nullopt);
    // At the end readRest gives an empty array, unlike readByte, which gives nullopt.
    EXPECT_EQ(reader.readRest(), QByteArray());
}

TEST(SSHAgentWireReaderTest, WritersUseBigEndianLengths)
{
    EXPECT_EQ(sshString({}), QByteArray("\0\0\0\0", 4));
    EXPECT_EQ(sshString("abc"), QByteArray("\0\0\0\3abc", 7));
    // Starts with a byte in the buffer to show that the writers append and do not overwrite.
    QByteArray buffer("x");
    appendSSHUInt32(buffer, 0x01020304);
    EXPECT_EQ(buffer, QByteArray("x\1\2\3\4"));
}

// Each failed read leaves the reader where it was, so the caller can report or retry.
TEST(SSHAgentWireReaderTest, FailedReadsDoNotConsume)
{
    struct Row {
        const char* name;
        QByteArray wire;
        bool asText;
    };
    QByteArray huge("\xFF\xFF\xFF\xFF", 4);
    huge.append("abc");
    QByteArray justOver("\0\0\0\4", 4);
    justOver.append("abc");
    // The first three rows fail on the length. The text rows have a correct length and fail on
    // their content, after the length has already been read.
    const Row rows[] = {
        {"no length", QByteArray("\0\0", 2), false},
        {"length 2^32-1 with 3 bytes present", huge, false},
        {"length one more than present", justOver, false},
        {"NUL inside text", sshString(QByteArray("a\0b", 3)), true},
        {"invalid UTF-8 text", sshString("\xC3\x28"), true},
        {"overlong NUL in text", sshString("\xC0\x80"), true},
        {"UTF-16 surrogate encoded in UTF-8", sshString("\xED\xA0\x80"), true},
        {"code point above U+10FFFF", sshString("\xF4\x90\x80\x80"), true},
        {"text cut inside a sequence", sshString("ok\xE2\x82"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SSHAgentWireReader reader(row.wire);
        if (row.asText)
            EXPECT_EQ(reader.readText(), std::nullopt);
        else
            EXPECT_EQ(reader.readString(), std::nullopt);
        // Position 0 means that the length field was handed back too, not just the content.
        EXPECT_EQ(reader.position(), 0);
        EXPECT_EQ(reader.remaining(), row.wire.size());
    }
    const QByteArray three("\1\2\3", 3);
    SSHAgentWireReader shortInt(three);
    EXPECT_EQ(shortInt.readUInt32(), std::nullopt);
    EXPECT_EQ(shortInt.position(), 0);
}

TEST(SSHAgentWireReaderTest, TextKeepsEveryValidCharacter)
{
    // The literal is split because c, a and f are hex digits and would be taken into the escape
    // before them. The leading byte order mark must survive as a character.
    const QByteArray wire = sshString("\xEF\xBB\xBF"
                                      "caf\xC3\xA9 \xF0\x9F\x94\x91");
    SSHAgentWireReader reader(wire);
    EXPECT_EQ(reader.readText(), QStringLiteral("\uFEFFcaf\u00E9 \U0001F511"));
    const QByteArray emptyWire = sshString({});
    SSHAgentWireReader empty(emptyWire);
    EXPECT_EQ(empty.readText(), QString());
    EXPECT_TRUE(empty.atEnd());
}
