#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrow {

// The project workspace a call comes from. make() cleans its inputs; decoding keeps the texts
// exactly as sent.
struct WorkspaceRuntimeContext {
    QString name;
    QString rootLabel;
    std::optional<QString> kestrowFolder;

    // Each text trimmed of white space and line breaks. Name: "Workspace" when empty or holding a
    // control character, else its first 128 user-perceived characters. Root label: the name when
    // empty or holding a control character, else its first 128. Folder: absent when none, empty
    // or holding a control character, else its first 256.
    static WorkspaceRuntimeContext make(const QString& name, const QString& rootLabel,
                                        const std::optional<QString>& kestrowFolder);

    // "name", or "name (rootLabel)" when the two differ.
    QString displayName() const;

    bool operator==(const WorkspaceRuntimeContext&) const = default;

    QJsonObject toJson() const;
    static WorkspaceRuntimeContext fromJson(const QJsonObject& object);
};

} // namespace kestrow
