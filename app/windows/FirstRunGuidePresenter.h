#pragma once

#include "AuthenticatorUI/guide/FirstRunGuideViewModel.h"
#include "app/composition/FirstRunSetupActions.h"

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace kestrow {

// When the main window shows the first-run guide: at a window's start while setup was never
// completed and the readiness report finds something to do, and on request for repair. Each
// presentation gets a fresh guide; leaving it drops it, finishing it stores completion.
class FirstRunGuidePresenter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* guide READ guide NOTIFY changed)

public:
    // Where completion of the guide is stored ("firstRunSetupCompleted").
    struct Completion {
        std::function<bool()> isCompleted;
        std::function<void()> markCompleted;
    };

    FirstRunGuidePresenter(FirstRunSetupActions actions, Completion completion, QString loginName,
                           QObject* parent = nullptr);
    ~FirstRunGuidePresenter() override;

    QObject* guide() const { return m_guide.get(); }
    FirstRunGuideViewModel* guideModel() const { return m_guide.get(); }

    // Unless the guide was completed, reads the readiness report off the GUI thread and shows
    // the guide at first launch when it is not healthy; a healthy report completes it.
    Q_INVOKABLE void presentIfNeeded();
    Q_INVOKABLE void presentRepair();

signals:
    void changed();
    void readinessChecked();

private:
    void present(FirstRunSetupMode mode);
    void dismiss();

    FirstRunSetupActions m_actions;
    Completion m_completion;
    QString m_loginName;
    std::unique_ptr<FirstRunGuideViewModel> m_guide;
    bool m_checking = false;
    QThreadPool m_pool;
};

} // namespace kestrow
