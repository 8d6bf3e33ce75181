#pragma once

#include "testing/SocketHandover.h"
#include "testing/TempHome.h"

#include <QProcess>
#include <QString>

namespace kestrow::testing {

// Starts an executable the way systemd starts a socket-activated service: the socket as
// descriptor 3, LISTEN_FDS=1, the unit's descriptor name and LISTEN_PID set to the pid the
// executable runs as, in the role `role` of the home's environment without a display.
// Terminated (then killed) when destroyed.
class ActivatedService final {
public:
    ActivatedService(const TempHome& home, const QString& executable, const QString& role,
                     const QString& descriptorName, int socket);
    // The same in `environment` as given (a display included, when it names one).
    ActivatedService(QProcessEnvironment environment, const QString& executable, const QString& role,
                     const QString& descriptorName, int socket);
    ~ActivatedService();
    ActivatedService(const ActivatedService&) = delete;
    ActivatedService& operator=(const ActivatedService&) = delete;

    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace kestrow::testing
