#pragma once

#include "platform/Error.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrow {

enum class AgentJITFolderScopeErrorCode {
    invalidValue,  // writing a folder scope whose path normalises to nothing
    dataCorrupted, // reading a "folder" scope whose "path" normalises to nothing
};

// Both cases carry the text "Folder path is empty.".
class AgentJITFolderScopeError final : public CodedError<AgentJITFolderScopeErrorCode> {
public:
    explicit AgentJITFolderScopeError(AgentJITFolderScopeErrorCode code);
};

// The part of the vault a just-in-time grant covers: one folder and everything below it, or the
// root, meaning the items that have no folder. Folder paths are compared, hashed and written in
// their normalised form, so "Work/" and " Work" name the same scope.
class AgentJITFolderScope final {
public:
    enum class Kind { folder, root };

    static AgentJITFolderScope folder(QString path);
    static AgentJITFolderScope root();

    Kind kind() const { return m_kind; }
    bool isRoot() const { return m_kind == Kind::root; }
    // The path as constructed (not normalised); empty for root.
    const QString& path() const { return m_path; }

    // root: none; folder: its normalised path, or none when nothing is left.
    std::optional<QString> normalizedPath() const;
    // "Root" for root; the normalised path of a folder, or the empty text when nothing is left.
    QString displayPath() const;

    // root holds exactly the items without a folder (absent, or normalising to nothing). A
    // folder holds items in it or below it ("Work" holds "Work/API", not "Workshop") and never an
    // item without a folder. Exact and case-sensitive.
    bool containsFolderPath(const std::optional<QString>& itemFolderPath) const;

    // The shared folder-path normaliser.
    static std::optional<QString> normalizePath(const QString& path);

    bool operator==(const AgentJITFolderScope& other) const;

    // {"kind":"root"} or {"kind":"folder","path":<normalised path>}. toJson throws
    // AgentJITFolderScopeError(invalidValue) for a folder whose path normalises to nothing.
    QJsonObject toJson() const;
    // Throws JsonDecodingError for a missing or unknown "kind" or a missing "path", and
    // AgentJITFolderScopeError(dataCorrupted) for a path that normalises to nothing. A "path"
    // beside "root" is ignored.
    static AgentJITFolderScope fromJson(const QJsonObject& object);

private:
    AgentJITFolderScope(Kind kind, QString path) : m_kind(kind), m_path(std::move(path)) {}

    Kind m_kind;
    QString m_path;
};

size_t qHash(const AgentJITFolderScope& scope, size_t seed = 0);

} // namespace kestrow
