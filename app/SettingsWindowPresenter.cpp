#include "app/SettingsWindowPresenter.h"

#include "platform/Log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("app", QStringLiteral("SettingsWindow"));
    return logger;
}

} // namespace

SettingsWindowPresenter::SettingsWindowPresenter(QQmlEngine& engine, Parts parts, QObject* parent)
    : QObject(parent), m_engine(engine), m_parts(std::move(parts))
{
}

SettingsWindowPresenter::~SettingsWindowPresenter()
{
    closeWindow();
}

void SettingsWindowPresenter::present()
{
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->requestActivate();
        return;
    }
    m_model = std::make_unique<SettingsViewModel>(m_parts.settings, m_parts.services ? m_parts.services() : SettingsServices{});
    m_dataTab = m_parts.dataTab ? m_parts.dataTab() : nullptr;
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/SettingsWindow.qml")));
    QObject* object = component.createWithInitialProperties({
        {QStringLiteral("settings"), QVariant::fromValue(static_cast<QObject*>(m_model.get()))},
        {QStringLiteral("dataTab"), QVariant::fromValue(static_cast<QObject*>(m_dataTab.get()))},
        {QStringLiteral("updater"), QVariant::fromValue(m_parts.updater)},
        {QStringLiteral("appLock"), QVariant::fromValue(m_parts.appLock)},
    });
    m_window = qobject_cast<QQuickWindow*>(object);
    if (!m_window) {
        log().warning(QStringLiteral("The settings window did not load: %1").arg(component.errorString()));
        delete object;
        m_model.reset();
        m_dataTab.reset();
        return;
    }
    // A closed window takes its view state with it; the next one starts afresh.
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            QTimer::singleShot(0, this, [this] {
                if (m_window && !m_window->isVisible())
                    closeWindow();
            });
    });
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void SettingsWindowPresenter::closeWindow()
{
    if (m_window) {
        QQuickWindow* window = m_window;
        m_window = nullptr;
        window->close();
        delete window;
    }
    m_dataTab.reset();
    m_model.reset();
}

} // namespace kestrow
