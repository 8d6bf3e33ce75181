#pragma once

#include "core/JsonDates.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::testing {

inline QDateTime date(const char* text)
{
    return *json::decodeDate(QString::fromLatin1(text));
}

// HMAC-SHA256 of `message` under the hex key, as the openssl command line computes it.
inline QString opensslHmacSha256(const QByteArray& hexKey, const QByteArray& message)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-mac"), QStringLiteral("HMAC"),
                   QStringLiteral("-macopt"), QStringLiteral("hexkey:") + QString::fromLatin1(hexKey)});
    openssl.write(message);
    openssl.closeWriteChannel();
    EXPECT_TRUE(openssl.waitForFinished(30'000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
    const QString output = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    return output.section(QStringLiteral("= "), -1);
}

// Rewrites a file in place through a shared mapping. The first store into a page stamps the file
// once; later stores into the same dirty page leave its device, inode, size and times as they
// were, exactly as a second write within one timestamp tick (or into a reused inode) does.
class MappedFile {
public:
    explicit MappedFile(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        struct stat info {};
        if (m_fd >= 0 && ::fstat(m_fd, &info) == 0 && info.st_size > 0) {
            m_size = size_t(info.st_size);
            void* mapped = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
            m_bytes = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
        }
    }
    ~MappedFile()
    {
        if (m_bytes)
            ::munmap(m_bytes, m_size);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Replaces the one occurrence of `from` with `to`, of the same length.
    bool replace(const QByteArray& from, const QByteArray& to)
    {
        if (!m_bytes || from.size() != to.size())
            return false;
        const qsizetype at = QByteArray::fromRawData(m_bytes, qsizetype(m_size)).indexOf(from);
        if (at < 0)
            return false;
        std::memcpy(m_bytes + at, to.constData(), size_t(to.size()));
        return true;
    }

private:
    int m_fd = -1;
    size_t m_size = 0;
    char* m_bytes = nullptr;
};

struct StatIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modifiedNs;
    std::int64_t changedNs;
    bool operator==(const StatIdentity&) const = default;
};

inline StatIdentity statIdentity(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return {info.st_dev, info.st_ino, info.st_size,
            std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            std::int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

} // namespace kestrow::testing
