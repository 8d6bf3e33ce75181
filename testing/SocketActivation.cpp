#include "testing/SocketActivation.h"

namespace kestrow::testing {

ActivatedService::ActivatedService(const TempHome& home, const QString& executable, const QString& role,
                                   const QString& descriptorName, int socket,
                                   const std::function<QProcessEnvironment(QProcessEnvironment)>& adjust)
{
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("KESTROW_ROLE"), role);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (adjust)
        environment = adjust(std::move(environment));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startWithHandedOverSocket(m_process, environment, executable, descriptorName, socket);
}

ActivatedService::~ActivatedService()
{
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace kestrow::testing
