#pragma once

#include "app/system/clilink/CliLink.h"
#include "workspace/CommandRunner.h"
#include "platform/Error.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>

namespace kestrow {

// What is installed of the command-line tool: the link on the user's search path and the copy
// in the install tree it should point at.
struct CLIStatus {
    bool isInstalled = false;
    std::optional<QString> installedPath;   // the link itself
    std::optional<QString> installedTarget; // the link's destination as read
    std::optional<QString> installedVersion;
    std::optional<QString> bundledVersion;
    std::optional<QString> bundledHelperPath;
    bool isBundled = false;
    // What stands at a candidate path that is not our link, each as "<path> <what it is>"
    // ("... is not a symlink", "... links to <target>, not to this Kestrow installation"), user
    // location first. The installer never removes these; the user is told of them.
    QStringList leftInPlace{};

    // Installed, and the link points elsewhere than this tree's tool or the versions differ;
    // an unknown value never counts as a difference.
    bool needsUpdate() const;
    bool operator==(const CLIStatus&) const = default;
};

enum class CLIInstallerErrorCode {
    userInstallPathConflict,
    shellIntegrationFailed,
    adminPrivilegesDenied,
    cliNotBundled,
    installationFailed,
    uninstallFailed,
    notInstalled,
    notOurInstallation,
};

class CLIInstallerError final : public CodedError<CLIInstallerErrorCode> {
public:
    // `detail`: what is in the way (its path and what it is), the cause of a shell integration
    // failure or of a refused privilege.
    explicit CLIInstallerError(CLIInstallerErrorCode code, const QString& detail = {});
};

// Puts the `kestrow` command on the user's search path as a link to this installation's tool
// (~/.local/bin/kestrow, or /usr/local/bin/kestrow through pkexec and the fixed link helper) and
// keeps the managed shell block in the user's start-up files. Only a link whose resolved target
// is this installation's tool is ours: anything else at either path is never replaced, removed
// or run, and the user is told what is there.
class CLIInstaller final {
public:
    static constexpr const char* kStartMarker = "# >>> Kestrow shell integration >>>";
    static constexpr const char* kEndMarker = "# <<< Kestrow shell integration <<<";
    // A tool that does not answer --version in this time has no known version.
    static constexpr std::chrono::milliseconds kVersionBound{3'000};

    struct ProfileFile {
        const char* name;
        const char* shell;
        // A missing file is created with the block. ~/.bash_profile is not: where it is absent,
        // a login bash reads ~/.profile (which sources ~/.bashrc), and creating it would hide
        // ~/.profile and the user's PATH set-up with it.
        bool createWhenMissing;
    };
    static const ProfileFile kProfileFiles[3];

    // The privileged path: `pkexec` runs the link helper with one fixed word ("install" or
    // "uninstall"); the helper knows the link and its target itself. Empty `pkexec`: not offered.
    struct Privileged {
        QString pkexec;
        QString helper;
    };

    CLIInstaller(QString home, QString installRoot, CommandRunning& runner,
                 QStringList systemLocations = {QString::fromLatin1(clilink::kSystemLinkPath)},
                 Privileged privileged = {});

    // The system location helper of this tree: libexec/kestrow-cli-link.
    static QString linkHelperPath(const QString& installRoot);
    // How long the administrator prompt may take before the attempt counts as refused.
    static constexpr std::chrono::milliseconds kPrivilegedBound{120'000};

    QString bundledHelperPath() const;
    QString userInstallPath() const;
    // The user's own link to the command, ~/.local/bin/kestrow under `home`.
    static QString userLinkPath(const QString& home);
    // The user location first, then the system ones.
    QStringList candidateInstallPaths() const;

    CLIStatus status() const;
    // Links the command and writes the shell block; throws CLIInstallerError. Where the system
    // location is offered and no link of ours is there yet, it goes through pkexec first; a
    // refused or failed prompt falls back to the user location, and its error is reported only
    // when no link of ours is found afterwards. Otherwise only the user location is linked
    // (replacing only our own link there).
    void install() const;
    // Whether `install` asks for administrator rights given what is installed now.
    bool requiresPrivilegedInstall(const CLIStatus& current) const;
    // The system location through the privileged helper, then the shell block. Throws
    // adminPrivilegesDenied when pkexec is missing, refused or the helper fails.
    void installSystem() const;
    bool canInstallSystem() const { return !m_privileged.pkexec.isEmpty(); }
    // The privileged path of this machine: pkexec found on `searchPath` (the process's PATH when
    // empty) and the link helper of `installRoot`; empty when either is missing.
    static Privileged privilegedOnThisMachine(const QString& installRoot, const QStringList& searchPath = {});
    // Removes our own links (the system one through the helper) and the shell block; a file or
    // a link that is not ours stays and is named in notOurInstallation. Throws CLIInstallerError.
    void uninstall() const;

    // Whether a start-up file holds a block as managedBlockRange finds it, the block an install
    // replaces and an uninstall takes out.
    bool isShellIntegrationInstalled() const;
    // Writes the block into each start-up file. Every file is checked first: one that cannot be
    // written as it stands (read-only, not text) fails the whole step before anything is written,
    // with a message naming it. Throws Error.
    void installShellIntegration() const;
    // Takes the block and the old integration lines out; a file without them is not touched.
    void removeShellIntegration() const;
    // The start-up files holding a start marker without an end marker after it: such a file is
    // never cut at the stray marker; the block goes after it and the user is told.
    QStringList filesWithStrayStartMarker() const;
    // Whether some start marker is followed by another start marker, or by nothing, before an
    // end marker: the one marker rule behind the report above.
    static bool hasStrayStartMarker(const QString& text);

    // Whether the link at `path` resolves to this installation's tool.
    bool isOwnLink(const QString& path) const;
    static std::optional<QString> symlinkDestination(const QString& path);
    // The last word of the tool's --version answer.
    static QString versionFromOutput(const QString& output);
    // One line per item of `CLIStatus::leftInPlace`, each after a line break; empty when there
    // are none.
    static QString leftInPlaceReport(const QStringList& items);

    static bool isForeignShellLine(const QString& line, const QString& shell);
    static QString stripForeignShellLines(const QString& text, const QString& shell);
    static QString managedBlock(const QString& shell);
    // [start, end) of the block (the last end marker and the start marker closest before it),
    // taking in one line feed after the end marker.
    static std::optional<std::pair<qsizetype, qsizetype>> managedBlockRange(const QString& text);
    static QString insertManagedBlock(const QString& text, const QString& shell);
    static QString removeManagedBlock(const QString& text);

private:
    // The start-up file's text for the two scans; none when it is missing or unreadable.
    std::optional<QString> profileTextForScan(const ProfileFile& file) const;
    std::optional<QString> readVersion(const QString& program) const;
    void linkUserLocation() const;
    void runPrivileged(const QString& word) const;
    // What is at `path` that is not ours, as the words after "<path> " or "because it " ("is not
    // a symlink", "links to ..."), or none when nothing or our own link is there.
    std::optional<QString> foreignItemAt(const QString& path) const;
    // "<path> because it <what>", as the conflict and refusal messages name it.
    std::optional<QString> conflictAt(const QString& path) const;

    QString m_home;
    QString m_installRoot;
    CommandRunning& m_runner;
    QStringList m_systemLocations;
    Privileged m_privileged;
};

} // namespace kestrow
