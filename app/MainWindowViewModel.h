#pragma once

#include "app/AppSection.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace kestrow {

// The main window's rules and texts: the sidebar's rows, the selected section and vault kind,
// the selection key that places the highlight, and the placeholder of sections whose screens
// come later. The QML view only lays these out.
class MainWindowViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(QVariantList vaultCategories READ vaultCategories CONSTANT)
    Q_PROPERTY(QString selectedSection READ selectedSection WRITE setSelectedSection NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedVaultCategory READ selectedVaultCategory WRITE setSelectedVaultCategory NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionKey READ selectionKey NOTIFY selectionChanged)
    Q_PROPERTY(QString detailTitle READ detailTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString detailPlaceholder READ detailPlaceholder NOTIFY selectionChanged)
    Q_PROPERTY(bool showsVaultCategories READ showsVaultCategories NOTIFY selectionChanged)
    Q_PROPERTY(bool showsStatusMenuButton READ showsStatusMenuButton NOTIFY statusMenuPlacementChanged)
    Q_PROPERTY(QString statusMenuTitle READ statusMenuTitle CONSTANT)
    Q_PROPERTY(QObject* updater READ updater CONSTANT)
    Q_PROPERTY(QObject* firstRunSetup READ firstRunSetup CONSTANT)
    Q_PROPERTY(QObject* appLock READ appLock CONSTANT)

public:
    explicit MainWindowViewModel(QObject* parent = nullptr);

    // The update view model the window's "Check for Updates…" command follows; none in tests
    // that do not need it.
    void setUpdater(QObject* updater) { m_updater = updater; }
    QObject* updater() const { return m_updater; }

    // The first-run sheet's model (FirstRunSetupViewModel); none: the window has no sheet. Set
    // before the window is loaded.
    void setFirstRunSetup(QObject* setup) { m_firstRunSetup = setup; }
    QObject* firstRunSetup() const { return m_firstRunSetup; }

    // The app lock (AppLockService) whose lock screen covers the window; none: the window never
    // locks (tests and the screen gallery). Set before the window is loaded.
    void setAppLock(QObject* lock) { m_appLock = lock; }
    QObject* appLock() const { return m_appLock; }

    // Where no tray shows the status menu, the window offers it; the menu is the same one.
    bool showsStatusMenuButton() const { return m_showsStatusMenuButton; }
    void setShowsStatusMenuButton(bool shows);
    static QString statusMenuTitle() { return QStringLiteral("Developer Control Center"); }
    Q_INVOKABLE void openStatusMenu() { emit statusMenuRequested(); }

    QVariantList sections() const;        // {key, title, symbol}
    QVariantList vaultCategories() const; // {key, title, kind}: All, then the five kinds

    QString selectedSection() const { return rawValue(m_section); }
    void setSelectedSection(const QString& raw);
    QString selectedVaultCategory() const { return m_vaultCategory.value_or(QString()); }
    void setSelectedVaultCategory(const QString& kind); // empty: all kinds

    QString selectionKey() const;
    QString detailTitle() const;
    QString detailPlaceholder() const;
    bool showsVaultCategories() const { return m_section == AppSection::vault; }

    // Another component asks for a section (the status menu's "Open Access Center").
    Q_INVOKABLE void applyPendingSection(const QString& raw);

signals:
    void selectionChanged();
    void statusMenuPlacementChanged();
    void statusMenuRequested();

private:
    AppSection m_section = AppSection::authenticator;
    std::optional<QString> m_vaultCategory;
    QObject* m_updater = nullptr;
    QObject* m_firstRunSetup = nullptr;
    QObject* m_appLock = nullptr;
    bool m_showsStatusMenuButton = false;
};

} // namespace kestrow
