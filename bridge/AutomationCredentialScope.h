#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// The environment variables that hand an automation credential to the command-line tool and to
// SSH clients; the SSH agent consults the SSH one first.
namespace AutomationCredentialEnvironment {
inline const QString variableName = QStringLiteral("KESTROW_ACCESS_CREDENTIAL");
inline const QString sshVariableName = QStringLiteral("KESTROW_SSH_ACCESS_CREDENTIAL");
} // namespace AutomationCredentialEnvironment

// The folder limit of an automation credential, stored as one scope string: absent (every
// folder), one folder path, or "folders:v1:" + standard base64 of a JSON array of paths.
namespace AutomationCredentialScope {

// A parsed scope. Every path is normalised and non-empty; a `folders` value holds two or more
// paths in first-seen order without repeats.
class Normalized final {
public:
    enum class Kind { folder, folders, global };

    static Normalized folder(QString path);
    static Normalized folders(QStringList paths);
    static Normalized global();

    Kind kind() const { return m_kind; }
    bool isGlobal() const { return m_kind == Kind::global; }
    // The one path of `folder`, the list of `folders`, empty for global.
    const QStringList& paths() const { return m_paths; }

    // The scope string; none stands for a record without a scope, that is global. A `folders`
    // list is normalised again and written as one plain path when only one is left.
    std::optional<QString> scopeString() const;

    // global holds every item; a folder scope holds items in or below one of its paths and
    // never an item without a folder. Exact and case-sensitive.
    bool containsFolderPath(const std::optional<QString>& itemFolderPath) const;

    // The path, the paths joined with ", ", or "all".
    QString displayText() const;

    bool operator==(const Normalized&) const = default;

private:
    Normalized(Kind kind, QStringList paths) : m_kind(kind), m_paths(std::move(paths)) {}

    Kind m_kind;
    QStringList m_paths;
};

// Reads a scope string: absent is global; blank is invalid (none); a "folders:v1:" list that
// does not decode is read as one folder path of the whole text, prefix included.
std::optional<Normalized> normalize(const std::optional<QString>& scope);

// Each path normalised; empty ones and repeats dropped; first-seen order kept.
QStringList normalizeFolders(const QStringList& paths);

// None when no path is left, `folder` for one, `folders` for more.
std::optional<Normalized> scopeForFolders(const QStringList& paths);

// Trimmed; none when empty; else the normalised path (none when only separators are left).
std::optional<QString> normalizeFolder(const std::optional<QString>& path);

// The display text of a valid scope; an invalid scope text comes back unchanged.
QString describe(const std::optional<QString>& scope);

} // namespace AutomationCredentialScope
} // namespace kestrow
