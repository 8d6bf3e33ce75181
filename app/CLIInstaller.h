#pragma once

#include "app/CommandRunner.h"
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

    // Installed, and the link points elsewhere than this tree's tool or the versions differ;
    // an unknown value never counts as a difference.
    bool needsUpdate() const;
    bool operator==(const CLIStatus&) const = default;
};

enum class CLIInstallerErrorCode { userInstallPathConflict, shellIntegrationFailed, cliNotBundled, installationFailed };

class CLIInstallerError final : public CodedError<CLIInstallerErrorCode> {
public:
    // `detail`: the path of a conflict, the cause of a shell integration failure.
    explicit CLIInstallerError(CLIInstallerErrorCode code, const QString& detail = {});
};

// Puts the `kestrow` command on the user's search path as a link into the install tree
// (~/.local/bin/kestrow; a link the administrator made in /usr/local/bin is recognised) and
// keeps the managed shell block in the user's start-up files. Raising privileges is the
// package manager's business, so the installer never writes outside the user's home.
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

    CLIInstaller(QString home, QString installRoot, CommandRunning& runner,
                 QStringList systemLocations = {QStringLiteral("/usr/local/bin/kestrow")});

    QString bundledHelperPath() const;
    QString userInstallPath() const;
    // The user location first, then the system ones.
    QStringList candidateInstallPaths() const;

    CLIStatus status() const;
    // Links the user location (replacing a link there, never a file) and writes the shell block;
    // throws CLIInstallerError.
    void install() const;

    bool isShellIntegrationInstalled() const;
    // Writes the block into each start-up file; throws FileError on the first failed write.
    void installShellIntegration() const;

    // A link into any Kestrow install tree's tool belongs to us.
    static bool isOwnedTarget(const QString& target);
    static std::optional<QString> symlinkDestination(const QString& path);
    // The last word of the tool's --version answer.
    static QString versionFromOutput(const QString& output);

    static bool isForeignShellLine(const QString& line, const QString& shell);
    static QString stripForeignShellLines(const QString& text, const QString& shell);
    static QString managedBlock(const QString& shell);
    // [start, end) of the block (the last end marker and the start marker closest before it),
    // taking in one line feed after the end marker.
    static std::optional<std::pair<qsizetype, qsizetype>> managedBlockRange(const QString& text);
    static QString insertManagedBlock(const QString& text, const QString& shell);

private:
    std::optional<QString> readVersion(const QString& program) const;
    void linkUserLocation() const;

    QString m_home;
    QString m_installRoot;
    CommandRunning& m_runner;
    QStringList m_systemLocations;
};

} // namespace kestrow
