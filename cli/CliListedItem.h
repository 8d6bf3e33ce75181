#pragma once

#include "bridge/BridgeListPayload.h"
#include "core/ItemReferenceKind.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrow {

// This machine as items captured elsewhere record it: the id of ~/.kestrow/machine.json and the
// host name (the file's, else the system's), normalised for comparison.
struct CliMachineIdentity {
    std::optional<QString> machineId;
    std::optional<QString> hostName;

    bool operator==(const CliMachineIdentity&) const = default;

    // Reads `machineFile`; a missing, unreadable or malformed file gives no id and the system
    // host name.
    static CliMachineIdentity load(const QString& machineFile, const QString& systemHostName);
    // The tool is the one writer of `machineFile` (~/.kestrow/machine.json): when it does not
    // exist, it is created 0600 as {"hostname": systemHostName, "machineId": machineId}, the
    // upper-case UUID text. An existing file, well-formed or not, is never replaced, so the id
    // automation credentials were issued for stays; when two runs race, the first file made
    // wins. True when this call made it. Throws FileError when it cannot be written.
    static bool writeIfMissing(const QString& machineFile, const QString& systemHostName, const QUuid& machineId);
    // Trimmed, a trailing ".local" removed, lower case; none when nothing is left.
    static std::optional<QString> normalizedHostName(const std::optional<QString>& name);
    // Whether an item captured with the given machine facts came from another machine: never
    // for an item not captured or without a recorded id; not when the ids agree; otherwise when
    // the host names differ or cannot be compared.
    bool isOtherMachine(bool isScraped, const std::optional<QString>& scrapeMachineName,
                        const std::optional<QString>& scrapeMachineId) const;
};

// One item of a list reply, whatever its kind, with what the commands select it by.
struct CliListedItem {
    ItemReferenceKind kind = ItemReferenceKind::password;
    QString id;                        // upper-case UUID text
    QString name;                      // a note's title; an account's issuer, or its label when the issuer is blank
    std::optional<QString> folderPath; // normalised
    QString detail;                    // username, website or label, for the table
    bool isCliEnabled = false;
    bool fromOtherMachine = false;

    bool operator==(const CliListedItem&) const = default;

    // Every item of the payload in kind order, then the payload's order.
    static QList<CliListedItem> fromPayload(const BridgeListPayload& payload, const CliMachineIdentity& machine);
    // Whether the item lies in `folder` (normalised) or below it.
    bool isInFolderTree(const QString& folder) const;
};

} // namespace kestrow
