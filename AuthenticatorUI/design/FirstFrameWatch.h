#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace kestrow::design {

// Tells when a window has put out its first frame, on the GUI thread and after that frame is
// swapped, whichever thread renders it. A window makes its heavy content then, so it opens at
// once at its final size and background and the content follows whole.
// Not final: QML makes its instances through a class derived from it.
class FirstFrameWatch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool swapped READ swapped NOTIFY swappedChanged)

public:
    using QObject::QObject;

    QQuickWindow* window() const { return m_window; }
    void setWindow(QQuickWindow* window);
    // Stays true once the first frame came, whatever the window does later.
    bool swapped() const { return m_swapped; }

signals:
    void windowChanged();
    void swappedChanged();

private:
    void markSwapped();

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_connection;
    bool m_swapped = false;
};

} // namespace kestrow::design
