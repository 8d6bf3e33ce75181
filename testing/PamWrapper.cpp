/*
 * Builds a throwaway PAM setup in a temporary directory: service files in its "services" folder,
 * each naming the matrix module and a password file one level up. The constructor writes the fixed
 * services and keeps in m_valid whether that worked; allow() adds services to the same folder, and
 * environment() gives a child process the variables that lead pam_wrapper there. The object must
 * outlive the processes that use it, because QTemporaryDir removes the files with it.
 */
#include "testing/PamWrapper.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace kestrow::testing {

namespace {

bool writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

QString serviceFile(const QString& passdb)
{
    // One arg() call fills both uses of each placeholder in a single pass, so a percent sign in
    // the path is not taken for another placeholder.
    return QStringLiteral("auth required %1 passdb=%2\naccount required %1 passdb=%2\n")
        .arg(QString::fromLatin1(PamWrapper::kMatrixModule), passdb);
}

} // namespace

PamWrapper::PamWrapper()
{
    // Returning here leaves m_valid false, which makes allow() fail as well.
    if (!m_dir.isValid() || !QFile::exists(QString::fromLatin1(kLibrary)) ||
        !QDir(m_dir.path()).mkdir(QStringLiteral("services")))
        return;
    // pam_matrix's account check admits a user only for the service named beside the password,
    // so each service gets a password file of its own that names it.
    const auto users = [](const QString& service) {
        QString lines =
            QStringLiteral("%1:%2:%3\n").arg(QString::fromLatin1(kUser), QString::fromLatin1(kPassword), service);
        // The account that runs the tests gets a line too, unless it is kUser itself, which would
        // then be listed twice.
        if (const passwd* self = ::getpwuid(::getuid());
            self && self->pw_name && QString::fromLocal8Bit(self->pw_name) != QLatin1String(kUser))
            lines += QStringLiteral("%1:%2:%3\n")
                         .arg(QString::fromLocal8Bit(self->pw_name), QString::fromLatin1(kPassword), service);
        return lines;
    };
    m_valid = true;
    for (const QString& service : {QStringLiteral("kestrow"), QStringLiteral("login")}) {
        const QString passdb = m_dir.filePath(service + QStringLiteral(".passdb"));
        // Once one write fails, the && skips the later ones and m_valid stays false.
        m_valid = m_valid && writeFile(passdb, users(service)) &&
                  writeFile(m_dir.filePath(QStringLiteral("services/") + service), serviceFile(passdb));
    }
    m_valid = m_valid && writeFile(m_dir.filePath(QStringLiteral("services/kestrow-nodb")),
                                   serviceFile(m_dir.filePath(QStringLiteral("missing"))));
}

bool PamWrapper::allow(const QString& service, const QString& user)
{
    // The constructor's file is named login.passdb and this one passdb-login, but the service file
    // has the same path and is overwritten. After allow("login", "bob") the service login
    // therefore knows only bob, and a second call for it replaces bob.
    const QString passdb = m_dir.filePath(QStringLiteral("passdb-") + service);
    return m_valid &&
           writeFile(passdb, QStringLiteral("%1:%2:%3\n").arg(user, QString::fromLatin1(kPassword), service)) &&
           writeFile(m_dir.filePath(QStringLiteral("services/") + service), serviceFile(passdb));
}

QProcessEnvironment PamWrapper::environment(QProcessEnvironment base) const
{
    // Replaces any preload that base already names.
    base.insert(QStringLiteral("LD_PRELOAD"), QString::fromLatin1(kLibrary));
    base.insert(QStringLiteral("PAM_WRAPPER"), QStringLiteral("1"));
    base.insert(QStringLiteral("PAM_WRAPPER_SERVICE_DIR"), m_dir.filePath(QStringLiteral("services")));
    // The sanitizers' runtime must not mind the preloaded wrapper, nor its deep binding (Debian's
    // pam_wrapper 1.1.4 reads that switch under uid_wrapper's name).
    base.insert(QStringLiteral("PAM_WRAPPER_DISABLE_DEEPBIND"), QStringLiteral("1"));
    base.insert(QStringLiteral("UID_WRAPPER_DISABLE_DEEPBIND"), QStringLiteral("1"));
    // Appended because the sanitizer lets a later option override an earlier one; the caller's
    // other options stay in force.
    base.insert(QStringLiteral("ASAN_OPTIONS"), base.value(QStringLiteral("ASAN_OPTIONS")) +
                                                    QStringLiteral(":verify_asan_link_order=0:detect_leaks=0"));
    return base;
}

} // namespace kestrow::testing
