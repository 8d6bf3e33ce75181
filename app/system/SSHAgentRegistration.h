#pragma once

#include "app/system/ServiceRegistration.h"

namespace kestrow {

// The SSH agent's socket unit (kestrow-ssh-agent.socket on ~/.kestrow/agent.sock, handed to the
// agent as "Listener") and its service, written by the application from the shipped templates
// with the executable it runs from. The manager starts the agent on the first connection.
class SSHAgentRegistration final {
public:
    static constexpr const char* kLabel = "Kestrow.SSHAgent";
    static constexpr const char* kSocketUnit = "kestrow-ssh-agent.socket";
    static constexpr const char* kServiceUnit = "kestrow-ssh-agent.service";
    static constexpr const char* kRegisteredPathKey = "SSHAgentRegistration.RegisteredAppPath";
    static constexpr const char* kEnabledKey = "SSHAgentRegistration.Enabled";

    explicit SSHAgentRegistration(RegistrationContext context) : m_context(std::move(context)) {}

    // The stored choice; when never stored, whether the socket unit exists (and that is stored).
    bool isEnabled();
    QString unitPath() const; // the socket unit's path
    QString socketPath() const;
    bool socketExists() const;

    void install();
    bool reinstall();
    void uninstall();

    // The executable the units run, when it is there and executable.
    std::optional<QString> helperExecutableIfPresent() const;
    QString registrationFingerprint(const QString& program) const;

private:
    bool writeUnits(const QString& program);
    bool bootstrap();
    bool bootout();
    void removeSocketFile();
    void ensureAgentSocketDirectory();

    RegistrationContext m_context;
};

} // namespace kestrow
