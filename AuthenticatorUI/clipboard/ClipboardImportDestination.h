#pragma once

#include "core/ClipboardImportRecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <optional>

namespace kestrow {

// A project workspace the import can store into: its vault folder, managed env files and
// environments, as the workspace model gives them. Its identity is the root's cleaned path.
struct ClipboardSecretImportWorkspaceContext {
    QUrl root;
    QString name;
    QString folderPath;
    QStringList envFiles;
    std::optional<QString> activeEnvironment;
    QStringList availableEnvironments;
    bool operator==(const ClipboardSecretImportWorkspaceContext&) const = default;
    QString id() const;
};

// Where the clipboard import stores: the vault folder, or a workspace with its folder, its
// environments and the env file patched afterwards. It knows nothing of the candidates; the
// view model asks it where the chosen items go and which tags they carry.
class ClipboardImportDestination final {
public:
    ClipboardImportDestination(QList<ClipboardSecretImportWorkspaceContext> contexts,
                               std::optional<QString> preferredFolderPath);

    const QList<ClipboardSecretImportWorkspaceContext>& contexts() const { return m_contexts; }
    const ClipboardSecretImportWorkspaceContext* selectedWorkspace() const;
    bool saveToWorkspace() const { return m_saveToWorkspace; }
    bool isWorkspaceSaveActive() const { return m_saveToWorkspace && selectedWorkspace(); }
    QString folderPath() const { return m_folderPath; }
    bool isCreatingNewFolder() const { return m_isCreatingNewFolder; }
    const QStringList& knownFolders() const { return m_knownFolders; }
    bool isDefaultEnvironment() const { return m_selectedEnvironmentTags.isEmpty(); }

    QStringList environmentTagsForSaving() const;
    std::optional<QString> selectedWorkspaceFolderPath() const;
    bool isWorkspaceFolderNew() const;
    // The folder the items are stored in: the workspace's chosen folder, or the vault folder.
    std::optional<QString> storeFolder() const;

    QStringList workspaceNames() const;
    int workspaceIndex() const;
    QString environmentLabel() const;
    QVariantList environmentOptions() const;
    QString folderMenuTitle() const;
    QVariantList folderMenu() const;
    QStringList envFiles() const;
    std::optional<QString> chosenEnvFile() const;
    int envFileIndex() const;
    QString workspaceRootPath() const;

    // False when nothing changed: already so, or no workspace to store into.
    bool setSaveToWorkspace(bool on);
    void setFolderPath(const QString& path) { m_folderPath = path; }
    void chooseNoFolder();
    void chooseNewFolder();
    void chooseFolder(const QString& path);
    void selectWorkspace(int index);
    void selectDefaultEnvironment() { m_selectedEnvironmentTags.clear(); }
    void toggleEnvironmentTag(const QString& name);
    void setEnvFileIndex(int index);
    void setKnownFolders(QStringList folders) { m_knownFolders = std::move(folders); }
    void clearKnownFolders() { m_knownFolders.clear(); }
    // Brings the chosen folder back to one the current destination offers.
    void reconcileFolderPath();

private:
    ClipboardImportFolderOptions vaultFolderOptions() const;
    ClipboardImportFolderOptions workspaceFolderOptions() const;
    ClipboardImportFolderOptions activeFolderOptions() const;
    std::optional<QString> defaultWorkspaceFolderPath() const;
    void appendFolderLevel(QVariantList& rows, const ClipboardImportFolderOptions& options,
                           const std::optional<QString>& parent, int depth) const;

    QList<ClipboardSecretImportWorkspaceContext> m_contexts;
    QString m_folderPath;
    bool m_isCreatingNewFolder = false;
    QStringList m_knownFolders;
    bool m_saveToWorkspace = false;
    std::optional<QString> m_selectedWorkspaceRootPath;
    QStringList m_selectedEnvironmentTags;
    std::optional<QString> m_selectedWorkspaceEnvFile;
};

} // namespace kestrow
