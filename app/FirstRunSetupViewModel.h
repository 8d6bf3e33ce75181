#pragma once

#include "app/FirstRunSetupActions.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariantList>

#include <functional>
#include <vector>

namespace kestrow {

// The first-run sheet of the main window: one row per step with its state and text, and the
// action that runs it. The blocking work runs on a thread of its own, one step at a time, and
// its result comes back to the main thread; the sheet shows "running" meanwhile.
class FirstRunSetupViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QVariantList steps READ steps NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)

public:
    // Where completion of the guide is stored ("firstRunSetupCompleted").
    struct Completion {
        std::function<bool()> isCompleted;
        std::function<void()> markCompleted;
    };

    FirstRunSetupViewModel(FirstRunSetupActions actions, Completion completion, QObject* parent = nullptr);
    ~FirstRunSetupViewModel() override;

    static QString title() { return QStringLiteral("Set Up Kestrow"); }
    QVariantList steps() const; // {key, title, state, stateTitle, message, actionTitle}
    QString summary() const { return m_summary; }
    bool busy() const { return m_busy; }
    bool shown() const { return m_shown; }

    // When a main window comes up: unless the guide was completed, the readiness report decides
    // whether the sheet opens; a healthy report completes it without showing anything.
    Q_INVOKABLE void presentIfNeeded();
    // Runs the step's action; ignored while another step runs.
    Q_INVOKABLE void run(const QString& key);
    // While a step runs, neither closes the sheet: the step's outcome is shown first.
    // Leaves the guide incomplete: the next window checks again.
    Q_INVOKABLE void close();
    // Stores completion and closes the sheet.
    Q_INVOKABLE void finish();

signals:
    void changed();
    // A step's work came back (also when it failed).
    void stepFinished(const QString& key);
    void readinessChecked();

private:
    struct Step {
        QString key;
        QString title;
        QString actionTitle;
        QString state;
        QString message;
    };
    struct Outcome {
        bool failed = false;
        QString message;
        bool isReady = false;
    };

    Step* find(const QString& key);
    void setStep(const QString& key, const QString& state, const QString& message);
    void refreshSSHAgentStatus();
    // Runs `work` on the worker and `done` with its outcome on the main thread.
    void inBackground(std::function<Outcome()> work, std::function<void(const Outcome&)> done);

    FirstRunSetupActions m_actions;
    Completion m_completion;
    std::vector<Step> m_steps;
    QString m_summary;
    bool m_busy = false;
    bool m_shown = false;
    QThreadPool m_pool;
};

} // namespace kestrow
