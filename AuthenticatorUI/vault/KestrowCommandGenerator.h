#pragma once

#include "core/VaultItemType.h"
#include "platform/Paths.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// The kinds a generated command names, with the words the command-line tool takes for them.
enum class KestrowCommandItemType { otp, password, apiKey, certificate, note, sshKey, workspace };

enum class KestrowCommandAction { list, get, load, exec, sync, initWorkspace, run };

// What a generated command is about: one named item (optionally in a folder), or every item of a
// kind in one folder.
struct KestrowCommandScope {
    enum class Kind { item, folder };
    Kind kind = Kind::item;
    QString name;                      // item: the item's name; folder: the folder path
    std::optional<QString> folderPath; // item only

    static KestrowCommandScope item(QString itemName, std::optional<QString> itemFolder = std::nullopt)
    {
        return {Kind::item, std::move(itemName), std::move(itemFolder)};
    }
    static KestrowCommandScope folder(QString path) { return {Kind::folder, std::move(path), std::nullopt}; }
    bool operator==(const KestrowCommandScope&) const = default;
};

QString commandItemTypeTitle(KestrowCommandItemType type);
QString commandActionTitle(KestrowCommandAction action);
// The actions offered for a kind and scope, in the order the sheet shows them.
QList<KestrowCommandAction> availableCommandActions(KestrowCommandItemType type, const KestrowCommandScope& scope);

// One ready-to-paste command line. It names an item; it never holds a secret.
struct KestrowGeneratedCommand {
    KestrowCommandAction action = KestrowCommandAction::list;
    QString title;
    QString command;

    bool operator==(const KestrowGeneratedCommand&) const = default;

    // The command line for one action, or the empty text where the action does not fit the kind
    // and scope. Names and folders are single-quoted (shell::quote), so no character of an item's
    // name can change what the shell runs; "<command>" is a placeholder the user replaces.
    static QString commandText(KestrowCommandItemType type, KestrowCommandAction action,
                               const KestrowCommandScope& scope, bool includeAllMachines);
    // One command per available action, in that order.
    static QList<KestrowGeneratedCommand> commands(KestrowCommandItemType type, const KestrowCommandScope& scope,
                                                   bool includeAllMachines);
    static QList<KestrowGeneratedCommand> itemCommands(KestrowCommandItemType type, const QString& name,
                                                       const std::optional<QString>& folderPath,
                                                       bool includeAllMachines)
    {
        return commands(type, KestrowCommandScope::item(name, folderPath), includeAllMachines);
    }
    static QString listNoun(KestrowCommandItemType type);
    static QString commandNoun(KestrowCommandItemType type);
};

// This machine's identity as the command-line tool recorded it in ~/.kestrow/machine.json, and
// whether an imported item came from another machine (its commands then need --all-machines).
struct KestrowCommandMachineIdentity {
    std::optional<QString> machineId;
    std::optional<QString> hostName;

    // Read afresh on every call; a missing or malformed file gives no machine id and the
    // system's host name. Never fails.
    static KestrowCommandMachineIdentity load(const Paths& paths);
    static std::optional<QString> normalizedHostName(const std::optional<QString>& name);
    static bool isFromAnotherMachine(bool isScraped, const std::optional<QString>& scrapeMachineName,
                                     const std::optional<QString>& scrapeMachineId,
                                     const KestrowCommandMachineIdentity& self);
};

// What a screen hands to the command sheet: the kinds it offers, the one selected first and the
// scope. Every request has an id of its own, so a new request opens a new sheet.
struct KestrowCommandGeneratorRequest {
    QUuid id;
    QString title;
    QList<KestrowCommandItemType> itemTypes;
    KestrowCommandItemType selectedType = KestrowCommandItemType::password;
    KestrowCommandScope scope;
    bool includeAllMachines = false;

    // An authenticator account: its issuer when that is not blank, else its label.
    static KestrowCommandGeneratorRequest forAccount(const QString& issuer, const QString& label);
    static KestrowCommandGeneratorRequest forItem(KestrowCommandItemType type, const QString& name,
                                                  const std::optional<QString>& folderPath, bool fromAnotherMachine);
    // Every vault kind when `itemType` is absent. The tool has no workspace command, so a
    // workspace folder is offered the commands of its items like any other folder.
    static KestrowCommandGeneratorRequest forFolder(const QString& path, std::optional<VaultItemType> itemType);
};

KestrowCommandItemType commandItemType(VaultItemType type);

} // namespace kestrow
