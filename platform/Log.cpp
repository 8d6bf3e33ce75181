#include "platform/Log.h"

namespace kestrow {

namespace {
QByteArray categoryName(const char* component)
{
    return QByteArrayLiteral("app.kestrow.") + component;
}
} // namespace

// m_name is declared before m_category, so its buffer exists when the category keeps a pointer.
Logger::Logger(const char* component, QString tag)
    : m_name(categoryName(component)), m_category(m_name.constData()), m_tag(std::move(tag))
{}

QString Logger::format(const QString& message) const
{
    return QLatin1Char('[') + m_tag + QStringLiteral("] ") + message;
}

void Logger::debug(const QString& message) const
{
    qCDebug(m_category).noquote() << format(message);
}

void Logger::info(const QString& message) const
{
    qCInfo(m_category).noquote() << format(message);
}

void Logger::warning(const QString& message) const
{
    qCWarning(m_category).noquote() << format(message);
}

void Logger::error(const QString& message) const
{
    qCCritical(m_category).noquote() << format(message);
}

} // namespace kestrow
