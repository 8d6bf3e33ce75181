#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrow {

// A project's `.kestrow/workspace.json` as every reader in Kestrow decodes it: the vault folder,
// the managed `.env` files, the variables bound in the file, the guard and the agent rules. It
// holds names, paths and references only, so it can be committed.
//
// Decoding is strict over the keys named here (a missing or null required key, or a value of the
// wrong JSON type, rejects the whole file: JsonDecodingError); other keys are ignored. A decoded
// file is usable only with schemaVersion 1 or 2 and a name and folder that are not blank.
struct WorkspaceConfigFile {
    struct EnvBinding {
        QString name;
        QString reference;
        bool operator==(const EnvBinding&) const = default;
    };

    std::int64_t schemaVersion = 1;
    QString name;
    QString kestrowFolder;
    QStringList managedEnvFiles; // as written; usableEnvFiles() filters them
    std::optional<QList<EnvBinding>> envBindings;
    std::optional<bool> guardAutoTabs; // the object absent or null: none
    std::optional<QStringList> agentRules;
    bool operator==(const WorkspaceConfigFile&) const = default;

    static inline const QString kRelativePath = QStringLiteral(".kestrow/workspace.json");

    // Throws JsonDecodingError.
    static WorkspaceConfigFile decode(const QByteArray& bytes);
    bool isUsable() const;
    // Auto-guarding is on unless the file turns it off.
    bool autoTabs() const { return guardAutoTabs.value_or(true); }
    QList<EnvBinding> bindings() const { return envBindings.value_or(QList<EnvBinding>()); }
    QStringList rules() const { return agentRules.value_or(QStringList()); }
    // The managed entries a reader uses: not empty, not absolute, no ".." anywhere.
    QStringList usableEnvFiles() const;
    static bool isUsableEnvFilePath(const QString& path);
};

// Writes the configuration the way every writer does: the existing object with only the keys the
// writer owns changed, every other key kept, pretty-printed with sorted keys and "/" unescaped.
namespace WorkspaceConfigWriter {

// The object of existing bytes; throws JsonDecodingError when they are not one JSON object.
QJsonObject parse(const QByteArray& bytes);
// `envBindings` with one binding set (an existing one of that name replaced in place, else
// appended) or removed. Each binding is written with exactly "name" and "reference". Returns
// whether a binding of that name was there.
bool setBinding(QJsonObject& config, const QString& name, const std::optional<QString>& reference);
QByteArray bytes(const QJsonObject& config);

} // namespace WorkspaceConfigWriter

} // namespace kestrow
