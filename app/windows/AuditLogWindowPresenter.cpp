/*
 * Builds a fresh view model and QML window for each request and tears both down together. The
 * window holds a plain pointer to the model, so the model is created before the window and
 * destroyed after it.
 */
#include "app/windows/AuditLogWindowPresenter.h"

#include "platform/Log.h"

#include <QQmlComponent>
#include <QQmlEngine>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("app", QStringLiteral("AuditLogWindow"));
    return logger;
}

} // namespace

AuditLogWindowPresenter::AuditLogWindowPresenter(QQmlEngine& engine, QStringList logPaths,
                                                 AuditLogViewModel::ChainVerifier verifier,
                                                 std::optional<AuditLogViewModel::Clearing> clearing, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_logPaths(std::move(logPaths)),
      m_verifier(std::move(verifier)),
      m_clearing(std::move(clearing))
{}

AuditLogWindowPresenter::~AuditLogWindowPresenter()
{
    closeWindow();
}

void AuditLogWindowPresenter::present(std::optional<AuditLogViewModel::Filter> filter)
{
    closeWindow();
    const bool wholeLog = !filter.has_value();
    m_model = std::make_unique<AuditLogViewModel>(m_logPaths, std::move(filter), m_verifier);
    // No filter means the whole log. The clearing is passed by dereference and stays in m_clearing
    // for later windows.
    if (wholeLog && m_clearing)
        m_model->setClearing(*m_clearing);
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/AuditLogWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(m_model.get()))}});
    m_window = qobject_cast<QQuickWindow*>(object);
    // Null both when creation failed and when the root object is not a window; deleting covers the
    // second case and does nothing for null.
    if (!m_window) {
        log().warning(QStringLiteral("The audit log window did not load: %1").arg(component.errorString()));
        delete object;
        m_model.reset();
        return;
    }
    m_model->reload();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void AuditLogWindowPresenter::closeWindow()
{
    if (m_window) {
        m_window->close();
        // Deleted at once rather than later, so no binding is left to read the model when it is
        // reset below.
        delete m_window.data();
    }
    m_model.reset();
}

} // namespace kestrow
