#pragma once

#include "platform/Paths.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrow {

// The kinds a generated command names, with the words the command-line tool takes for them.
enum class KestrowCommandItemType { otp, password, apiKey, certificate, note, sshKey, workspace };

enum class KestrowCommandAction { list, get, load, exec, sync, initWorkspace, run };

// One ready-to-paste command line. It names an item; it never holds a secret.
struct KestrowGeneratedCommand {
    KestrowCommandAction action = KestrowCommandAction::list;
    QString title;
    QString command;

    bool operator==(const KestrowGeneratedCommand&) const = default;

    // The commands offered for one named item, in the tool's order (list, get, then load and
    // exec where the kind has them). Names and folders are single-quoted, so no character of an
    // item's name can change what the shell runs.
    static QList<KestrowGeneratedCommand> itemCommands(KestrowCommandItemType type, const QString& name,
                                                       const std::optional<QString>& folderPath,
                                                       bool includeAllMachines);
    // One shell word: the text in apostrophes, each inner apostrophe written '"'"'.
    static QString shellQuoted(const QString& text);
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

} // namespace kestrow
