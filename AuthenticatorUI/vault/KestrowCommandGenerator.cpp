/*
 * Builds the kestrow command lines that the user can copy for a vault item, a folder or an
 * authenticator account. A screen makes a request holding the kinds and the scope;
 * availableCommandActions decides which actions fit them, and commandText writes the line for one
 * of those. The machine identity is a separate part: it loads this machine's recorded id and host
 * name and compares them with those of an imported item, to tell whether the item came from
 * elsewhere.
 */
#include "AuthenticatorUI/vault/KestrowCommandGenerator.h"

#include "core/ItemReferenceKind.h"
#include "core/ShellWords.h"
#include "platform/Files.h"

#include <QSysInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace kestrow {

namespace {

// Limit of 65536 bytes handed to the read of machine.json.
constexpr qsizetype kMaxMachineFileBytes = 64 * 1024;

// Trimmed of white space and newlines, a trailing ".local" removed; empty is absent.
std::optional<QString> cleanedHostName(const QString& name)
{
    QString text = name.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (text.endsWith(QLatin1String(".local")))
        text.chop(6);
    // Six is the length of ".local": " studio.local " is trimmed first and then becomes "studio".
    return text;
}

// The tool's kind for a command's type; the workspace commands have none.
std::optional<ItemReferenceKind> toolKindOf(KestrowCommandItemType type)
{
    switch (type) {
    case KestrowCommandItemType::otp:
        return ItemReferenceKind::otp;
    case KestrowCommandItemType::password:
        return ItemReferenceKind::password;
    case KestrowCommandItemType::apiKey:
        return ItemReferenceKind::apiKey;
    case KestrowCommandItemType::certificate:
        return ItemReferenceKind::certificate;
    case KestrowCommandItemType::note:
        return ItemReferenceKind::note;
    case KestrowCommandItemType::sshKey:
        return ItemReferenceKind::ssh;
    case KestrowCommandItemType::workspace:
        break;
    }
    return std::nullopt;
}

} // namespace

QString commandItemTypeTitle(KestrowCommandItemType type)
{
    // Indexed by the enum's value, so the order must match KestrowCommandItemType: apiKey is 2 and
    // gives "API Key". A new kind needs its title at the same position.
    static const char* const titles[] = {"OTP", "Password", "API Key", "Certificate", "Note", "SSH Key", "Workspace"};
    return QString::fromLatin1(titles[static_cast<int>(type)]);
}

QString commandActionTitle(KestrowCommandAction action)
{
    // Indexed like the kind titles, in the order of KestrowCommandAction: initWorkspace is 5 and
    // gives "Init".
    static const char* const titles[] = {"List", "Get", "Load", "Exec", "Sync", "Init", "Run"};
    return QString::fromLatin1(titles[static_cast<int>(action)]);
}

QList<KestrowCommandAction> availableCommandActions(KestrowCommandItemType type, const KestrowCommandScope& scope)
{
    using A = KestrowCommandAction;
    // A folder scope names no single item, so Get is offered for item scopes only. Workspace
    // commands are the reverse: they need a folder and give an empty list for an item.
    const bool item = scope.kind == KestrowCommandScope::Kind::item;
    switch (type) {
    case KestrowCommandItemType::otp:
    case KestrowCommandItemType::sshKey:
        return item ? QList<A>{A::list, A::get} : QList<A>{A::list};
    case KestrowCommandItemType::workspace:
        return item ? QList<A>{} : QList<A>{A::sync, A::initWorkspace, A::run};
    case KestrowCommandItemType::password:
    case KestrowCommandItemType::apiKey:
    case KestrowCommandItemType::certificate:
    case KestrowCommandItemType::note:
        break;
    }
    return item ? QList<A>{A::list, A::get, A::load, A::exec} : QList<A>{A::list, A::load, A::exec};
}

QString KestrowGeneratedCommand::listNoun(KestrowCommandItemType type)
{
    const std::optional<ItemReferenceKind> kind = toolKindOf(type);
    return kind ? ItemReferenceKinds::listNoun(*kind) : QStringLiteral("workspace");
}

QString KestrowGeneratedCommand::commandNoun(KestrowCommandItemType type)
{
    const std::optional<ItemReferenceKind> kind = toolKindOf(type);
    return kind ? ItemReferenceKinds::typeSegment(*kind) : QStringLiteral("workspace");
}

QString KestrowGeneratedCommand::commandText(KestrowCommandItemType type, KestrowCommandAction action,
                                             const KestrowCommandScope& scope, bool includeAllMachines)
{
    using A = KestrowCommandAction;
    // Also protects the workspace cases below: they are reached only with a folder scope, so
    // scope.name is a folder path there.
    if (!availableCommandActions(type, scope).contains(action))
        return {};
    const bool item = scope.kind == KestrowCommandScope::Kind::item;
    // An item's folder, or the folder the scope is.
    QStringList folder;
    // In a folder scope the name itself is the path. An item without a folder leaves the list
    // empty and adds no words to the command.
    if (!item)
        folder = {QStringLiteral("--folder"), shell::quote(scope.name)};
    else if (scope.folderPath)
        folder = {QStringLiteral("--folder"), shell::quote(*scope.folderPath)};
    const QStringList allMachines = includeAllMachines ? QStringList{QStringLiteral("--all-machines")} : QStringList{};
    const QStringList named = item ? QStringList{shell::quote(scope.name)} : QStringList{};
    const QString noun = commandNoun(type);
    QStringList words{QStringLiteral("kestrow")};
    switch (action) {
    case A::list:
        words << QStringLiteral("list") << listNoun(type) << folder << allMachines << QStringLiteral("--format")
              << QStringLiteral("table");
        break;
    case A::get:
        // The OTP form takes no --folder, even when the scope has one; it asks for a copy instead.
        if (type == KestrowCommandItemType::otp)
            words << QStringLiteral("get") << noun << named << QStringLiteral("--copy");
        else
            words << QStringLiteral("get") << noun << named << folder;
        break;
    case A::load:
        words << QStringLiteral("load") << noun << named << folder << allMachines;
        break;
    case A::exec:
        // The words after "--" are the command to run, so the options must come before it. An item
        // "db" in folder "Work" ends in 'db' --folder 'Work' -- <command>.
        words << QStringLiteral("exec") << noun << named << folder << allMachines << QStringLiteral("--")
              << QStringLiteral("<command>");
        break;
    case A::sync:
        // The workspace cases return a whole line at once, so includeAllMachines has no effect on
        // them.
        return QStringLiteral("kestrow workspace sync --folder ") + shell::quote(scope.name);
    case A::initWorkspace:
        return QStringLiteral("kestrow workspace init --yes --env-file .env --folder ") + shell::quote(scope.name);
    case A::run:
        return QStringLiteral("kestrow workspace run -- <command>");
    }
    return words.join(QLatin1Char(' '));
}

QList<KestrowGeneratedCommand> KestrowGeneratedCommand::commands(KestrowCommandItemType type,
                                                                 const KestrowCommandScope& scope,
                                                                 bool includeAllMachines)
{
    QList<KestrowGeneratedCommand> result;
    // The actions come from the same list that commandText checks, so none of these commands is
    // empty.
    for (KestrowCommandAction action : availableCommandActions(type, scope))
        result.append({action, commandActionTitle(action), commandText(type, action, scope, includeAllMachines)});
    return result;
}

KestrowCommandItemType commandItemType(VaultItemType type)
{
    switch (type) {
    case VaultItemType::password:
        return KestrowCommandItemType::password;
    case VaultItemType::apiKey:
        return KestrowCommandItemType::apiKey;
    case VaultItemType::certificate:
        return KestrowCommandItemType::certificate;
    case VaultItemType::secureNote:
        return KestrowCommandItemType::note;
    case VaultItemType::sshKey:
        return KestrowCommandItemType::sshKey;
    }
    // Reached only by a value outside the enumerators, since each named kind returns above.
    return KestrowCommandItemType::password;
}

KestrowCommandGeneratorRequest KestrowCommandGeneratorRequest::forAccount(const QString& issuer, const QString& label)
{
    // Blankness is tested on the trimmed issuer, but the name is passed on untrimmed.
    const QString name = issuer.trimmed().isEmpty() ? label : issuer;
    // The values follow the struct's member order: the braced OTP is the list of offered kinds,
    // the next one the selected kind.
    return {QUuid::createUuid(),         QStringLiteral("Generate Command"), {KestrowCommandItemType::otp},
            KestrowCommandItemType::otp, KestrowCommandScope::item(name),    false};
}

KestrowCommandGeneratorRequest KestrowCommandGeneratorRequest::forItem(KestrowCommandItemType type, const QString& name,
                                                                       const std::optional<QString>& folderPath,
                                                                       bool fromAnotherMachine)
{
    // fromAnotherMachine becomes includeAllMachines, which adds --all-machines to the actions that
    // take it.
    return {QUuid::createUuid(),
            QStringLiteral("Generate Command"),
            {type},
            type,
            KestrowCommandScope::item(name, folderPath),
            fromAnotherMachine};
}

KestrowCommandGeneratorRequest KestrowCommandGeneratorRequest::forFolder(const QString& path,
                                                                         std::optional<VaultItemType> itemType)
{
    QList<KestrowCommandItemType> types;
    // Either branch leaves at least one kind, which types.front() below relies on. The first kind
    // is also the one preselected, so without a filter the sheet starts on passwords.
    if (itemType)
        types = {commandItemType(*itemType)};
    else
        types = {KestrowCommandItemType::password, KestrowCommandItemType::apiKey, KestrowCommandItemType::certificate,
                 KestrowCommandItemType::note, KestrowCommandItemType::sshKey};
    return {QUuid::createUuid(), QStringLiteral("Generate Command"), types,
            types.front(),       KestrowCommandScope::folder(path),  false};
}

KestrowCommandMachineIdentity KestrowCommandMachineIdentity::load(const Paths& paths)
{
    const QString systemHost = QSysInfo::machineHostName();
    std::optional<QByteArray> bytes;
    try {
        bytes = files::readFileIfExists(Paths::join(paths.kestrowDir(), QStringLiteral("machine.json")),
                                        kMaxMachineFileBytes);
    } catch (...) {
        // Whatever the read throws is treated like an absent file, so the caller still gets an
        // identity.
        bytes.reset();
    }
    const QJsonDocument document = bytes ? QJsonDocument::fromJson(*bytes) : QJsonDocument();
    const QJsonObject record = document.object();
    const QJsonValue machineId = record.value(QStringLiteral("machineId"));
    const QJsonValue hostname = record.value(QStringLiteral("hostname"));
    // A missing or null field is accepted, but one of another type rejects the whole record. With
    // machineId 7 and hostname "studio", the id is absent and the system's host name is used.
    const auto usable = [](const QJsonValue& v) { return v.isUndefined() || v.isNull() || v.isString(); };
    if (!document.isObject() || !usable(machineId) || !usable(hostname))
        return {std::nullopt, cleanedHostName(systemHost)};
    KestrowCommandMachineIdentity identity;
    if (machineId.isString())
        identity.machineId = machineId.toString();
    // The system's name stands in only when the field is missing or null; a blank recorded name
    // leaves hostName absent.
    identity.hostName = cleanedHostName(hostname.isString() ? hostname.toString() : systemHost);
    return identity;
}

std::optional<QString> KestrowCommandMachineIdentity::normalizedHostName(const std::optional<QString>& name)
{
    if (!name)
        return std::nullopt;
    std::optional<QString> cleaned = cleanedHostName(*name);
    if (!cleaned)
        return std::nullopt;
    // Lowercased so that names compare without regard to case: "Studio.local" and "studio" both
    // give "studio".
    return cleaned->toLower();
}

bool KestrowCommandMachineIdentity::isFromAnotherMachine(bool isScraped,
                                                         const std::optional<QString>& scrapeMachineName,
                                                         const std::optional<QString>& scrapeMachineId,
                                                         const KestrowCommandMachineIdentity& self)
{
    // Without a recorded machine id there is nothing to show that an item is foreign, so it counts
    // as local whatever its host name says.
    if (!isScraped || !scrapeMachineId)
        return false;
    const QString recorded = scrapeMachineId->trimmed();
    if (recorded.isEmpty())
        return false;
    // Equal ids settle the question. Differing ids do not: the host names decide next, so ids "A1"
    // and "B2" with hosts "Studio.local" and "studio" still count as one machine.
    if (self.machineId && !self.machineId->trimmed().isEmpty() && self.machineId->trimmed() == recorded)
        return false;
    const std::optional<QString> theirs = normalizedHostName(scrapeMachineName);
    const std::optional<QString> ours = normalizedHostName(self.hostName);
    // With the ids unmatched and a host name unknown on either side, the item is taken to be from
    // another machine.
    if (!theirs || !ours)
        return true;
    return *theirs != *ours;
}

} // namespace kestrow
