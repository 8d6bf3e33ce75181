#include "app/windows/SettingsWindowPresenter.h"

#include "AuthenticatorUI/design/WindowFrame.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/settings/SettingsWindowLoader.h"

#include <QTimer>

namespace kestrow {

SettingsWindowPresenter::SettingsWindowPresenter(QQmlEngine& engine, Parts parts, QObject* parent)
    : QObject(parent), m_engine(engine), m_parts(std::move(parts))
{
    // The backup sheets' typed passwords do not wait under the lock screen.
    if (auto* lock = qobject_cast<AppLockService*>(m_parts.appLock)) {
        connect(lock, &AppLockService::isLockedChanged, this, [this, lock] {
            if (!lock->isLocked() || !m_dataTab)
                return;
            m_dataTab->cancelExport();
            if (transfer::ExportViewModel* sheet = m_dataTab->exportSheet())
                sheet->cancel();
            if (m_dataTab->showImportSheet())
                m_dataTab->closeImportSheet();
        });
    }
}

SettingsWindowPresenter::~SettingsWindowPresenter()
{
    closeWindow();
    m_window.reset();
}

void SettingsWindowPresenter::present()
{
    if (m_window && m_window->isVisible()) {
        m_window->raise();
        m_window->requestActivate();
        return;
    }
    // Hidden without a close, it still holds its content, which shows the models about to go.
    if (m_window)
        settings::emptySettingsWindow(*m_window);
    m_model = std::make_unique<SettingsViewModel>(m_parts.settings, m_parts.services ? m_parts.services() : SettingsServices{});
    m_dataTab = m_parts.dataTab ? m_parts.dataTab() : nullptr;
    const settings::SettingsWindowParts parts{m_model.get(), m_dataTab.get(), m_parts.updater, m_parts.appLock,
                                              m_parts.remoteApproval, m_parts.remoteApprovalSection};
    if (m_window) {
        settings::refillSettingsWindow(*m_window, parts);
    } else if (!makeWindow(parts)) {
        m_model.reset();
        m_dataTab.reset();
        return;
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

bool SettingsWindowPresenter::makeWindow(const settings::SettingsWindowParts& parts)
{
    m_window.reset(settings::createSettingsWindow(m_engine, parts).release());
    if (!m_window)
        return false;
    // A closed window takes its view state and content with it; the next opening starts afresh.
    connect(m_window.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            QTimer::singleShot(0, this, [this] {
                if (m_window && !m_window->isVisible())
                    closeWindow();
            });
    });
    return true;
}

void SettingsWindowPresenter::closeWindow()
{
    if (!m_window || !m_model)
        return;
    if (m_window->isVisible())
        m_window->close();
    // The content goes before the models it shows.
    settings::emptySettingsWindow(*m_window);
    m_dataTab.reset();
    m_model.reset();
    // Now, and not in the next opening's first frame.
    design::releaseClosedContent(m_engine);
}

} // namespace kestrow
