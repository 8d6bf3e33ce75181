/*
 * Turns a home directory and the XDG variables into cleaned base paths held in one Paths value,
 * from which the directory getters build Kestrow's own paths on each call. Nothing here creates a
 * directory or checks that one exists.
 */
#include "platform/Paths.h"

#include <QDir>

namespace kestrow {

namespace {

// XDG says a relative value in these variables is invalid and must be ignored.
QString absoluteOr(const QString& value, const QString& fallback)
{
    // Cleaning drops a trailing slash, so "/data/" and "/data" give equal Paths.
    return (!value.isEmpty() && QDir::isAbsolutePath(value)) ? QDir::cleanPath(value) : fallback;
}

} // namespace

Paths::Paths(QString home, QString dataHome, QString configHome, QString runtimeBase)
    : m_home(std::move(home)),
      m_dataHome(std::move(dataHome)),
      m_configHome(std::move(configHome)),
      m_runtimeBase(std::move(runtimeBase))
{}

Paths Paths::fromEnvironment(const QProcessEnvironment& environment)
{
    QString home = environment.value(QStringLiteral("HOME"));
    // homePath() asks the running process, not the environment passed in.
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = QDir::homePath();
    home = QDir::cleanPath(home);
    const QString dataHome =
        absoluteOr(environment.value(QStringLiteral("XDG_DATA_HOME")), join(home, QStringLiteral(".local/share")));
    const QString configHome =
        absoluteOr(environment.value(QStringLiteral("XDG_CONFIG_HOME")), join(home, QStringLiteral(".config")));
    // Has no default here; an empty base makes runtimeDir() choose its place under home.
    const QString runtime = absoluteOr(environment.value(QStringLiteral("XDG_RUNTIME_DIR")), {});
    return Paths(home, dataHome, configHome, runtime);
}

Paths Paths::fromSystemEnvironment()
{
    return fromEnvironment(QProcessEnvironment::systemEnvironment());
}

Paths Paths::forHome(const QString& home)
{
    const QString clean = QDir::cleanPath(home);
    return Paths(clean, join(clean, QStringLiteral(".local/share")), join(clean, QStringLiteral(".config")), {});
}

QString Paths::kestrowDir() const
{
    return join(m_home, QStringLiteral(".kestrow"));
}
QString Paths::dataDir() const
{
    return join(m_dataHome, QStringLiteral("Kestrow"));
}
QString Paths::configDir() const
{
    return join(m_configHome, QStringLiteral("Kestrow"));
}

QString Paths::runtimeDir() const
{
    // Joining onto an empty base would give "/kestrow", at the filesystem root.
    if (m_runtimeBase.isEmpty())
        return join(kestrowDir(), QStringLiteral("run"));
    return join(m_runtimeBase, QStringLiteral("kestrow"));
}

QString Paths::join(const QString& directory, const QString& relative)
{
    // Works on the text alone: join("/a/", "/b") gives "/a/b", and ".." is resolved without
    // following symlinks.
    return QDir::cleanPath(directory + QLatin1Char('/') + relative);
}

} // namespace kestrow
