#pragma once

#include "platform/Error.h"
#include "workspace/WorkspaceSetupPlanPayload.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace kestrow {

// How one binding compares with the vault; the wire text is the case name.
enum class WorkspaceSyncStatus { missingLocally, localExtra, configMismatch, satisfied, unverified, external };

// What the sync apply does for one row; the wire text is the case name.
enum class WorkspaceSyncAction {
    none,
    create,
    importEncrypted,
    copyExisting,
    moveExisting,
    repairConfig,
    addToConfig,
    skip
};

inline constexpr std::array<WorkspaceSyncStatus, 6> kAllWorkspaceSyncStatuses{
    WorkspaceSyncStatus::missingLocally, WorkspaceSyncStatus::localExtra, WorkspaceSyncStatus::configMismatch,
    WorkspaceSyncStatus::satisfied,      WorkspaceSyncStatus::unverified, WorkspaceSyncStatus::external,
};
inline constexpr std::array<WorkspaceSyncAction, 8> kAllWorkspaceSyncActions{
    WorkspaceSyncAction::none,         WorkspaceSyncAction::create,       WorkspaceSyncAction::importEncrypted,
    WorkspaceSyncAction::copyExisting, WorkspaceSyncAction::moveExisting, WorkspaceSyncAction::repairConfig,
    WorkspaceSyncAction::addToConfig,  WorkspaceSyncAction::skip,
};

namespace WorkspaceSyncWire {
QString statusText(WorkspaceSyncStatus status);
std::optional<WorkspaceSyncStatus> statusFromText(const QString& text);
QString actionText(WorkspaceSyncAction action);
std::optional<WorkspaceSyncAction> actionFromText(const QString& text);
// The label of the bulk "Set selected action" menu.
QString actionDisplayName(WorkspaceSyncAction action);
// Rows already in step (satisfied) or not the workspace's to change (external) keep their action.
bool isActionLocked(WorkspaceSyncStatus status);
} // namespace WorkspaceSyncWire

struct WorkspaceSyncRowPayload {
    QString id;
    QString envName;
    QString itemName;
    QString itemType; // the reference type token
    std::optional<QString> expectedReference;
    std::optional<QString> localReference;
    QString folderPath;
    WorkspaceSyncStatus status = WorkspaceSyncStatus::unverified;
    bool selected = false;
    WorkspaceSyncAction action = WorkspaceSyncAction::none;
    bool operator==(const WorkspaceSyncRowPayload&) const = default;

    static WorkspaceSyncRowPayload fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

// The plan `kestrow workspace sync --plan-json` prints; decoded as strictly as the setup plan.
struct WorkspaceSyncPlanPayload {
    std::int64_t schemaVersion = 1;
    WorkspaceSetupWorkspace workspace;
    QList<WorkspaceSyncRowPayload> rows;
    bool operator==(const WorkspaceSyncPlanPayload&) const = default;

    static WorkspaceSyncPlanPayload fromJson(const QJsonObject& object);
    // Throws JsonDecodingError.
    static WorkspaceSyncPlanPayload decode(const QByteArray& bytes);
    QJsonObject toJson() const;
    QByteArray encode() const;
};

struct WorkspaceSyncRowSelection {
    QString id;
    WorkspaceSyncAction action = WorkspaceSyncAction::none;
    bool operator==(const WorkspaceSyncRowSelection&) const = default;

    static WorkspaceSyncRowSelection fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

// What `kestrow workspace sync --apply-json FILE` acts on: the ids and actions of the selected
// rows whose action does something, in plan order.
struct WorkspaceSyncSelectionPayload {
    std::int64_t schemaVersion = 1;
    QList<WorkspaceSyncRowSelection> rows;
    bool operator==(const WorkspaceSyncSelectionPayload&) const = default;

    static WorkspaceSyncSelectionPayload fromPlan(const WorkspaceSyncPlanPayload& plan);
    static WorkspaceSyncSelectionPayload fromJson(const QJsonObject& object);
    // Throws JsonDecodingError.
    static WorkspaceSyncSelectionPayload decode(const QByteArray& bytes);
    QJsonObject toJson() const;
    QByteArray encode() const;
};

// What the sync apply reports when a row's chosen action lacks its input; the message is the
// whole description.
enum class WorkspaceSyncApplyErrorCode {
    missingSecretValue,
    unsupportedInlineCreate,
    missingEncryptedBundle,
    missingEncryptedPassword
};

class WorkspaceSyncApplyError final : public CodedError<WorkspaceSyncApplyErrorCode> {
public:
    // `name` is the row's name, for the two cases that carry one.
    explicit WorkspaceSyncApplyError(WorkspaceSyncApplyErrorCode code, const QString& name = QString());
};

} // namespace kestrow
