/*
 * Turns the main window's selection, one section plus an optional vault kind, into the rows, keys
 * and texts the view binds to. The setters take raw strings, drop values that are unknown or
 * change nothing, then store the new value and emit selectionChanged, after which the getters
 * compute their results afresh from the two stored fields. The kind table feeds both the sidebar
 * rows and the check on incoming kinds, so the two cannot drift apart.
 */
#include "app/MainWindowViewModel.h"

#include <QVariantMap>

#include <array>
#include <utility>

namespace kestrow {

namespace {

// The five vault kinds in sidebar order, by their raw values.
const std::array<std::pair<const char*, const char*>, 5> kVaultKinds{{
    {"password", "Passwords"},
    {"apiKey", "API Keys"},
    {"certificate", "Certificates"},
    {"secureNote", "Secure Notes"},
    {"sshKey", "SSH Keys"},
}};

bool isVaultKind(const QString& kind)
{
    for (const auto& [raw, name] : kVaultKinds) {
        if (kind == QLatin1String(raw)) {
            return true;
        }
    }
    return false;
}

} // namespace

MainWindowViewModel::MainWindowViewModel(QObject* parent) : QObject(parent) {}

QVariantList MainWindowViewModel::sections() const
{
    QVariantList rows;
    for (AppSection section : kAllAppSections) {
        rows << QVariantMap{{QStringLiteral("key"), rawValue(section)},
                            {QStringLiteral("title"), title(section)},
                            {QStringLiteral("symbol"), systemImage(section)}};
    }
    return rows;
}

QVariantList MainWindowViewModel::vaultCategories() const
{
    QVariantList rows{QVariantMap{{QStringLiteral("key"), QStringLiteral("vault-all")},
                                  {QStringLiteral("title"), QStringLiteral("All Items")},
                                  {QStringLiteral("kind"), QString()}}};
    for (const auto& [raw, name] : kVaultKinds) {
        rows << QVariantMap{{QStringLiteral("key"), QStringLiteral("vault-") + QLatin1String(raw)},
                            {QStringLiteral("title"), QLatin1String(name)},
                            {QStringLiteral("kind"), QLatin1String(raw)}};
    }
    return rows;
}

void MainWindowViewModel::setSelectedSection(const QString& raw)
{
    const std::optional<AppSection> section = appSectionFromRawValue(raw);
    // An unknown raw value leaves the current selection in place and emits nothing.
    if (!section || *section == m_section) {
        return;
    }
    m_section = *section;
    emit selectionChanged();
}

void MainWindowViewModel::setSelectedVaultCategory(const QString& kind)
{
    // No value stands for all kinds, and an empty string maps to it. The text "all" is not in the
    // table, so it is ignored like other unknown kinds.
    std::optional<QString> category;
    if (!kind.isEmpty()) {
        if (!isVaultKind(kind)) {
            return;
        }
        category = kind;
    }
    // Two empty optionals compare equal, so choosing all kinds twice emits nothing.
    if (category == m_vaultCategory) {
        return;
    }
    m_vaultCategory = category;
    emit selectionChanged();
}

// Has to build the same strings as the "key" values in vaultCategories: no kind gives "vault-all",
// and apiKey gives "vault-apiKey". Outside the vault the stored kind is left out but kept, so it
// applies again on return.
QString MainWindowViewModel::selectionKey() const
{
    if (m_section == AppSection::vault) {
        return QStringLiteral("vault-") + m_vaultCategory.value_or(QStringLiteral("all"));
    }
    return rawValue(m_section);
}

QString MainWindowViewModel::detailTitle() const
{
    return title(m_section);
}

QString MainWindowViewModel::detailPlaceholder() const
{
    return placeholderText(m_section);
}

int MainWindowViewModel::selectedVaultKind() const
{
    for (std::size_t i = 0; i < kVaultKinds.size(); ++i) {
        if (m_vaultCategory == QLatin1String(kVaultKinds[i].first)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void MainWindowViewModel::setShowsStatusMenuButton(bool shows)
{
    if (shows != m_showsStatusMenuButton) {
        m_showsStatusMenuButton = shows;
        emit statusMenuPlacementChanged();
    }
}

void MainWindowViewModel::applyPendingSection(const QString& raw)
{
    setSelectedSection(raw);
}

} // namespace kestrow
