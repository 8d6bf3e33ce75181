#pragma once

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kestrow::design {

// What a browser row drags: an authenticator account or a vault item, identified by its UUID.
enum class DragItemKind { account, vault };

// The private MIME type and the text prefix of a kind. The payload text is the prefix followed
// by the upper-case canonical UUID, offered both as the private type's UTF-8 bytes and as
// text/plain.
QString dragMimeType(DragItemKind kind);
QString dragPrefix(DragItemKind kind);
QString dragPayloadText(DragItemKind kind, const QUuid& id);
std::unique_ptr<QMimeData> makeDragMimeData(DragItemKind kind, const QUuid& id);

// Reads a drop: the item's id only when the drag came from this process (`fromThisProcess`, a
// drop event's source() being set) and its private-type text is the kind's prefix followed by a
// UUID in standard form, nothing before or after; none otherwise, so the drop is refused.
std::optional<QUuid> acceptedDropId(DragItemKind kind, const QMimeData& data, bool fromThisProcess);
// The same rule on the text alone.
std::optional<QUuid> parseDragPayload(DragItemKind kind, const QString& text);

enum class DragEdgeAutoScrollDirection { up, down };

// When a list scrolls by itself under a drag: in the top or bottom band of `edgeThreshold`
// points, and never in a list shorter than `minimumContainerHeight`. Where the bands overlap the
// list scrolls up.
struct DragEdgeAutoScrollPolicy {
    double edgeThreshold = 72;
    double minimumContainerHeight = 140;

    std::optional<DragEdgeAutoScrollDirection> direction(double y, double containerHeight) const;
};

// Scrolls a Flickable (any object with contentY, contentHeight and height) by 18 points every
// 0.02 seconds while a direction is set, clamped to its ends.
class DragEdgeAutoScroller : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)
    Q_PROPERTY(bool scrolling READ scrolling NOTIFY scrollingChanged)

public:
    static constexpr int kTickIntervalMs = 20;
    static constexpr double kPointsPerTick = 18;

    explicit DragEdgeAutoScroller(QObject* parent = nullptr);

    QObject* flickable() const { return m_flickable; }
    void setFlickable(QObject* flickable);
    bool scrolling() const { return m_direction.has_value(); }
    std::optional<DragEdgeAutoScrollDirection> direction() const { return m_direction; }
    bool timerRunning() const { return m_timer.isActive(); }

    void setDirection(std::optional<DragEdgeAutoScrollDirection> direction);
    // For QML: the drag's y in the list and the list's height, through the browsers' policy.
    Q_INVOKABLE void updateForLocation(double y, double containerHeight);
    Q_INVOKABLE void stop() { setDirection(std::nullopt); }
    void tick();

signals:
    void flickableChanged();
    void scrollingChanged();

private:
    QPointer<QObject> m_flickable;
    std::optional<DragEdgeAutoScrollDirection> m_direction;
    QTimer m_timer;
};

// The drag payload rules for QML.
class DragPayloads final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // The MIME data a row's Drag offers: {mime type: text, "text/plain": text}.
    Q_INVOKABLE static QVariantMap mimeData(const QString& kind, const QString& id);
    // The id a DropArea's drop may act on, or "" to refuse it: `privateText` is the drop's text
    // of the kind's private type, `source` its drag source (null for a drag from another
    // process).
    Q_INVOKABLE static QString acceptedId(const QString& kind, const QString& privateText, QObject* source);
    Q_INVOKABLE static QString mimeType(const QString& kind);
};

} // namespace kestrow::design
