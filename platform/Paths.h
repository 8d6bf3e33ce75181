#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kestrow {

// Where Kestrow keeps its files. A value, built once from the environment and handed to every
// component that touches the disk, so tests can point the whole system at a temporary home.
class Paths final {
public:
    // $HOME and the XDG base directories from the given environment, falling back to the
    // XDG defaults (~/.local/share, ~/.config) and to ~/.kestrow/run when no runtime dir is set.
    static Paths fromEnvironment(const QProcessEnvironment& environment);
    static Paths fromSystemEnvironment();
    // Everything under one home directory, XDG variables ignored: the test layout.
    static Paths forHome(const QString& home);

    const QString& home() const { return m_home; }
    // ~/.kestrow: sockets and status files shared with the command-line tool.
    QString kestrowDir() const;
    // $XDG_DATA_HOME/Kestrow: the keychain database, audit log, grants, snapshots.
    QString dataDir() const;
    // $XDG_CONFIG_HOME/Kestrow: the settings store.
    QString configDir() const;
    // $XDG_RUNTIME_DIR/kestrow: per-login transient files.
    QString runtimeDir() const;
    // $XDG_CONFIG_HOME itself, for files other programs read (systemd user units).
    const QString& configHome() const { return m_configHome; }
    const QString& dataHome() const { return m_dataHome; }

    // Joins a relative path onto one of the directories above.
    static QString join(const QString& directory, const QString& relative);

    bool operator==(const Paths&) const = default;

private:
    Paths(QString home, QString dataHome, QString configHome, QString runtimeBase);

    QString m_home;
    QString m_dataHome;
    QString m_configHome;
    QString m_runtimeBase;
};

} // namespace kestrow
