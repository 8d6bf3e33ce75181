/*
 * Runs the device-owner prompt in its own QML window. open() builds an engine, creates the dialog
 * around the view model and starts the check; the view model's outcome then hides the window and
 * is passed on through finished(). If the window cannot be made, the outcome is reported from the
 * event loop instead.
 */
#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationDialog.h"

#include "AuthenticatorUI/approvals/ApprovalsModule.h"
#include "platform/Log.h"

#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("ui.authentication", QStringLiteral("Authentication"));
    return logger;
}

} // namespace

DeviceOwnerAuthenticationDialog::DeviceOwnerAuthenticationDialog(
    QString reason, DeviceOwnerAuthenticationViewModel::CheckFactory makeCheck, QObject* parent)
    : QObject(parent),
      m_viewModel(new DeviceOwnerAuthenticationViewModel(std::move(reason), std::move(makeCheck), this))
{
    connect(m_viewModel, &DeviceOwnerAuthenticationViewModel::finished, this,
            [this](DeviceOwnerAuthenticationViewModel::Outcome outcome) {
                // The window is missing if it was never made or is already destroyed. It is hidden
                // before the signal goes out, so receivers run with the prompt gone.
                if (m_window)
                    m_window->hide();
                Q_EMIT finished(outcome);
            });
}

DeviceOwnerAuthenticationDialog::~DeviceOwnerAuthenticationDialog()
{
    // The window is deleted here, ahead of the engine, which as a child of this object goes later
    // in the QObject destructor. Deleting a null pointer does nothing.
    delete m_window;
}

bool DeviceOwnerAuthenticationDialog::open()
{
    m_engine = new QQmlEngine(this);
    prepareApprovalsEngine(*m_engine);
    QQmlComponent component(m_engine,
                            QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Approvals/DeviceOwnerAuthenticationDialog.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject*>(m_viewModel))}});
    m_window = qobject_cast<QQuickWindow*>(object);
    // Null both when creation failed and when the root object is not a window; in the second case
    // the object exists and has to be deleted.
    if (!m_window) {
        log().warning(QStringLiteral("The authentication dialog could not be made: %1").arg(component.errorString()));
        delete object;
        // Never before open() returns: the caller may still be setting up.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(DeviceOwnerAuthenticationViewModel::Outcome::unavailable); },
            Qt::QueuedConnection);
        return false;
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    // Started last, so that m_window is already set for the outcome handler to hide, however soon
    // the outcome comes.
    m_viewModel->start();
    return true;
}

void DeviceOwnerAuthenticationDialog::cancel()
{
    m_viewModel->cancel();
}

} // namespace kestrow
