#include "platform/SettingsStore.h"

#include "platform/FileIdentity.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/SettingsIniFile.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("platform.settings", QStringLiteral("Settings"));
    return logger;
}

// The file is made 0600 before anything is written, and one an older build left readable to
// others is tightened.
void ensurePrivateFile(const QString& filePath)
{
    const QByteArray native = QFile::encodeName(filePath);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, files::kPrivateFileMode);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST)
        throw FileError(FileErrorCode::openFailed, filePath, errno);
    struct stat status {};
    if (::lstat(native.constData(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0077) != 0)
        ::chmod(native.constData(), status.st_mode & 0700);
}

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

qsizetype skipWhitespace(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

bool textToBool(const QString& text)
{
    qsizetype i = skipWhitespace(text);
    if (i >= text.size())
        return false;
    const QChar first = text.at(i);
    if (first == u'Y' || first == u'y' || first == u'T' || first == u't')
        return true;
    if (first == u'+' || first == u'-')
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    return i < text.size() && text.at(i) >= u'1' && text.at(i) <= u'9';
}

qint64 textToInteger(const QString& text)
{
    qsizetype i = skipWhitespace(text);
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // Saturate rather than overflow on absurdly long digit runs.
    qint64 magnitude = 0;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128; ++i) {
        const int digit = text.at(i).unicode() - '0';
        if (magnitude > (kMax - digit) / 10) {
            magnitude = kMax;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    return negative ? -magnitude : magnitude;
}

// The longest prefix of the form [sign] digits [. digits] [e [sign] digits], parsed with the C
// locale: QCoreApplication sets the process locale, and a decimal comma must not change a setting.
double textToDouble(const QString& text)
{
    const qsizetype start = skipWhitespace(text);
    qsizetype i = start;
    const auto isAsciiDigit = [&](qsizetype at) {
        return at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9';
    };
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    qsizetype digits = 0;
    for (; isAsciiDigit(i); ++i)
        ++digits;
    if (i < text.size() && text.at(i) == u'.') {
        ++i;
        for (; isAsciiDigit(i); ++i)
            ++digits;
    }
    if (digits == 0)
        return 0.0;
    if (i < text.size() && (text.at(i) == u'e' || text.at(i) == u'E')) {
        qsizetype exponent = i + 1;
        if (exponent < text.size() && (text.at(exponent) == u'+' || text.at(exponent) == u'-'))
            ++exponent;
        if (isAsciiDigit(exponent)) {
            i = exponent;
            while (isAsciiDigit(i))
                ++i;
        }
    }
    bool ok = false;
    const double value = text.mid(start, i - start).toLatin1().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// The scope this thread is in (0: none). Every outermost scope takes a number never used before,
// so a store that looked in one scope never takes that look for another's.
std::atomic<std::uint64_t> g_nextScope{1};
thread_local std::uint64_t t_scope = 0;
thread_local int t_scopeDepth = 0;

} // namespace

SettingsStore::LookOncePerScope::LookOncePerScope()
{
    if (t_scopeDepth++ == 0)
        t_scope = g_nextScope.fetch_add(1, std::memory_order_relaxed);
}

SettingsStore::LookOncePerScope::~LookOncePerScope()
{
    if (--t_scopeDepth == 0)
        t_scope = 0;
}

struct SettingsStore::Freshness {
    std::mutex mutex;
    std::optional<FileIdentity> identity;    // taken just before the last read; none: not read
    bool settled = false;                    // the identity alone may be trusted next time
    std::uint64_t lookedInScope = 0;         // the scope whose look stands (0: none)
    std::optional<FileIdentity> reportedBad; // the file last reported as not read
};

SettingsStore::SettingsStore(const Paths& paths, ReadMode mode)
    : SettingsStore(Paths::join(paths.configDir(), QStringLiteral("app.kestrow.conf")), mode)
{}

SettingsStore::SettingsStore(const QString& filePath, ReadMode mode)
    : m_path(QFileInfo(filePath).absoluteFilePath()), m_mode(mode), m_freshness(std::make_unique<Freshness>())
{
    files::ensurePrivateDirectory(QFileInfo(m_path).absolutePath());
    ensurePrivateFile(m_path);
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::filePath() const
{
    return m_path;
}

void SettingsStore::loadLocked() const
{
    m_loaded = true;
    std::optional<QByteArray> bytes;
    try {
        bytes = files::readOwnedFile(m_path, kMaxFileSize, false);
    } catch (const FileError& error) {
        // Something else stands at the path (a FIFO, a link, a huge or foreign file): nothing
        // it holds is a setting. Said once for each thing found there.
        const std::optional<FileIdentity> found = FileIdentity::of(m_path, FileIdentity::Links::noFollow);
        if (!found || found != m_freshness->reportedBad) {
            m_freshness->reportedBad = found;
            log().warning(QStringLiteral("The settings file %1 is not read: %2").arg(m_path, error.message()));
        }
    }
    m_values = bytes ? settingsIni::parse(*bytes) : QMap<QString, QVariant>{};
}

void SettingsStore::refreshLocked() const
{
    if (m_mode != ReadMode::reReadBeforeEveryRead) {
        if (!m_loaded)
            loadLocked();
        return;
    }
    Freshness& fresh = *m_freshness;
    if (t_scope != 0 && fresh.lookedInScope == t_scope)
        return;
    // Taken before the look, so a change made after it always counts as recent.
    const std::int64_t moment = FileIdentity::wallClockNs();
    const std::optional<FileIdentity> identity = FileIdentity::of(m_path, FileIdentity::Links::noFollow);
    if (!m_loaded || !identity || !fresh.settled || fresh.identity != identity) {
        // A rewrite between the look and the read leaves the older identity recorded, so the
        // next look reads again.
        loadLocked();
        fresh.identity = identity;
        fresh.settled = identity && identity->isSettled(moment);
    }
    fresh.lookedInScope = t_scope;
}

std::optional<QVariant> SettingsStore::read(const QString& key) const
{
    std::lock_guard lock(m_freshness->mutex);
    refreshLocked();
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd())
        return std::nullopt;
    return *found;
}

bool SettingsStore::contains(const QString& key) const
{
    return read(key).has_value();
}
std::optional<QVariant> SettingsStore::object(const QString& key) const
{
    return read(key);
}

std::optional<bool> SettingsStore::optionalBool(const QString& key) const
{
    const auto value = read(key);
    return value ? toBool(*value) : std::nullopt;
}

std::optional<qint64> SettingsStore::optionalInteger(const QString& key) const
{
    const auto value = read(key);
    return value ? toInteger(*value) : std::nullopt;
}

std::optional<double> SettingsStore::optionalDouble(const QString& key) const
{
    const auto value = read(key);
    return value ? toDouble(*value) : std::nullopt;
}

std::optional<QString> SettingsStore::optionalString(const QString& key) const
{
    const auto value = read(key);
    if (!value)
        return std::nullopt;
    if (value->typeId() == QMetaType::QStringList) {
        return std::nullopt;
    }
    return value->toString();
}

std::optional<QStringList> SettingsStore::optionalStringList(const QString& key) const
{
    const auto value = read(key);
    if (!value)
        return std::nullopt;
    if (value->typeId() == QMetaType::QStringList)
        return value->toStringList();
    if (value->typeId() == QMetaType::QVariantList) {
        QStringList list;
        for (const QVariant& element : value->toList()) {
            if (element.typeId() != QMetaType::QString)
                return std::nullopt;
            list.append(element.toString());
        }
        return list;
    }
    // The INI form of a one-element list is the bare text.
    if (value->typeId() == QMetaType::QString)
        return QStringList{value->toString()};
    return std::nullopt;
}

void SettingsStore::writeLocked(const std::function<void(QMap<QString, QVariant>&)>& change)
{
    m_freshness->identity.reset();
    m_freshness->settled = false;
    try {
        // Another process may have written since this one read: its keys are kept.
        files::FileLock lock(m_path + QStringLiteral(".lock"));
        loadLocked();
        change(m_values);
        files::writeFileAtomically(m_path, settingsIni::write(m_values), files::kPrivateFileMode);
    } catch (const FileError& error) {
        // This process keeps the change; the file, and so other processes, do not have it.
        change(m_values);
        log().warning(QStringLiteral("The settings file %1 could not be written: %2").arg(m_path, error.message()));
    }
}

void SettingsStore::setValue(const QString& key, const QVariant& value)
{
    std::lock_guard lock(m_freshness->mutex);
    writeLocked([&](QMap<QString, QVariant>& values) { values.insert(key, value); });
}

void SettingsStore::remove(const QString& key)
{
    std::lock_guard lock(m_freshness->mutex);
    writeLocked([&](QMap<QString, QVariant>& values) {
        // As QSettings did: a key removes its group's keys too.
        values.remove(key);
        const QString group = key + u'/';
        for (auto it = values.begin(); it != values.end();)
            it = it.key().startsWith(group) ? values.erase(it) : std::next(it);
    });
}

void SettingsStore::sync()
{
    std::lock_guard lock(m_freshness->mutex);
    loadLocked();
    m_freshness->identity.reset();
    m_freshness->settled = false;
}

std::optional<bool> SettingsStore::toBool(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value))
        return value.toDouble() != 0.0;
    if (value.typeId() == QMetaType::QString)
        return textToBool(value.toString());
    return std::nullopt;
}

std::optional<qint64> SettingsStore::toInteger(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (isNumber(value)) {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return 0;
        if (number >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (number <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float
                   ? static_cast<qint64>(std::trunc(number))
                   : value.toLongLong();
    }
    if (value.typeId() == QMetaType::QString)
        return textToInteger(value.toString());
    return std::nullopt;
}

std::optional<double> SettingsStore::toDouble(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    if (isNumber(value))
        return value.toDouble();
    if (value.typeId() == QMetaType::QString)
        return textToDouble(value.toString());
    return std::nullopt;
}

} // namespace kestrow
