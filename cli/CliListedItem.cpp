/*
 * Turns the decoded payload of a list reply into one flat list of items and marks those recorded
 * on another machine. The mark rests on an identity, a machine id and a normalised host name,
 * loaded from the machine file with the system's host name as the fallback. Creating that file is
 * a separate step that leaves an existing one alone. Host names on both sides of the comparison go
 * through the same normalisation.
 */
#include "cli/CliListedItem.h"

#include "core/JsonDecoding.h"
#include "core/Text.h"
#include "workspace/WorkspaceEnvironmentResolver.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrow {

namespace {

// The machine file holds one identifier and a host name; anything larger is not the tool's.
constexpr qsizetype kMaxMachineFileSize = 64 * 1024;

std::optional<QString> normalizedFolder(const std::optional<QString>& path)
{
    return WorkspaceEnvironmentResolver::normalizeFolderPath(path);
}

// Name and detail come from the caller because the kinds keep them under different members; the
// id, folder, flag and scrape members read here must have the same names in each Summary type.
template <typename Summary>
CliListedItem itemOf(ItemReferenceKind kind, const Summary& summary, const QString& name, const QString& detail,
                     const CliMachineIdentity& machine)
{
    CliListedItem item;
    item.kind = kind;
    item.id = json::uuidText(summary.id);
    item.name = name;
    item.folderPath = normalizedFolder(summary.folderPath);
    item.detail = detail;
    item.isCliEnabled = summary.isCliEnabled;
    item.fromOtherMachine =
        machine.isOtherMachine(summary.isScraped, summary.scrapeMachineName, summary.scrapeMachineId);
    return item;
}

} // namespace

// A trailing .local is dropped before lower-casing: " Studio.local " becomes "studio", while
// ".local" alone leaves nothing and gives nullopt, as a missing name does.
std::optional<QString> CliMachineIdentity::normalizedHostName(const std::optional<QString>& name)
{
    if (!name)
        return std::nullopt;
    QString host = text::trimmed(*name);
    if (host.endsWith(QStringLiteral(".local")))
        host.chop(6);
    if (host.isEmpty())
        return std::nullopt;
    return host.toLower();
}

CliMachineIdentity CliMachineIdentity::load(const QString& machineFile, const QString& systemHostName)
{
    CliMachineIdentity identity;
    std::optional<QString> host = systemHostName;
    try {
        if (const auto bytes = files::readOwnedFile(machineFile, kMaxMachineFileSize, false)) {
            const QJsonObject object = json::parseObject(*bytes);
            const auto id = json::optionalString(object, QStringLiteral("machineId"));
            const auto recordedHost = json::optionalString(object, QStringLiteral("hostname"));
            identity.machineId = id;
            // The recorded host name wins over the system's, but a file with an id alone still
            // leaves the system's in use.
            if (recordedHost)
                host = recordedHost;
        }
    } catch (const Error&) {
        // A file that cannot be read or parsed is not fatal: the identity falls back to the
        // system's host name without an id.
        identity.machineId.reset();
        host = systemHostName;
    }
    identity.hostName = normalizedHostName(host);
    return identity;
}

bool CliMachineIdentity::writeIfMissing(const QString& machineFile, const QString& systemHostName,
                                        const QUuid& machineId)
{
    // exists() follows links, so a dangling symbolic link needs the second test to count as
    // present.
    if (QFileInfo::exists(machineFile) || QFileInfo(machineFile).isSymLink())
        return false;
    const QString directory = QFileInfo(machineFile).path();
    files::ensurePrivateDirectory(directory);
    QJsonObject object{{QStringLiteral("machineId"), json::uuidText(machineId)}};
    if (!text::isBlank(systemHostName))
        object.insert(QStringLiteral("hostname"), systemHostName);
    const QByteArray bytes = json::toCompactJson(object) + '\n';
    // Written whole under a private name, then linked into place: link() never replaces an
    // existing file, so a file another run made first is kept and readers never see a part.
    const QString temporary = machineFile + QStringLiteral(".%1.tmp").arg(::getpid());
    const QByteArray native = QFile::encodeName(temporary);
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, files::kPrivateFileMode);
    if (fd < 0)
        throw FileError(FileErrorCode::openFailed, temporary, errno);
    // A short write counts as failure, and the data is synced before the link, so the final name
    // is not given to contents still unflushed.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    // Kept before close() and unlink() can overwrite errno.
    const int writeError = errno;
    ::close(fd);
    const int linked = written ? ::link(native.constData(), QFile::encodeName(machineFile).constData()) : -1;
    const int linkError = errno;
    ::unlink(native.constData());
    if (!written)
        throw FileError(FileErrorCode::writeFailed, temporary, writeError);
    if (linked != 0) {
        // Another run put its file in place after the check at the top; that one stands.
        if (linkError == EEXIST)
            return false;
        throw FileError(FileErrorCode::writeFailed, machineFile, linkError);
    }
    // Syncs the new directory entry too; a failure here is ignored, as the file is already in
    // place.
    if (const int dir = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool CliMachineIdentity::isOtherMachine(bool isScraped, const std::optional<QString>& scrapeMachineName,
                                        const std::optional<QString>& scrapeMachineId) const
{
    if (!isScraped || !scrapeMachineId)
        return false;
    const QString recordedId = text::trimmed(*scrapeMachineId);
    if (recordedId.isEmpty())
        return false;
    // Equal ids settle it, even when the host has since been renamed; unequal ids do not, and the
    // host names decide next.
    if (machineId && !text::trimmed(*machineId).isEmpty() && text::trimmed(*machineId) == recordedId)
        return false;
    const auto recordedHost = normalizedHostName(scrapeMachineName);
    // With no matching id and a host name missing on either side, nothing ties the item to this
    // machine, so it counts as another's.
    if (!recordedHost || !hostName)
        return true;
    return *recordedHost != *hostName;
}

QList<CliListedItem> CliListedItem::fromPayload(const BridgeListPayload& payload, const CliMachineIdentity& machine)
{
    QList<CliListedItem> items;
    items.reserve(payload.accounts.size() + payload.passwords.size() + payload.apiKeys.size() +
                  payload.certificates.size() + payload.notes.size() + payload.sshKeys.size());
    for (const BridgeAccount& account : payload.accounts) {
        // Accounts bypass itemOf, so neither a folder nor the other-machine mark is set for them.
        CliListedItem item;
        item.kind = ItemReferenceKind::otp;
        item.id = json::uuidText(account.id);
        item.name = text::isBlank(account.issuer) ? account.label : account.issuer;
        item.detail = account.label;
        item.isCliEnabled = account.isCliEnabled;
        items.append(item);
    }
    for (const BridgePassword& password : payload.passwords)
        items.append(itemOf(ItemReferenceKind::password, password, password.name, password.username, machine));
    for (const BridgeAPIKey& key : payload.apiKeys)
        items.append(itemOf(ItemReferenceKind::apiKey, key, key.name, key.website.value_or(QString()), machine));
    for (const BridgeCertificate& certificate : payload.certificates)
        items.append(itemOf(ItemReferenceKind::certificate, certificate, certificate.name,
                            certificate.subject.value_or(QString()), machine));
    for (const BridgeNote& note : payload.notes)
        items.append(itemOf(ItemReferenceKind::note, note, note.title, QString(), machine));
    for (const BridgeSSHKey& key : payload.sshKeys)
        items.append(itemOf(ItemReferenceKind::ssh, key, key.name, key.fingerprint, machine));
    return items;
}

bool CliListedItem::isInFolderTree(const QString& folder) const
{
    // The added slash keeps the match to whole pieces: "work" takes in "work" and "work/db" but
    // not "workshop".
    return folderPath && (*folderPath == folder || folderPath->startsWith(folder + QLatin1Char('/')));
}

} // namespace kestrow
