#pragma once

#include <QLoggingCategory>
#include <QString>

namespace kestrow {

// A component's log: category "app.kestrow.<component>", every message tagged "[Tag] ".
// Messages go to stderr through Qt's handler (journald keeps a service's stderr).
// Never pass a secret value here: log ids, names and fingerprints only.
class Logger final {
public:
    // `component` must be a string literal (Qt keeps the pointer); `tag` is the bracketed prefix.
    Logger(const char* component, QString tag);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void debug(const QString& message) const;
    void info(const QString& message) const;
    void warning(const QString& message) const;
    void error(const QString& message) const;

    const QLoggingCategory& category() const { return m_category; }
    const QString& tag() const { return m_tag; }
    // "[Tag] message", the exact line a handler receives.
    QString format(const QString& message) const;

private:
    QByteArray m_name;
    QLoggingCategory m_category;
    QString m_tag;
};

} // namespace kestrow
