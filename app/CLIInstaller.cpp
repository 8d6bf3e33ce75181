/*
 * Installs the command line tool for one user by linking ~/.local/bin/kestrow to the bundled
 * helper and keeping a marked block in the shell start-up files. An install checks the helper,
 * places the link, rewrites the start-up files and then confirms the result through the same
 * status lookup that callers use. Start-up text goes through a fixed chain: decode, drop our own
 * loose lines, replace the marked block, and write only if something changed. Repeating an install
 * therefore leaves a finished file alone.
 */
#include "app/CLIInstaller.h"

#include "app/InstallTree.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

QString describe(CLIInstallerErrorCode code, const QString& detail)
{
    switch (code) {
    case CLIInstallerErrorCode::userInstallPathConflict:
        return QStringLiteral("Cannot update %1 because it is not a symlink. Rename/remove it and retry.").arg(detail);
    case CLIInstallerErrorCode::shellIntegrationFailed:
        return QStringLiteral("CLI installed, but shell integration setup failed: ") + detail;
    case CLIInstallerErrorCode::cliNotBundled:
        return QStringLiteral("CLI binary not found in the Kestrow installation. Please reinstall Kestrow.");
    case CLIInstallerErrorCode::installationFailed:
        return QStringLiteral("Failed to install CLI. Please try again.");
    }
    return {};
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // Stateless decoding treats a character cut off at the end of the bytes as an error instead of
    // waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Only line breaks are trimmed. Spaces and tabs at either end stay, so the indentation of a first
// line is kept.
QString trimNewlines(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isNewline(text.at(start))) {
        ++start;
    }
    while (end > start && isNewline(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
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
    // Both sides must be known before they can differ. A version that could not be read therefore
    // never asks for an update by itself.
    const bool targetsDiffer = installedTarget && bundledHelperPath && *installedTarget != *bundledHelperPath;
    const bool versionsDiffer = installedVersion && bundledVersion && *installedVersion != *bundledVersion;
    return targetsDiffer || versionsDiffer;
}

CLIInstallerError::CLIInstallerError(CLIInstallerErrorCode code, const QString& detail)
    : CodedError(code, describe(code, detail))
{
}

// The flag says whether a missing file is created. Bash login shells read only the first they find
// of .bash_profile, .bash_login and .profile, so a new .bash_profile would hide a user's existing
// .profile.
const CLIInstaller::ProfileFile CLIInstaller::kProfileFiles[3] = {
    {".zshrc", "zsh", true},
    {".bashrc", "bash", true},
    {".bash_profile", "bash", false},
};

CLIInstaller::CLIInstaller(QString home, QString installRoot, CommandRunning& runner, QStringList systemLocations)
    : m_home(std::move(home)), m_installRoot(std::move(installRoot)), m_runner(runner),
      m_systemLocations(std::move(systemLocations))
{
}

QString CLIInstaller::bundledHelperPath() const
{
    return InstallTree::commandLineToolPath(m_installRoot);
}

QString CLIInstaller::userInstallPath() const
{
    return Paths::join(m_home, QStringLiteral(".local/bin/kestrow"));
}

QStringList CLIInstaller::candidateInstallPaths() const
{
    // The order matters: status() stops at the first link that is ours, so the user's own link
    // wins over the system locations.
    return QStringList{userInstallPath()} + m_systemLocations;
}

bool CLIInstaller::isOwnedTarget(const QString& target)
{
    // Goes by the end of the path, so a link into another install root, such as
    // /opt/old/libexec/kestrow, still counts as ours and can then show up as needing an update.
    return target.endsWith(QStringLiteral("/libexec/kestrow"));
}

std::optional<QString> CLIInstaller::symlinkDestination(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone is still found.
    if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return std::nullopt;
    }
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(native.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    // readlink cuts a long target short without an error. A result that fills the whole buffer may
    // be incomplete and is refused.
    if (length <= 0 || length >= buffer.size()) {
        return std::nullopt;
    }
    buffer.truncate(length);
    return QFile::decodeName(buffer);
}

QString CLIInstaller::versionFromOutput(const QString& output)
{
    // Takes the last word, so "kestrow 1.4.2" followed by a line feed gives "1.4.2". Splitting
    // empty output still yields one empty string, so constLast() has an element to return.
    return output.trimmed().split(QLatin1Char(' ')).constLast();
}

std::optional<QString> CLIInstaller::readVersion(const QString& program) const
{
    if (!QFileInfo::exists(program)) {
        return std::nullopt;
    }
    const CommandResult result = m_runner.run(program, {QStringLiteral("--version")}, kVersionBound);
    // A program that did not start or ran past the time limit has no known version, which is kept
    // apart from an empty one.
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
        status.bundledHelperPath = helper;
    }
    for (const QString& candidate : candidateInstallPaths()) {
        const std::optional<QString> target = symlinkDestination(candidate);
        // A link to some other program does not end the search, and later candidates are still
        // looked at.
        if (!target || !isOwnedTarget(*target)) {
            continue;
        }
        status.isInstalled = true;
        status.installedPath = candidate;
        status.installedTarget = target;
        // If the target no longer exists the version stays unset, yet the link still counts as
        // installed.
        status.installedVersion = readVersion(*target);
        break;
    }
    return status;
}

void CLIInstaller::linkUserLocation() const
{
    const QString link = userInstallPath();
    const QByteArray native = QFile::encodeName(link);
    struct stat st {};
    // A missing path passes, and so does any symlink, wherever it points. A regular file or a
    // directory is refused, because the rename below could otherwise replace a file the user put
    // there.
    if (::lstat(native.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        throw CLIInstallerError(CLIInstallerErrorCode::userInstallPathConflict, link);
    }
    if (!QDir().mkpath(QFileInfo(link).absolutePath())) {
        throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
    }
    // A new link beside the old one, renamed over it: the command never goes missing meanwhile.
    const QByteArray staging = native + ".kestrow-new-" + QByteArray::number(static_cast<qint64>(::getpid()));
    ::unlink(staging.constData());
    // symlink() fails when the name is taken, hence the removal just before of anything left under
    // this process number.
    if (::symlink(QFile::encodeName(bundledHelperPath()).constData(), staging.constData()) != 0) {
        throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
    }
    // Staging sits in the same directory, so this stays within one file system and swaps the name
    // in one step. It replaces the old link, not the file that link points to.
    if (::rename(staging.constData(), native.constData()) != 0) {
        ::unlink(staging.constData());
        throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
    }
}

void CLIInstaller::install() const
{
    // Checked before anything is changed, so a broken installation cannot leave a link that leads
    // nowhere.
    if (!QFileInfo(bundledHelperPath()).isFile()) {
        throw CLIInstallerError(CLIInstallerErrorCode::cliNotBundled);
    }
    linkUserLocation();
    try {
        installShellIntegration();
    } catch (const std::exception& error) {
        // The link is already in place here and is not taken back, which is why this failure has
        // its own code and a message saying the CLI was installed.
        throw CLIInstallerError(CLIInstallerErrorCode::shellIntegrationFailed, QString::fromUtf8(error.what()));
    }
    if (!status().isInstalled) {
        throw CLIInstallerError(CLIInstallerErrorCode::installationFailed);
    }
}

// Foreign means not written by us, and such lines are kept. A line is ours only if it has both
// "eval" and our command for this very shell: in .zshrc, eval "$(kestrow init zsh)" is dropped,
// while the same line for bash or a comment that lacks "eval" stays.
bool CLIInstaller::isForeignShellLine(const QString& line, const QString& shell)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
        return true;
    }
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
    QStringList kept;
    qsizetype start = 0;
    // Runs one step past the last character so that the final line is handled too. For text ending
    // in a line feed that line is empty and kept, which preserves the ending when the lines are
    // joined.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isNewline(text.at(i))) {
            const QString line = text.mid(start, i - start);
            if (isForeignShellLine(line, shell)) {
                kept << line;
            }
            start = i + 1;
        }
    }
    return kept.join(QLatin1Char('\n'));
}

// The test for the command keeps shells starting without errors after the tool is removed. The
// result has no final line feed, so the caller adds it.
QString CLIInstaller::managedBlock(const QString& shell)
{
    return QStringList{
        QString::fromLatin1(kStartMarker),
        QStringLiteral("if command -v kestrow >/dev/null 2>&1; then"),
        QStringLiteral("    eval \"$(kestrow init %1)\"").arg(shell),
        QStringLiteral("    eval \"$(kestrow completion %1)\"").arg(shell),
        QStringLiteral("fi"),
        QString::fromLatin1(kEndMarker),
    }.join(QLatin1Char('\n'));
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
    // The search starts at the end marker and goes backwards, so a start marker after it is
    // ignored.
    const qsizetype start = text.lastIndexOf(QLatin1String(kStartMarker), endMarker);
    if (start < 0) {
        return std::nullopt;
    }
    qsizetype end = endMarker + static_cast<qsizetype>(qstrlen(kEndMarker));
    // The line feed after the block belongs to the range, as insertManagedBlock() writes it
    // together with the block. The returned end is one past the last character to remove.
    if (end < text.size() && text.at(end) == QLatin1Char('\n')) {
        ++end;
    }
    return std::make_pair(start, end);
}

// The block always ends up last, after one empty line. "alias a=b" with a line feed becomes that
// line, an empty line and the block. On a second run the block is cut out and the breaks trimmed,
// which leads to the same text again.
QString CLIInstaller::insertManagedBlock(const QString& text, const QString& shell)
{
    QString rest = text;
    if (const auto range = managedBlockRange(rest)) {
        rest.remove(range->first, range->second - range->first);
    }
    rest = trimNewlines(rest);
    const QString block = managedBlock(shell) + QLatin1Char('\n');
    return rest.isEmpty() ? block : rest + QStringLiteral("\n\n") + block;
}

void CLIInstaller::installShellIntegration() const
{
    for (const ProfileFile& file : kProfileFiles) {
        const QString path = Paths::join(m_home, QString::fromLatin1(file.name));
        const std::optional<QString> target = writablePathOf(path);
        if (!target) {
            continue;
        }
        const std::optional<QByteArray> bytes = files::readFileIfExists(*target);
        if (!bytes && !file.createWhenMissing) {
            continue;
        }
        // A file that is not text is not ours to rewrite: it is left as it is.
        const std::optional<QString> old = bytes ? decodeUtf8(*bytes) : std::optional<QString>(QString());
        if (!old) {
            continue;
        }
        const QString shell = QString::fromLatin1(file.shell);
        // Stripping also empties an existing block of its two eval lines but leaves the markers,
        // so the block is still found and replaced as a whole.
        const QString updated = insertManagedBlock(stripForeignShellLines(*old, shell), shell);
        // An unchanged file is not written at all. A missing one always is, since it has no bytes
        // to compare.
        if (bytes && updated == *old) {
            continue;
        }
        mode_t mode = files::kPrivateFileMode;
        struct stat st {};
        if (bytes && ::stat(QFile::encodeName(*target).constData(), &st) == 0) {
            // An existing file keeps its permission bits, so 0644 stays 0644. The private mode is
            // meant for new files and is also used if stat fails.
            mode = st.st_mode & 07777;
        }
        files::writeFileAtomically(*target, updated.toUtf8(), mode);
    }
}

// One start-up file with both markers is enough. Neither their order nor the text between them is
// examined, so a block with outdated commands also counts.
bool CLIInstaller::isShellIntegrationInstalled() const
{
    for (const ProfileFile& file : kProfileFiles) {
        try {
            const std::optional<QByteArray> bytes =
                files::readFileIfExists(Paths::join(m_home, QString::fromLatin1(file.name)));
            if (bytes && bytes->contains(kStartMarker) && bytes->contains(kEndMarker)) {
                return true;
            }
        } catch (const std::exception&) {
            // An unreadable file holds no block as far as the check goes.
        }
    }
    return false;
}

} // namespace kestrow
