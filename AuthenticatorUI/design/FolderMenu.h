#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrow::design {

// One entry of a folder menu: the last path component, its normalised path from the root and
// its direct subfolders.
struct MoveToFolderMenuNode {
    QString name;
    QString fullPath;
    QList<MoveToFolderMenuNode> children;

    bool operator==(const MoveToFolderMenuNode&) const = default;
};

// The folder path of a menu in the vault's normal form (the vault repository's normaliser).
std::optional<QString> normalizeFolderPathForMenu(const std::optional<QString>& path);

// The tree a "Move to Folder" or "Copy to Folder" menu lists: every path normalised (those that
// give nothing dropped) and listed once, the excluded folder and everything below it left out,
// intermediate folders made for paths below them, each level in stable case-insensitive order.
QList<MoveToFolderMenuNode> makeMenuNodes(const QStringList& folderPaths,
                                          const std::optional<QString>& excludedFolderPath = std::nullopt);

// The folder menus as QML builds them.
class FolderMenus final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // [{name, fullPath, children}], in tree order; an empty excluded path excludes nothing.
    Q_INVOKABLE static QVariantList menuNodes(const QStringList& folderPaths, const QString& excludedFolderPath);
    static QVariantList toVariant(const QList<MoveToFolderMenuNode>& nodes);
};

// What the folder sheet hands back: the typed path (below the parent when one is given) in
// normal form, or none while it names no folder or only repeats the parent.
std::optional<QString> resolvedFolderPath(const QString& typed, const std::optional<QString>& parentPath);

// The folder sheet's rule for QML: `resolvedPath` follows `folderPath` and `parentPath`.
class CreateFolderSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(QString parentPath READ parentPath WRITE setParentPath NOTIFY parentPathChanged)
    Q_PROPERTY(bool hasParent READ hasParent WRITE setHasParent NOTIFY hasParentChanged)
    Q_PROPERTY(QString resolvedPath READ resolvedPathText NOTIFY resolvedPathChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY cardTitleChanged)
    Q_PROPERTY(QString breadcrumbAccessibleName READ breadcrumbAccessibleName NOTIFY breadcrumbAccessibleNameChanged)

public:
    explicit CreateFolderSheetModel(QObject* parent = nullptr);

    QString folderPath() const { return m_folderPath; }
    void setFolderPath(const QString& path);
    QString parentPath() const { return m_parentPath; }
    void setParentPath(const QString& path);
    bool hasParent() const { return m_hasParent; }
    void setHasParent(bool has);

    std::optional<QString> resolvedPath() const;
    QString resolvedPathText() const { return resolvedPath().value_or(QString()); }
    bool canSubmit() const { return resolvedPath().has_value(); }
    QString cardTitle() const;
    QString breadcrumbAccessibleName() const;

    // Calls onCreate (the `created` signal) with the resolved path, then asks to be dismissed;
    // does nothing while there is none.
    Q_INVOKABLE void submit();

signals:
    // One signal per property, sent only when its value changed.
    void folderPathChanged();
    void parentPathChanged();
    void hasParentChanged();
    void resolvedPathChanged();
    void canSubmitChanged();
    void cardTitleChanged();
    void breadcrumbAccessibleNameChanged();
    void created(const QString& path);
    void dismissRequested();

private:
    QString m_folderPath;
    QString m_parentPath;
    bool m_hasParent = false;
    PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow::design
