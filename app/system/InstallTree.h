#pragma once

#include <QString>

#include <optional>

namespace kestrow {

// Where the parts of an installed Kestrow live. The install root (a build setting, /opt/kestrow
// by default) holds bin/Kestrow (this executable, in every role), libexec/kestrow (the
// command-line tool the bridge admits) and share/kestrow (resources and the service units).
class InstallTree final {
public:
    static QString configuredRoot(); // the build setting

    // The install root around an executable: its path with symbolic links resolved, when it ends
    // in bin/Kestrow. Anything else is not inside an install tree.
    static std::optional<QString> enclosingInstallRoot(const QString& executablePath);

    // The root this process runs from: the one around our executable, else the configured one.
    static QString applicationRoot(const QString& executablePath);

    static QString helperExecutablePath(const QString& root, const QString& toolName);
    static QString commandLineToolPath(const QString& root)
    {
        return helperExecutablePath(root, QStringLiteral("kestrow"));
    }
    // The executable the service manager starts for the headless roles: the same binary, whose
    // role its environment selects.
    static QString headlessHelperExecutablePath(const QString& root);
    static QString resourcesPath(const QString& root);
    static QString unitTemplatesPath(const QString& root);

    // The windowed application runs only from the install tree, so the bridge it starts admits
    // the command-line tool installed beside it. The path is compared as given (cleaned, no
    // symbolic links resolved).
    static bool isInstalledExecutable(const QString& executablePath, const QString& root);
};

} // namespace kestrow
