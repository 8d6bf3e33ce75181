/*
 * Runs an executable as a socket-activated service for as long as the object lives. Both
 * constructors end in the one that takes an environment, which adds the role and hands the socket
 * over; the TempHome one first strips the display.
 */
#include "testing/SocketActivation.h"

namespace kestrow::testing {

namespace {

QProcessEnvironment withoutDisplay(QProcessEnvironment environment)
{
    // Qt's offscreen platform needs no display server, so a GUI role can start without one.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

} // namespace

ActivatedService::ActivatedService(const TempHome& home, const QString& executable, const QString& role,
                                   const QString& descriptorName, int socket)
    : ActivatedService(withoutDisplay(home.environment()), executable, role, descriptorName, socket)
{}

ActivatedService::ActivatedService(QProcessEnvironment environment, const QString& executable, const QString& role,
                                   const QString& descriptorName, int socket)
{
    environment.insert(QStringLiteral("KESTROW_ROLE"), role);
    // Sends the service's stderr to the test's own, while stdout stays readable through process().
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startWithHandedOverSocket(m_process, environment, executable, descriptorName, socket);
}

ActivatedService::~ActivatedService()
{
    m_process.terminate();
    // Up to five seconds for an orderly exit, then SIGKILL.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace kestrow::testing
