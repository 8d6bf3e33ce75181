#pragma once

#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationViewModel.h"

#include <QObject>
#include <QPointer>

class QQmlEngine;

#include <QQuickWindow>

namespace kestrow {

// The device-owner prompt as a window: shows the view model's dialog, raises it and reports the
// one outcome; the window closes when the outcome is known.
class DeviceOwnerAuthenticationDialog final : public QObject {
    Q_OBJECT

public:
    DeviceOwnerAuthenticationDialog(QString reason, DeviceOwnerAuthenticationViewModel::CheckFactory makeCheck,
                                    QObject* parent = nullptr);
    ~DeviceOwnerAuthenticationDialog() override;

    // Opens the window and starts the check; false when the window could not be made (then
    // finished() follows with `unavailable`).
    bool open();
    void cancel();

    DeviceOwnerAuthenticationViewModel* viewModel() const { return m_viewModel; }
    QQuickWindow* window() const { return m_window; }

Q_SIGNALS:
    void finished(kestrow::DeviceOwnerAuthenticationViewModel::Outcome outcome);

private:
    DeviceOwnerAuthenticationViewModel* m_viewModel;
    QQmlEngine* m_engine = nullptr;
    QPointer<QQuickWindow> m_window;
};

} // namespace kestrow
