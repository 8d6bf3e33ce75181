#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow::design {

// Opens a collapsed folder once a drag has hovered over it for a while. One opening is pending
// at a time: asking again for the same folder keeps the running countdown, another folder
// replaces it, and cancel() drops it.
class FolderSpringLoader : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString pendingPath READ pendingPathText NOTIFY pendingPathChanged)

public:
    // The hover time the browsers wait before a folder opens.
    static constexpr double kBrowseDelaySeconds = 0.6;

    using QObject::QObject;

    void scheduleOpen(const QString& path, double delaySeconds, std::function<void()> action);
    // For QML: emits openRequested(path) when the delay runs out.
    Q_INVOKABLE void schedule(const QString& path, double delaySeconds);
    Q_INVOKABLE void cancel();

    std::optional<QString> pendingPath() const { return m_pendingPath; }
    QString pendingPathText() const { return m_pendingPath.value_or(QString()); }

signals:
    void openRequested(const QString& path);
    void pendingPathChanged();

private:
    std::optional<QString> m_pendingPath;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace kestrow::design
