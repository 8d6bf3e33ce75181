/*
 * Builds fresh models for each opening of the settings window, shows them in a window that is
 * reused, and places it beside an anchor window. Closing runs in a fixed order: the content is
 * emptied first, then the models it shows are destroyed. A present model marks an opening still to
 * be cleaned up, which lets closing be requested repeatedly. Locking the application closes the
 * data tab's sheets.
 */
#include "app/windows/SettingsWindowPresenter.h"

#include "AuthenticatorUI/design/WindowFrame.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/settings/SettingsWindowLoader.h"

#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace kestrow {

SettingsWindowPresenter::SettingsWindowPresenter(QQmlEngine& engine, Parts parts, QObject* parent)
    : QObject(parent), m_engine(engine), m_parts(std::move(parts))
{
    // The backup sheets' typed passwords do not wait under the lock screen.
    if (auto* lock = qobject_cast<AppLockService*>(m_parts.appLock)) {
        // The handler reads m_dataTab when the lock changes, so this one connection serves the
        // data tab of each later opening. Unlocking does nothing.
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
    // Members are destroyed in reverse order of declaration, which would take the models before
    // the window. Closing and resetting here puts the window's content and the window first.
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
    // The connections below end with this model, so each opening makes them again without doubling
    // settingsChanged.
    m_model = std::make_unique<SettingsViewModel>(m_parts.settings,
                                                  m_parts.services ? m_parts.services() : SettingsServices{});
    // The stored settings that services outside the window follow.
    for (auto changed : {&SettingsViewModel::showDeveloperControlCenterChanged,
                         &SettingsViewModel::autoLockIndexChanged, &SettingsViewModel::cliAccessEnabledChanged,
                         &SettingsViewModel::cliSessionIndexChanged, &SettingsViewModel::sshSessionIndexChanged})
        connect(m_model.get(), changed, this, &SettingsWindowPresenter::settingsChanged);
    m_dataTab = m_parts.dataTab ? m_parts.dataTab() : nullptr;
    const settings::SettingsWindowParts parts{m_model.get(),   m_dataTab.get(),        m_parts.updater,
                                              m_parts.appLock, m_parts.remoteApproval, m_parts.remoteApprovalSection};
    if (m_window) {
        // The kept window already has its visibility handler from makeWindow, so only its content
        // is replaced.
        settings::refillSettingsWindow(*m_window, parts);
    } else if (!makeWindow(parts)) {
        // Without a window the models are dropped again, so viewModel() and dataTab() return null
        // after a failed opening.
        m_model.reset();
        m_dataTab.reset();
        return;
    }
    placeBesideAnchor();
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
        // The signal arrives while the window is still hiding, so the cleanup waits for the event
        // loop and then checks again, as the window may have been reopened. After a direct
        // closeWindow the model is already gone and the late call returns at once.
        if (!visible)
            QTimer::singleShot(0, this, [this] {
                if (m_window && !m_window->isVisible())
                    closeWindow();
            });
    });
    return true;
}

QPoint SettingsWindowPresenter::placeBeside(const QRect& anchor, const QSize& size, const QRect& available)
{
    // QRect::right() is the last pixel inside, hence the + 1. An anchor at x 100, 800 wide, gives
    // 899 + 1 + 16 = 916. A 600 wide window ends at 1516 and fits an area 1920 wide from 0; in one
    // 1280 wide it does not, the left place would be -516, and x becomes 1280 - 600 = 680.
    const int right = anchor.right() + 1 + kBesideGap;
    const int left = anchor.left() - kBesideGap - size.width();
    int x = 0;
    if (right + size.width() <= available.right() + 1)
        x = right;
    else if (left >= available.left())
        x = left;
    else
        x = available.right() + 1 - size.width();
    // The lower bound is applied last, so a window larger than the area keeps its left and top
    // edges in view and overflows right and below.
    x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
    const int y = std::max(available.top(), std::min(anchor.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

void SettingsWindowPresenter::placeBesideAnchor()
{
    // With no visible anchor the window's position is left as it is.
    QWindow* anchor = m_parts.beside ? m_parts.beside() : nullptr;
    if (!anchor || !anchor->isVisible() || !m_window)
        return;
    const QScreen* screen = anchor->screen();
    // Without a screen the anchor's own frame serves as the area, so the window lands over the
    // anchor.
    const QRect available = screen ? screen->availableGeometry() : QRect(anchor->frameGeometry());
    // The frame margins are known once the window was shown; before, the client size stands in.
    const QMargins margins = m_window->frameMargins();
    const QSize frame = m_window->size().grownBy(margins);
    const QPoint at = placeBeside(anchor->frameGeometry(), frame, available);
    m_window->setFramePosition(at);
}

void SettingsWindowPresenter::closeWindow()
{
    // The model is null once an opening was cleaned up, which makes a second call harmless while
    // the hidden window remains.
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
