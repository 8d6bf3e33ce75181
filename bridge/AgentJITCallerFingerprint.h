#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrow {

// Who asked for a grant, and who is asking now: the calling process, its parent and host, the
// session scope and the working directory. Every field is the caller's own claim or a /proc
// fact; this type only compares and displays them.
struct AgentJITCallerFingerprint {
    QString processName;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> signingTeamId;
    std::optional<QString> signingIdentity;
    std::optional<QString> parentProcessName;
    std::optional<QString> parentBundleIdentifier;
    std::optional<QString> hostProcessName;
    std::optional<QString> hostBundleIdentifier;
    std::optional<QString> sessionScope;
    std::optional<QString> workingDirectory;

    bool operator==(const AgentJITCallerFingerprint&) const = default;

    // Whether `caller` is the caller this (stored) fingerprint was issued to. The process name
    // must be equal; each identity field this fingerprint records must be present and equal in
    // the caller's (a field it leaves out is not looked at); session scope and working directory
    // must be equal as optionals, so a grant of one terminal never serves another or none. Not
    // symmetric: call it on the grant's fingerprint.
    bool matches(const AgentJITCallerFingerprint& caller) const;

    // "<agent>" or "<agent> via <host>", from the parent (else the process) and the host.
    QString displayName() const;

    // The product name a known bundle identifier names, else the process name in title case
    // with "-" and "_" as blanks ("my_agent-tool" gives "My Agent Tool").
    static QString applicationDisplayName(const QString& processName, const std::optional<QString>& bundleIdentifier);

    QJsonObject toJson() const;
    static AgentJITCallerFingerprint fromJson(const QJsonObject& object);
};

} // namespace kestrow
