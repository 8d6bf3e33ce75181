#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrow {

// The terminal the user asked for. Stored as its raw value under workspacePreferredTerminal
// ("auto" by default). "terminal" and "iTerm2", stored by an earlier version for two macOS
// applications, read as "auto" (storedDefault).
class WorkspaceTerminalPreference {
public:
    enum Value {
        automatic,       // "auto": $TERMINAL, then the desktop's default, then the first installed
        gnomeTerminal,   // "gnomeTerminal"
        konsole,         // "konsole"
        kitty,           // "kitty"
        alacritty,       // "alacritty"
        wezterm,         // "wezterm"
        ghostty,         // "ghostty"
        xterm,           // "xterm"
        tmux,            // "tmux": a new window of the tmux server this application runs under
        copyCommandOnly, // "copyCommandOnly"
    };

    constexpr WorkspaceTerminalPreference(Value value) : m_value(value) {}
    constexpr Value value() const { return m_value; }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    // "Auto", "GNOME Terminal", "Konsole", "kitty", "Alacritty", "WezTerm", "Ghostty", "xterm",
    // "tmux", "Copy command only".
    QString displayName() const;
    // The program started for it, looked up on PATH; none for auto and copyCommandOnly.
    std::optional<QString> executableName() const;

    // Exactly one of the raw values above; none otherwise.
    static std::optional<WorkspaceTerminalPreference> fromRawValue(QStringView raw);
    // The stored choice: the one named, but auto for anything unknown and for copyCommandOnly.
    static WorkspaceTerminalPreference storedDefault(QStringView raw);
    static QList<WorkspaceTerminalPreference> allCases();

    // The order auto tries, each terminal once: the one $TERMINAL names, then the one the
    // desktop's x-terminal-emulator is, then gnomeTerminal, konsole, kitty, alacritty, wezterm,
    // ghostty, xterm, and tmux when the application runs inside tmux ($TMUX).
    static QList<WorkspaceTerminalPreference> autoCandidates(const QProcessEnvironment& environment);
    // The terminal a program path is (a basename such as gnome-terminal, gnome-terminal.wrapper,
    // konsole, kitty, alacritty, wezterm, ghostty, xterm, uxterm, lxterm), after resolving links;
    // none for an emulator Kestrow does not know how to drive.
    static std::optional<WorkspaceTerminalPreference> fromProgram(const QString& program);

private:
    Value m_value;
};

} // namespace kestrow
