#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>

namespace kestrow {

class CoreLogSubject;

// The in-app log of user-visible events from the lower layers. Each entry goes to the current
// subscribers of logSubject() and, as one line, to standard output.
//
// It takes a finished message and nothing else: no record, byte buffer or format arguments, so a
// caller cannot hand it an account or a secret by accident. Compose messages from names and ids.
class CoreLogger {
public:
    enum class LogType { info, error, success };

    struct LogEntry {
        QUuid id;
        QDateTime timestamp;
        QString message;
        LogType type = LogType::info;

        bool operator==(const LogEntry&) const = default;
    };

    using Clock = std::function<QDateTime()>;

    // The clock stamps each entry; the process-wide instance uses the system clock.
    explicit CoreLogger(Clock clock = {});
    virtual ~CoreLogger();
    CoreLogger(const CoreLogger&) = delete;
    CoreLogger& operator=(const CoreLogger&) = delete;

    // The one logger of the process, created on first use (thread-safe).
    static CoreLogger& shared();

    virtual void info(const QString& message);
    virtual void error(const QString& message);
    virtual void success(const QString& message);

    // Bytes are refused at compile time: QString would otherwise accept a QByteArray (a key, a
    // password) implicitly and print it.
    template <typename T>
    requires std::same_as<std::remove_cvref_t<T>, QByteArray>
    void info(T&&) = delete;
    template <typename T>
    requires std::same_as<std::remove_cvref_t<T>, QByteArray>
    void error(T&&) = delete;
    template <typename T>
    requires std::same_as<std::remove_cvref_t<T>, QByteArray>
    void success(T&&) = delete;

    // Publishes every new entry to the subscribers present at that moment; it keeps no history.
    // Connect to CoreLogSubject::entrySent with Qt::DirectConnection to receive entries on the
    // logging thread, as they are made; a subscriber that updates a screen uses a queued
    // connection to reach the main thread.
    const CoreLogSubject& logSubject() const { return *m_subject; }

    // The line written to standard output for an entry: the type's prefix, then the message.
    static QString prefix(LogType type);

protected:
    void log(const QString& message, LogType type);

private:
    Clock m_clock;
    std::unique_ptr<CoreLogSubject> m_subject;
};

// The publisher behind CoreLogger::logSubject().
class CoreLogSubject final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void entrySent(const kestrow::CoreLogger::LogEntry& entry) const;

private:
    friend class CoreLogger;
    void send(const CoreLogger::LogEntry& entry) const { emit entrySent(entry); }
};

} // namespace kestrow

Q_DECLARE_METATYPE(kestrow::CoreLogger::LogEntry)
