#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QClipboard;
class QQmlEngine;


namespace kestrow {

// A workspace the imported secret may be bound to.
struct ClipboardSecretImportWorkspaceContext {
    QUrl root;
    QString name;
    QString folderPath;
    QStringList envFiles;
    std::optional<QString> activeEnvironment;
    QStringList availableEnvironments;
    bool operator==(const ClipboardSecretImportWorkspaceContext&) const = default;
};

// The import window's model: what it was primed with and its texts. The clipboard's text is a
// secret, so the window says how much there is and never shows it.
class ClipboardSecretImportPanelViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString summary READ summary CONSTANT)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(int workspaceCount READ workspaceCount CONSTANT)

public:
    ClipboardSecretImportPanelViewModel(QString sourceText, std::optional<QString> preferredFolderPath,
                                        QList<ClipboardSecretImportWorkspaceContext> workspaceContexts,
                                        QObject* parent = nullptr);

    static QString title() { return QStringLiteral("Store Clipboard in Kestrow"); }
    QString summary() const;
    static QString placeholder();
    int workspaceCount() const { return static_cast<int>(m_workspaceContexts.size()); }

    const QString& sourceText() const { return m_sourceText; }
    const std::optional<QString>& preferredFolderPath() const { return m_preferredFolderPath; }
    const QList<ClipboardSecretImportWorkspaceContext>& workspaceContexts() const { return m_workspaceContexts; }

    Q_INVOKABLE void cancel() { emit cancelled(); }
    // The user saved; `clearClipboard` is whether they asked to clear the clipboard.
    Q_INVOKABLE void save(bool clearClipboard) { emit saved(clearClipboard); }

signals:
    void cancelled();
    void saved(bool clearClipboard);

private:
    QString m_sourceText;
    std::optional<QString> m_preferredFolderPath;
    QList<ClipboardSecretImportWorkspaceContext> m_workspaceContexts;
};

// Clears the clipboard when asked and it still holds exactly the imported text; a clipboard
// that changed in the meantime is the user's newer copy and stays.
void clearClipboardIfUnchanged(bool clear, const QString& importedText, QClipboard& clipboard);

// Opens the import window, one at a time: a second request closes the first window and opens
// a fresh one primed with the clipboard as it is now.
class ClipboardSecretImportPresenter final : public QObject {
    Q_OBJECT

public:
    ClipboardSecretImportPresenter(QQmlEngine& engine, QObject* parent = nullptr);
    ~ClipboardSecretImportPresenter() override;

    void present(const QString& sourceText, std::optional<QString> preferredFolderPath,
                 QList<ClipboardSecretImportWorkspaceContext> workspaceContexts);
    void closePanel();

    QQuickWindow* panel() const { return m_panel; }
    ClipboardSecretImportPanelViewModel* viewModel() const { return m_model.get(); }

private:
    QQmlEngine& m_engine;
    QPointer<QQuickWindow> m_panel;
    std::unique_ptr<ClipboardSecretImportPanelViewModel> m_model;
};

} // namespace kestrow
