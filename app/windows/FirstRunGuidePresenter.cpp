/*
 * Decides when the first-run guide appears and owns it while it is shown. The readiness report
 * runs on a pool thread and its result is queued back to the presenter's thread, where m_checking,
 * m_guide and the completion store are touched. Leaving and finishing both end in dismiss(), which
 * lets go of the guide without waiting for its work.
 */
#include "app/windows/FirstRunGuidePresenter.h"

#include <QMetaObject>

namespace kestrow {

FirstRunGuidePresenter::FirstRunGuidePresenter(FirstRunSetupActions actions, Completion completion, QString loginName,
                                               QObject* parent)
    : QObject(parent),
      m_actions(std::move(actions)),
      m_completion(std::move(completion)),
      m_loginName(std::move(loginName))
{
    m_pool.setMaxThreadCount(1);
}

FirstRunGuidePresenter::~FirstRunGuidePresenter()
{
    // The report is bounded; no answer arrives after the presenter is gone.
    m_pool.waitForDone();
}

void FirstRunGuidePresenter::presentIfNeeded()
{
    // m_checking stays set until the queued answer has run, so a second window's start does not
    // launch a second report.
    if (m_checking || m_guide || m_completion.isCompleted())
        return;
    m_checking = true;
    const auto report = m_actions.readinessReport;
    m_pool.start([this, report] {
        FirstRunDoctorReport result;
        try {
            result = report();
        } catch (const std::exception&) {
            // A report that throws counts as unhealthy, so the guide is shown rather than setup
            // being marked complete.
            result = {false, {}};
        }
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                m_checking = false;
                // presentRepair() may have opened a guide while the report ran; that one is kept.
                if (result.isHealthy)
                    m_completion.markCompleted();
                else if (!m_guide)
                    present(FirstRunSetupMode::firstLaunch);
                emit readinessChecked();
            },
            Qt::QueuedConnection);
    });
}

void FirstRunGuidePresenter::presentRepair()
{
    if (m_guide)
        return;
    present(FirstRunSetupMode::repair);
}

void FirstRunGuidePresenter::present(FirstRunSetupMode mode)
{
    // Both callers make sure no guide is open, because assigning over one would destroy it at
    // once, even with work pending.
    m_guide = std::make_unique<FirstRunGuideViewModel>(mode, m_actions.guide, m_loginName);
    connect(m_guide.get(), &FirstRunGuideViewModel::exitRequested, this, &FirstRunGuidePresenter::dismiss,
            Qt::QueuedConnection);
    connect(
        m_guide.get(), &FirstRunGuideViewModel::completed, this,
        [this] {
            m_completion.markCompleted();
            dismiss();
        },
        Qt::QueuedConnection);
    m_guide->refreshOnShow();
    emit changed();
}

void FirstRunGuidePresenter::dismiss()
{
    if (!m_guide)
        return;
    // The guide's own work may still be running (an action is never cancelled): it finishes off
    // screen and the guide is dropped then, so the GUI thread never waits for it.
    FirstRunGuideViewModel* leaving = m_guide.release();
    // Sent after the release, so listeners already read a null guide.
    emit changed();
    // The presenter becomes the owner, so a guide that never reaches idle is still deleted with
    // it.
    leaving->setParent(this);
    if (leaving->hasPendingWork())
        connect(leaving, &FirstRunGuideViewModel::idle, leaving, &QObject::deleteLater);
    else
        leaving->deleteLater();
}

} // namespace kestrow
