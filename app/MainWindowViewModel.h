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

public:
    explicit MainWindowViewModel(QObject* parent = nullptr);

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

private:
    AppSection m_section = AppSection::authenticator;
    std::optional<QString> m_vaultCategory;
};

} // namespace kestrow
