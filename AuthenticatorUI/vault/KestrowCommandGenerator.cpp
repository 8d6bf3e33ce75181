#include "AuthenticatorUI/vault/KestrowCommandGenerator.h"

#include "platform/Files.h"

#include <QSysInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace kestrow {

namespace {

constexpr qsizetype kMaxMachineFileBytes = 64 * 1024;

QString actionTitle(KestrowCommandAction action)
{
    switch (action) {
    case KestrowCommandAction::list: return QStringLiteral("List");
    case KestrowCommandAction::get: return QStringLiteral("Get");
    case KestrowCommandAction::load: return QStringLiteral("Load");
    case KestrowCommandAction::exec: return QStringLiteral("Exec");
    case KestrowCommandAction::sync: return QStringLiteral("Sync");
    case KestrowCommandAction::initWorkspace: return QStringLiteral("Init");
    case KestrowCommandAction::run: return QStringLiteral("Run");
    }
    return {};
}

QList<KestrowCommandAction> itemActions(KestrowCommandItemType type)
{
    using A = KestrowCommandAction;
    switch (type) {
    case KestrowCommandItemType::otp:
    case KestrowCommandItemType::sshKey:
        return {A::list, A::get};
    case KestrowCommandItemType::workspace:
        return {};
    default:
        return {A::list, A::get, A::load, A::exec};
    }
}

// Trimmed of white space and newlines, a trailing ".local" removed; empty is absent.
std::optional<QString> cleanedHostName(const QString& name)
{
    QString text = name.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (text.endsWith(QLatin1String(".local")))
        text.chop(6);
    return text;
}

} // namespace

QString KestrowGeneratedCommand::shellQuoted(const QString& text)
{
    QString inner = text;
    inner.replace(QLatin1Char('\''), QLatin1String("'\"'\"'"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString KestrowGeneratedCommand::listNoun(KestrowCommandItemType type)
{
    static const char* const nouns[] = {"otp", "passwords", "api-keys", "certs", "notes", "ssh", "workspace"};
    return QString::fromLatin1(nouns[static_cast<int>(type)]);
}

QString KestrowGeneratedCommand::commandNoun(KestrowCommandItemType type)
{
    static const char* const nouns[] = {"otp", "password", "api-key", "cert", "note", "ssh", "workspace"};
    return QString::fromLatin1(nouns[static_cast<int>(type)]);
}

QList<KestrowGeneratedCommand> KestrowGeneratedCommand::itemCommands(KestrowCommandItemType type, const QString& name,
                                                                     const std::optional<QString>& folderPath,
                                                                     bool includeAllMachines)
{
    QList<KestrowGeneratedCommand> commands;
    const QStringList folder = folderPath ? QStringList{QStringLiteral("--folder"), shellQuoted(*folderPath)} : QStringList{};
    const QStringList allMachines = includeAllMachines ? QStringList{QStringLiteral("--all-machines")} : QStringList{};
    const QString noun = commandNoun(type);
    for (KestrowCommandAction action : itemActions(type)) {
        QStringList words{QStringLiteral("kestrow")};
        switch (action) {
        case KestrowCommandAction::list:
            words << QStringLiteral("list") << listNoun(type) << folder << allMachines << QStringLiteral("--format")
                  << QStringLiteral("table");
            break;
        case KestrowCommandAction::get:
            if (type == KestrowCommandItemType::otp)
                words << QStringLiteral("get") << noun << shellQuoted(name) << QStringLiteral("--copy");
            else
                words << QStringLiteral("get") << noun << shellQuoted(name) << folder;
            break;
        case KestrowCommandAction::load:
            words << QStringLiteral("load") << noun << shellQuoted(name) << folder << allMachines;
            break;
        case KestrowCommandAction::exec:
            words << QStringLiteral("exec") << noun << shellQuoted(name) << folder << allMachines << QStringLiteral("--")
                  << QStringLiteral("<command>");
            break;
        default:
            continue;
        }
        commands.append({action, actionTitle(action), words.join(QLatin1Char(' '))});
    }
    return commands;
}

KestrowCommandMachineIdentity KestrowCommandMachineIdentity::load(const Paths& paths)
{
    const QString systemHost = QSysInfo::machineHostName();
    std::optional<QByteArray> bytes;
    try {
        bytes = files::readFileIfExists(Paths::join(paths.kestrowDir(), QStringLiteral("machine.json")), kMaxMachineFileBytes);
    } catch (...) {
        bytes.reset();
    }
    const QJsonDocument document = bytes ? QJsonDocument::fromJson(*bytes) : QJsonDocument();
    const QJsonObject record = document.object();
    const QJsonValue machineId = record.value(QStringLiteral("machineId"));
    const QJsonValue hostname = record.value(QStringLiteral("hostname"));
    const auto usable = [](const QJsonValue& v) { return v.isUndefined() || v.isNull() || v.isString(); };
    if (!document.isObject() || !usable(machineId) || !usable(hostname))
        return {std::nullopt, cleanedHostName(systemHost)};
    KestrowCommandMachineIdentity identity;
    if (machineId.isString())
        identity.machineId = machineId.toString();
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
    return cleaned->toLower();
}

bool KestrowCommandMachineIdentity::isFromAnotherMachine(bool isScraped, const std::optional<QString>& scrapeMachineName,
                                                         const std::optional<QString>& scrapeMachineId,
                                                         const KestrowCommandMachineIdentity& self)
{
    if (!isScraped || !scrapeMachineId)
        return false;
    const QString recorded = scrapeMachineId->trimmed();
    if (recorded.isEmpty())
        return false;
    if (self.machineId && !self.machineId->trimmed().isEmpty() && self.machineId->trimmed() == recorded)
        return false;
    const std::optional<QString> theirs = normalizedHostName(scrapeMachineName);
    const std::optional<QString> ours = normalizedHostName(self.hostName);
    if (!theirs || !ours)
        return true;
    return *theirs != *ours;
}

} // namespace kestrow
