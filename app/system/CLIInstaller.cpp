/*
 * Links the `kestrow` command to the tool in the installation and keeps a marked block in the
 * shell start-up files that loads its init and completion code. status() is the common ground:
 * install() reads it to choose between the privileged helper and the user's own link, and
 * installing and uninstalling read it again at the end to confirm the result. Links count as ours
 * only by the file they resolve to; other items found in their place are reported and left alone.
 * Profile edits are worked out on text first and written only after the files have passed their
 * checks.
 */
#include "app/system/CLIInstaller.h"

#include "app/system/InstallTree.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

// Codes that take a detail build it into the sentence; the rest ignore it. The final return covers
// a value outside the enum, since the switch has no default.
QString describe(CLIInstallerErrorCode code, const QString& detail)
{
    switch (code) {
    case CLIInstallerErrorCode::userInstallPathConflict:
        return QStringLiteral("Cannot update %1. Rename/remove it and retry.").arg(detail);
    case CLIInstallerErrorCode::shellIntegrationFailed:
        return QStringLiteral("CLI installed, but shell integration setup failed: ") + detail;
    case CLIInstallerErrorCode::cliNotBundled:
        return QStringLiteral("CLI binary not found in the Kestrow installation. Please reinstall Kestrow.");
    case CLIInstallerErrorCode::adminPrivilegesDenied:
        return QStringLiteral("Administrator privileges required: ") + detail;
    case CLIInstallerErrorCode::installationFailed:
        return QStringLiteral("Failed to install CLI. Please try again.");
    case CLIInstallerErrorCode::uninstallFailed:
        return QStringLiteral("Failed to uninstall CLI. Please try again.");
    case CLIInstallerErrorCode::notInstalled:
        return QStringLiteral("CLI is not installed.");
    case CLIInstallerErrorCode::notOurInstallation:
        return QStringLiteral(
                   "The existing CLI installation was not created by this app, so it was left as it is (%1).")
            .arg(detail);
    }
    return {};
}

// Gives no value on invalid UTF-8 instead of replacing the bad bytes, because text with
// replacement characters, if written back, would damage the user's file.
std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

bool isNewline(QChar c)
{
    // Line feed, vertical tab, form feed and carriage return (0x0A to 0x0D), then next line and
    // the Unicode line and paragraph separators.
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The text without the line breaks at its end; the user's own lines before them stay as they are.
QString trimTrailingNewlines(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && isNewline(text.at(end - 1))) {
        --end;
    }
    return text.left(end);
}

// The line break the user's file uses: a file written with carriage returns keeps them after
// its last line.
QString lineBreakOf(const QString& text)
{
    return text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

// Where a start-up file's bytes really live: a link (a dotfiles checkout) is written through,
// so the link stays a link. None when the link leads nowhere.
std::optional<QString> writablePathOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        return path;
    }
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? std::nullopt : std::optional<QString>(target);
}

} // namespace

bool CLIStatus::needsUpdate() const
{
    if (!isInstalled) {
        return false;
    }
    // An unknown value on either side counts as no difference, so a version that could not be read
    // does not ask for an update by itself.
    const bool targetsDiffer = installedTarget && bundledHelperPath && *installedTarget != *bundledHelperPath;
    const bool versionsDiffer = installedVersion && bundledVersion && *installedVersion != *bundledVersion;
    return targetsDiffer || versionsDiffer;
}

CLIInstallerError::CLIInstallerError(CLIInstallerErrorCode code, const QString& detail)
    : CodedError(code, describe(code, detail))
{}

// File name, shell word, and whether a missing file is created. Only .bash_profile is not: a login
// bash reads just the first it finds of .bash_profile, .bash_login and .profile, so a new one
// would hide the user's .profile.
const CLIInstaller::ProfileFile CLIInstaller::kProfileFiles[3] = {
    {".zshrc", "zsh", true},
    {".bashrc", "bash", true},
    {".bash_profile", "bash", false},
};

CLIInstaller::CLIInstaller(QString home, QString installRoot, CommandRunning& runner, QStringList systemLocations,
                           Privileged privileged)
    : m_home(std::move(home)),
      m_installRoot(std::move(installRoot)),
      m_runner(runner),
      m_systemLocations(std::move(systemLocations)),
      m_privileged(std::move(privileged))
{}

QString CLIInstaller::linkHelperPath(const QString& installRoot)
{
    return Paths::join(installRoot, QStringLiteral("libexec/kestrow-cli-link"));
}

QString CLIInstaller::bundledHelperPath() const
{
    return InstallTree::commandLineToolPath(m_installRoot);
}

QString CLIInstaller::userLinkPath(const QString& home)
{
    return Paths::join(home, QStringLiteral(".local/bin/kestrow"));
}

QString CLIInstaller::userInstallPath() const
{
    return userLinkPath(m_home);
}

// The user's location comes first, so status() reports it when both it and a system link are ours.
QStringList CLIInstaller::candidateInstallPaths() const
{
    return QStringList{userInstallPath()} + m_systemLocations;
}

bool CLIInstaller::isOwnLink(const QString& path) const
{
    if (!symlinkDestination(path))
        return false;
    // Compared as resolved paths: the text of a link says nothing about what it reaches.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString ours = QFileInfo(bundledHelperPath()).canonicalFilePath();
    // Without the empty check, a dangling link and a missing tool would both resolve to an empty
    // path and count as a match.
    return !resolved.isEmpty() && resolved == ours;
}

std::optional<QString> CLIInstaller::foreignItemAt(const QString& path) const
{
    struct stat st {};
    // lstat looks at the link itself, so a dangling link is still seen as occupying the path. A
    // failed lstat counts as nothing there.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    if (!S_ISLNK(st.st_mode))
        return QStringLiteral("is not a symlink");
    if (isOwnLink(path))
        return std::nullopt;
    return QStringLiteral("links to %1, not to this Kestrow installation")
        .arg(symlinkDestination(path).value_or(QString()));
}

std::optional<QString> CLIInstaller::conflictAt(const QString& path) const
{
    const std::optional<QString> what = foreignItemAt(path);
    // The wording completes the conflict message, as in "Cannot update /home/u/.local/bin/kestrow
    // because it is not a symlink. Rename/remove it and retry."
    return what ? std::optional<QString>(path + QStringLiteral(" because it ") + *what) : std::nullopt;
}

QString CLIInstaller::leftInPlaceReport(const QStringList& items)
{
    QString report;
    for (const QString& item : items)
        report += QStringLiteral("\n%1; Kestrow left it as it is.").arg(item);
    return report;
}

std::optional<QString> CLIInstaller::symlinkDestination(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return std::nullopt;
    }
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(native.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    // readlink adds no terminator and cuts a long target silently, so a result that fills all 4096
    // bytes is rejected as possibly cut; 4095 is the longest accepted.
    if (length <= 0 || length >= buffer.size()) {
        return std::nullopt;
    }
    buffer.truncate(length);
    return QFile::decodeName(buffer);
}

QString CLIInstaller::versionFromOutput(const QString& output)
{
    // The last space-separated word: "kestrow 1.4.2\n" gives "1.4.2". Empty output gives an empty
    // string, as split() then still returns one element.
    return output.trimmed().split(QLatin1Char(' ')).constLast();
}

std::optional<QString> CLIInstaller::readVersion(const QString& program) const
{
    if (!QFileInfo::exists(program)) {
        return std::nullopt;
    }
    const CommandResult result = m_runner.run(program, {QStringLiteral("--version")}, kVersionBound);
    if (!result.launched || result.timedOut) {
        return std::nullopt;
    }
    const std::optional<QString> text = decodeUtf8(result.output);
    return text ? std::optional<QString>(versionFromOutput(*text)) : std::nullopt;
}

CLIStatus CLIInstaller::status() const
{
    CLIStatus status;
    const QString helper = bundledHelperPath();
    status.isBundled = QFileInfo::exists(helper);
    if (status.isBundled) {
        status.bundledVersion = readVersion(helper);
        // Resolved, as the installed link's target is, so the two compare as places.
        const QString resolvedHelper = QFileInfo(helper).canonicalFilePath();
        status.bundledHelperPath = resolvedHelper.isEmpty() ? helper : resolvedHelper;
    }
    // This pass covers every location before the search below, which stops at the first link of
    // ours; in one loop, foreign items after that link would go unreported.
    for (const QString& candidate : candidateInstallPaths()) {
        if (const std::optional<QString> foreign = foreignItemAt(candidate))
            status.leftInPlace << candidate + QLatin1Char(' ') + *foreign;
    }
    for (const QString& candidate : candidateInstallPaths()) {
        if (!isOwnLink(candidate)) {
            continue;
        }
        status.isInstalled = true;
        status.installedPath = candidate;
        // What the link reaches, not its text: our tool reached through another link is current.
        status.installedTarget = QFileInfo(candidate).canonicalFilePath();
        // Our own tool only: a foreign program is never run to read its version.
        status.installedVersion = readVersion(helper);
        break;
    }
    return status;
}

void CLIInstaller::linkUserLocation() const
{
    const QString link = userInstallPath();
    const QByteArray native = QFile::encodeName(link);
    // Checked before anything is created, since the rename below would replace a user's own file
    // without asking.
    if (const std::optional<QString> foreign = conflictAt(link)) {
        throw CLIInstallerError(CLIInstallerErrorCode::userInstallPathConflict, *foreign);
    }
    if (!QDir().mkpath(QFileInfo(link).absolutePath())) {
        throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
    }
    // A new link beside the old one, renamed over it: the command never goes missing meanwhile.
    const QByteArray staging = native + ".kestrow-new-" + QByteArray::number(static_cast<qint64>(::getpid()));
    ::unlink(staging.constData());
    if (::symlink(QFile::encodeName(bundledHelperPath()).constData(), staging.constData()) != 0) {
        throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
    }
    // rename() replaces the old link itself, not the file it points to, and works in one step
    // because both names are in the same directory.
    if (::rename(staging.constData(), native.constData()) != 0) {
        ::unlink(staging.constData());
        throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
    }
}

bool CLIInstaller::requiresPrivilegedInstall(const CLIStatus& current) const
{
    // A link of ours that the administrator already made is kept; the user location is then
    // re-linked without a prompt.
    if (!canInstallSystem())
        return false;
    return !current.isInstalled || !current.installedPath || !m_systemLocations.contains(*current.installedPath);
}

CLIInstaller::Privileged CLIInstaller::privilegedOnThisMachine(const QString& installRoot,
                                                               const QStringList& searchPath)
{
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"), searchPath);
    const QString helper = linkHelperPath(installRoot);
    if (pkexec.isEmpty() || !QFileInfo(helper).isExecutable())
        return {};
    return {pkexec, helper};
}

void CLIInstaller::install() const
{
    if (!QFileInfo(bundledHelperPath()).isFile()) {
        throw CLIInstallerError(CLIInstallerErrorCode::cliNotBundled);
    }
    std::optional<CLIInstallerError> privilegedError;
    if (requiresPrivilegedInstall(status())) {
        try {
            runPrivileged(QStringLiteral("install"));
        } catch (const CLIInstallerError& error) {
            // A refusal is not final: the user's own link takes over, and the stored error is
            // thrown only if no link of ours is found at the end.
            privilegedError = error;
            linkUserLocation();
        }
    } else {
        linkUserLocation();
    }
    try {
        installShellIntegration();
    } catch (const std::exception& error) {
        throw CLIInstallerError(CLIInstallerErrorCode::shellIntegrationFailed, QString::fromUtf8(error.what()));
    }
    if (!status().isInstalled) {
        if (privilegedError)
            throw *privilegedError;
        throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
    }
}

void CLIInstaller::runPrivileged(const QString& word) const
{
    if (m_privileged.pkexec.isEmpty())
        throw CLIInstallerError(CLIInstallerErrorCode::adminPrivilegesDenied,
                                QStringLiteral("pkexec is not installed."));
    // One fixed helper and one fixed word: nothing the caller holds reaches the privileged side.
    const CommandResult result = m_runner.run(m_privileged.pkexec, {m_privileged.helper, word}, kPrivilegedBound);
    if (result.succeeded())
        return;
    QString cause;
    // The order matters: the exit code means something only once the program has started and
    // finished. pkexec itself uses 126 for a dismissed dialog and 127 when authorisation is not
    // obtained; other codes are taken as the helper's own, with its output as the cause.
    if (!result.launched)
        cause = QStringLiteral("pkexec could not be started.");
    else if (result.timedOut)
        cause = QStringLiteral("The request was not answered in time.");
    else if (result.exitCode == 126 || result.exitCode == 127)
        cause = QStringLiteral("The request was refused or dismissed.");
    else
        cause = QString::fromUtf8(result.output).trimmed();
    if (cause.isEmpty())
        cause = QStringLiteral("The link helper failed.");
    throw CLIInstallerError(CLIInstallerErrorCode::adminPrivilegesDenied, cause);
}

// Unlike install(), this has no fallback: a refusal leaves through runPrivileged(), and neither
// the user's link nor a profile is touched.
void CLIInstaller::installSystem() const
{
    if (!QFileInfo(bundledHelperPath()).isFile()) {
        throw CLIInstallerError(CLIInstallerErrorCode::cliNotBundled);
    }
    runPrivileged(QStringLiteral("install"));
    try {
        installShellIntegration();
    } catch (const std::exception& error) {
        throw CLIInstallerError(CLIInstallerErrorCode::shellIntegrationFailed, QString::fromUtf8(error.what()));
    }
    if (!status().isInstalled) {
        throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
    }
}

void CLIInstaller::uninstall() const
{
    QStringList foreign;
    bool removedLink = false;
    // System links go first, as their removal can be refused: the exception then leaves the user
    // link and the profiles as they were.
    for (const QString& system : m_systemLocations) {
        if (isOwnLink(system)) {
            runPrivileged(QStringLiteral("uninstall"));
            removedLink = true;
        } else if (const std::optional<QString> item = conflictAt(system)) {
            foreign << *item;
        }
    }
    const QString user = userInstallPath();
    if (isOwnLink(user)) {
        if (::unlink(QFile::encodeName(user).constData()) != 0)
            throw CLIInstallerError(CLIInstallerErrorCode::uninstallFailed);
        removedLink = true;
    } else if (const std::optional<QString> item = conflictAt(user)) {
        foreign << *item;
    }
    const bool hadShellIntegration = isShellIntegrationInstalled();
    // With no link removed and no block present there was nothing to uninstall; foreign items,
    // when found, explain why better than a plain "not installed".
    if (!removedLink && !hadShellIntegration) {
        if (!foreign.isEmpty())
            throw CLIInstallerError(CLIInstallerErrorCode::notOurInstallation, foreign.join(QStringLiteral("; ")));
        throw CLIInstallerError(CLIInstallerErrorCode::notInstalled);
    }
    try {
        removeShellIntegration();
    } catch (const std::exception& error) {
        throw CLIInstallerError(CLIInstallerErrorCode::shellIntegrationFailed, QString::fromUtf8(error.what()));
    }
    if (status().isInstalled || isShellIntegrationInstalled()) {
        throw CLIInstallerError(CLIInstallerErrorCode::uninstallFailed);
    }
    // Thrown last, after the checks above have passed: a caller that gets notOurInstallation here
    // must not take it to mean that nothing was removed.
    if (!foreign.isEmpty())
        throw CLIInstallerError(CLIInstallerErrorCode::notOurInstallation, foreign.join(QStringLiteral("; ")));
}

bool CLIInstaller::isForeignShellLine(const QString& line, const QString& shell)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
        return true;
    }
    // Foreign means not ours, so true keeps the line. Both the command with this shell's name and
    // "eval" must be present: `eval "$(kestrow init zsh)"` is dropped from a zsh file, while a
    // plain `kestrow init zsh` stays.
    const bool evaluates = trimmed.contains(QStringLiteral("eval"));
    if (trimmed.contains(QStringLiteral("kestrow init ") + shell) && evaluates) {
        return false;
    }
    if (trimmed.contains(QStringLiteral("kestrow completion ") + shell) && evaluates) {
        return false;
    }
    return true;
}

QString CLIInstaller::stripForeignShellLines(const QString& text, const QString& shell)
{
    // Each kept line keeps its own line break, so a user's line is never rewritten; a carriage
    // return and line feed pair is one break.
    QString kept;
    kept.reserve(text.size());
    const qsizetype size = text.size();
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = start;
        while (end < size && !isNewline(text.at(end))) {
            ++end;
        }
        // For "a\r\nb" the first line is [0, 1) and next becomes 3, so the pair stays together; a
        // last line without a break has next equal to end. The loop always advances, as an empty
        // line still consumes its break.
        qsizetype next = end;
        if (next < size) {
            const bool pair =
                text.at(next) == QLatin1Char('\r') && next + 1 < size && text.at(next + 1) == QLatin1Char('\n');
            next += pair ? 2 : 1;
        }
        // Our lines inside an existing block go too, but its markers stay, so managedBlockRange()
        // still finds the emptied block afterwards.
        if (isForeignShellLine(text.mid(start, end - start), shell)) {
            kept += text.mid(start, next - start);
        }
        start = next;
    }
    return kept;
}

QString CLIInstaller::managedBlock(const QString& shell)
{
    // The lines are joined with plain line feeds and without a final one, which
    // insertManagedBlock() adds. The test for the command keeps a shell quiet when the tool is
    // gone.
    return QStringList{
        QString::fromLatin1(kStartMarker),
        QStringLiteral("if command -v kestrow >/dev/null 2>&1; then"),
        QStringLiteral("    eval \"$(kestrow init %1)\"").arg(shell),
        QStringLiteral("    eval \"$(kestrow completion %1)\"").arg(shell),
        QStringLiteral("fi"),
        QString::fromLatin1(kEndMarker),
    }
        .join(QLatin1Char('\n'));
}

std::optional<std::pair<qsizetype, qsizetype>> CLIInstaller::managedBlockRange(const QString& text)
{
    // The block is the last end marker with the start marker closest before it: a stray marker
    // elsewhere (a half-deleted block, a pasted line) then never takes the user's lines between
    // it and our block along, and never makes the next install append a second block.
    const qsizetype endMarker = text.lastIndexOf(QLatin1String(kEndMarker));
    if (endMarker < 0) {
        return std::nullopt;
    }
    const qsizetype start = text.lastIndexOf(QLatin1String(kStartMarker), endMarker);
    if (start < 0) {
        return std::nullopt;
    }
    // The range is half-open and takes one line feed after the end marker: with the markers at 10
    // and 100 and an end marker of 20 characters, it is 10 to 121, or 10 to 120 at the end of the
    // text.
    qsizetype end = endMarker + static_cast<qsizetype>(qstrlen(kEndMarker));
    if (end < text.size() && text.at(end) == QLatin1Char('\n')) {
        ++end;
    }
    return std::make_pair(start, end);
}

QString CLIInstaller::insertManagedBlock(const QString& text, const QString& shell)
{
    QString rest = text;
    // The old block is cut out first and the new one always goes to the end, so a repeated install
    // gives the same text instead of one more block.
    if (const auto range = managedBlockRange(rest)) {
        rest.remove(range->first, range->second - range->first);
    }
    // Read before trimming: in "a\r\n" the only pair is the one about to be cut.
    const QString lineBreak = lineBreakOf(rest);
    rest = trimTrailingNewlines(rest);
    const QString block = managedBlock(shell) + QLatin1Char('\n');
    // One blank line separates the user's text from the block: "a\n\n\n" becomes "a\n\n" plus the
    // block. An empty profile gets the block alone.
    return rest.isEmpty() ? block : rest + lineBreak + QLatin1Char('\n') + block;
}

QString CLIInstaller::removeManagedBlock(const QString& text)
{
    QString rest = text;
    if (const auto range = managedBlockRange(rest)) {
        rest.remove(range->first, range->second - range->first);
    }
    const QString lineBreak = lineBreakOf(rest);
    rest = trimTrailingNewlines(rest);
    // Undoes the separator as well: the "a\n\n" left after the cut becomes "a\n". Text that holds
    // only line breaks becomes empty.
    return rest.isEmpty() ? QString() : rest + lineBreak;
}

namespace {

// One start-up file as the installer sees it before changing anything.
struct ProfileState {
    QString path; // where the bytes live (through a link)
    QString shell;
    bool exists = false;
    QString text;
    mode_t mode = files::kPrivateFileMode;
    bool isText = true;
};

// Reads the file (none when it is missing and not to be created); throws Error naming it when
// it is a link that leads nowhere.
std::optional<ProfileState> readProfile(const QString& home, const CLIInstaller::ProfileFile& file, bool creating)
{
    const QString path = Paths::join(home, QString::fromLatin1(file.name));
    const std::optional<QString> target = writablePathOf(path);
    if (!target)
        throw Error(QStringLiteral("%1 is a link that leads nowhere; it was left as it is.").arg(path));
    ProfileState state{*target, QString::fromLatin1(file.shell), false, {}, files::kPrivateFileMode};
    const std::optional<QByteArray> bytes = files::readFileIfExists(*target);
    // A missing file gives a state only for an install, and only when its entry allows creation;
    // otherwise the caller skips it.
    if (!bytes)
        return creating && file.createWhenMissing ? std::optional<ProfileState>(state) : std::nullopt;
    const std::optional<QString> text = decodeUtf8(*bytes);
    state.exists = true;
    if (!text) {
        // Returned rather than thrown, so the callers skip one binary or oddly encoded file and
        // carry on with the others.
        state.isText = false;
        return state;
    }
    state.text = *text;
    struct stat st {};
    // Masking drops the file type and keeps the permission bits, so 0100644 becomes 0644, the mode
    // later handed to the rewrite.
    if (::stat(QFile::encodeName(*target).constData(), &st) == 0)
        state.mode = st.st_mode & 07777;
    return state;
}

// A rename over the file would succeed in a writable directory: the file's own write
// permission is what says whether the user lets it change.
void requireWritable(const ProfileState& state)
{
    // No write bit at all is read-only even for a process that may write anyway (root).
    if (state.exists && ((state.mode & 0222) == 0 || ::access(QFile::encodeName(state.path).constData(), W_OK) != 0))
        throw Error(QStringLiteral("%1 is read-only; it was left as it is.").arg(state.path));
}

} // namespace

void CLIInstaller::installShellIntegration() const
{
    // Two passes: the first reads and checks the files, the second writes. A dangling link or a
    // read-only profile that needs a change throws in the first, before any profile has been
    // written.
    std::vector<std::pair<ProfileState, QString>> writes;
    for (const ProfileFile& file : kProfileFiles) {
        std::optional<ProfileState> state = readProfile(m_home, file, true);
        // A file that is not text is not ours to rewrite.
        if (!state || !state->isText)
            continue;
        // Loose init and completion lines are dropped before the block goes in, or the shell would
        // load the same code twice.
        const QString updated = insertManagedBlock(stripForeignShellLines(state->text, state->shell), state->shell);
        // An unchanged file skips the write check too, so a read-only profile that already holds
        // the current block does not fail the install.
        if (state->exists && updated == state->text)
            continue;
        requireWritable(*state);
        writes.emplace_back(std::move(*state), updated);
    }
    for (const auto& [state, updated] : writes)
        files::writeFileAtomically(state.path, updated.toUtf8(), state.mode);
}

void CLIInstaller::removeShellIntegration() const
{
    std::vector<std::pair<ProfileState, QString>> writes;
    for (const ProfileFile& file : kProfileFiles) {
        std::optional<ProfileState> state;
        // Only the reading is guarded; the write check below lies outside, so a read-only profile
        // with our block still stops the removal before any file is written.
        try {
            state = readProfile(m_home, file, false);
        } catch (const Error&) {
            continue; // a link to nothing holds nothing of ours
        }
        if (!state || !state->isText)
            continue;
        const QString updated = removeManagedBlock(stripForeignShellLines(state->text, state->shell));
        if (updated == state->text)
            continue;
        requireWritable(*state);
        writes.emplace_back(std::move(*state), updated);
    }
    for (const auto& [state, updated] : writes)
        files::writeFileAtomically(state.path, updated.toUtf8(), state.mode);
}

bool CLIInstaller::hasStrayStartMarker(const QString& text)
{
    const QLatin1String start(kStartMarker);
    const QLatin1String end(kEndMarker);
    for (qsizetype at = text.indexOf(start); at >= 0;) {
        const qsizetype after = at + start.size();
        const qsizetype nextStart = text.indexOf(start, after);
        const qsizetype nextEnd = text.indexOf(end, after);
        // A start marker is stray when no end marker follows it, or when another start marker
        // comes first: start, start, end is stray; start, end, start, end is not. A lone end
        // marker is not looked for.
        if (nextEnd < 0 || (nextStart >= 0 && nextStart < nextEnd))
            return true;
        at = nextStart;
    }
    return false;
}

std::optional<QString> CLIInstaller::profileTextForScan(const ProfileFile& file) const
{
    try {
        const std::optional<QByteArray> bytes =
            files::readFileIfExists(Paths::join(m_home, QString::fromLatin1(file.name)));
        // The markers are ASCII, so a file that is not valid UTF-8 is still scanned for them.
        return bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
    } catch (const std::exception&) {
        // An unreadable file holds no block and no marker as far as the scans go.
        return std::nullopt;
    }
}

QStringList CLIInstaller::filesWithStrayStartMarker() const
{
    QStringList stray;
    for (const ProfileFile& file : kProfileFiles) {
        const std::optional<QString> text = profileTextForScan(file);
        if (text && hasStrayStartMarker(*text))
            stray << Paths::join(m_home, QString::fromLatin1(file.name));
    }
    return stray;
}

bool CLIInstaller::isShellIntegrationInstalled() const
{
    // Installed means a block the installer itself recognises (and so can take out again).
    for (const ProfileFile& file : kProfileFiles) {
        // One profile with a whole block is enough; a lone start marker does not count.
        // uninstall() asks this before and after the removal.
        const std::optional<QString> text = profileTextForScan(file);
        if (text && managedBlockRange(*text))
            return true;
    }
    return false;
}

} // namespace kestrow
