#pragma once

#include "bridge/AgentRuntimeContext.h"
#include "bridge/AgenticProcessReference.h"
#include "bridge/WorkspaceRuntimeContext.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kestrow {

// Who is calling and from where, as the calling tool reports it. Every field is the caller's
// claim; the host derives what it can from the peer itself.
struct BridgeContext {
    bool isTTY = false;
    bool isPiped = false;
    bool isSSH = false;
    bool isCI = false;
    QDateTime timestamp;
    std::optional<QString> automationCredentialID;
    std::optional<QString> automationScope;
    std::optional<QString> requestedCommand;
    std::optional<QString> fullCommand;
    std::optional<QString> sessionScope;
    std::optional<QString> workingDirectory;
    std::optional<AgentRuntimeContext> agentRuntimeContext;
    std::optional<WorkspaceRuntimeContext> workspaceContext;

    // The requestedCommand texts the host compares with exactly.
    static inline const QString chromeNativeHostCommand = QStringLiteral("chromeNativeHost");
    static inline const QString nativeHostProcessName = QStringLiteral("KestrowNativeHost");
    static inline const QString chromeNativeHostCommandName = QStringLiteral("chrome-native-host");
    static inline const QString workspaceStatusCommand = QStringLiteral("workspace status");
    static inline const QString workspaceSyncPreviewCommand = QStringLiteral("workspace sync preview");
    static inline const QString workspaceEnvValidateCommand = QStringLiteral("workspace env validate");
    static inline const QString workspaceRunCommand = QStringLiteral("workspace run");

    // True when the name is exactly "KestrowNativeHost" (case-sensitive); false for none.
    static bool isNativeHostProcessName(const std::optional<QString>& processName);
    // True when some process of the chain is named exactly "KestrowNativeHost".
    static bool chainContainsNativeHost(const QList<AgenticProcessReference>& chain);

    bool operator==(const BridgeContext&) const = default;

    QJsonObject toJson() const;
    static BridgeContext fromJson(const QJsonObject& object);
};

} // namespace kestrow
