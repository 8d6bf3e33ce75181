/*
 * Carries a browser row's identity through a drag and scrolls a list while the drag is near its
 * edge. A kind and a UUID become a prefixed text under a private MIME type, and a drop is turned
 * back into an id only after its origin and its exact form are checked. DragPayloads gives QML the
 * same rules with kinds as strings. The scroller is separate: drag positions pass through the
 * policy to a direction, which starts or stops the timer whose ticks move the list.
 */
#include "AuthenticatorUI/design/DragPayload.h"

#include <QRegularExpression>

namespace kestrow::design {

namespace {

std::optional<DragItemKind> kindNamed(const QString& kind)
{
    if (kind == QLatin1String("account"))
        return DragItemKind::account;
    if (kind == QLatin1String("vault"))
        return DragItemKind::vault;
    return std::nullopt;
}

} // namespace

QString dragMimeType(DragItemKind kind)
{
    return kind == DragItemKind::account ? QStringLiteral("application/x-kestrow-account-item")
                                         : QStringLiteral("application/x-kestrow-vault-item");
}

QString dragPrefix(DragItemKind kind)
{
    return kind == DragItemKind::account ? QStringLiteral("kestrow-account-item:")
                                         : QStringLiteral("kestrow-vault-item:");
}

QString dragPayloadText(DragItemKind kind, const QUuid& id)
{
    // The result is, for example, "kestrow-vault-item:" followed by 36 characters in upper case.
    // parseDragPayload depends on the same prefix, so both sides change together.
    return dragPrefix(kind) + id.toString(QUuid::WithoutBraces).toUpper();
}

std::unique_ptr<QMimeData> makeDragMimeData(DragItemKind kind, const QUuid& id)
{
    auto data = std::make_unique<QMimeData>();
    const QString text = dragPayloadText(kind, id);
    data->setData(dragMimeType(kind), text.toUtf8());
    data->setText(text);
    return data;
}

std::optional<QUuid> parseDragPayload(DragItemKind kind, const QString& text)
{
    // QUuid::fromString also takes other spellings, such as one in braces, so the pattern admits
    // just the dashed form. \A and \z tie it to the whole text; a $ would let a trailing newline
    // through.
    static const QRegularExpression uuid(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    const QString prefix = dragPrefix(kind);
    if (!text.startsWith(prefix))
        return std::nullopt;
    const QString rest = text.mid(prefix.size());
    if (!uuid.match(rest).hasMatch())
        return std::nullopt;
    return QUuid::fromString(rest);
}

std::optional<QUuid> acceptedDropId(DragItemKind kind, const QMimeData& data, bool fromThisProcess)
{
    // Only a drag this process started can name one of its items: another program could offer
    // any text, and the private type's bytes are what the row put there.
    if (!fromThisProcess || !data.hasFormat(dragMimeType(kind)))
        return std::nullopt;
    const QByteArray bytes = data.data(dragMimeType(kind));
    const QString text = QString::fromUtf8(bytes);
    // Decoding replaces malformed UTF-8 with U+FFFD, so encoding the text again gives different
    // bytes and the drop is refused.
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return parseDragPayload(kind, text);
}

std::optional<DragEdgeAutoScrollDirection> DragEdgeAutoScrollPolicy::direction(double y, double containerHeight) const
{
    if (containerHeight < minimumContainerHeight)
        return std::nullopt;
    // Testing the top band first settles overlaps. At height 140 the bands are y up to 72 and y
    // from 68, so y = 70 scrolls up; at height 400 the lower band starts at 328.
    if (y <= edgeThreshold)
        return DragEdgeAutoScrollDirection::up;
    if (y >= containerHeight - edgeThreshold)
        return DragEdgeAutoScrollDirection::down;
    return std::nullopt;
}

DragEdgeAutoScroller::DragEdgeAutoScroller(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(kTickIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &DragEdgeAutoScroller::tick);
}

void DragEdgeAutoScroller::setFlickable(QObject* flickable)
{
    if (flickable == m_flickable)
        return;
    m_flickable = flickable;
    emit flickableChanged();
}

// The timer runs exactly while a direction is set. Going from up to down leaves it running, since
// a restart would delay the next tick, and still emits scrollingChanged although scrolling stays
// true.
void DragEdgeAutoScroller::setDirection(std::optional<DragEdgeAutoScrollDirection> direction)
{
    if (direction == m_direction)
        return;
    m_direction = direction;
    if (!m_direction)
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start();
    emit scrollingChanged();
}

void DragEdgeAutoScroller::updateForLocation(double y, double containerHeight)
{
    setDirection(DragEdgeAutoScrollPolicy{}.direction(y, containerHeight));
}

void DragEdgeAutoScroller::tick()
{
    // The QPointer turns null when the list is destroyed, so a tick after that does nothing.
    if (!m_direction || !m_flickable)
        return;
    const double contentHeight = m_flickable->property("contentHeight").toDouble();
    const double visibleHeight = m_flickable->property("height").toDouble();
    const double current = m_flickable->property("contentY").toDouble();
    const double largest = std::max(0.0, contentHeight - visibleHeight);
    const double step = *m_direction == DragEdgeAutoScrollDirection::up ? -kPointsPerTick : kPointsPerTick;
    // With content 1000, height 400 and contentY 590, a step down gives 608, cut to 600. Content
    // shorter than the view has 0 as its largest position. At an end the timer goes on, but
    // nothing is written.
    const double next = std::min(std::max(0.0, current + step), largest);
    if (next != current)
        m_flickable->setProperty("contentY", next);
}

QVariantMap DragPayloads::mimeData(const QString& kind, const QString& id)
{
    const std::optional<DragItemKind> itemKind = kindNamed(kind);
    const QUuid uuid = QUuid::fromString(id);
    // Text that is no UUID parses to the null UUID, so it yields an empty map and the row offers
    // no data.
    if (!itemKind || uuid.isNull())
        return {};
    const QString text = dragPayloadText(*itemKind, uuid);
    return {{dragMimeType(*itemKind), text}, {QStringLiteral("text/plain"), text}};
}

QString DragPayloads::acceptedId(const QString& kind, const QString& privateText, QObject* source)
{
    const std::optional<DragItemKind> itemKind = kindNamed(kind);
    if (!itemKind || !source)
        return {};
    const std::optional<QUuid> id = parseDragPayload(*itemKind, privateText);
    // toString writes lower case, so the id differs in case from the payload; compare it with that
    // in mind.
    return id ? id->toString(QUuid::WithoutBraces) : QString();
}

QString DragPayloads::mimeType(const QString& kind)
{
    const std::optional<DragItemKind> itemKind = kindNamed(kind);
    return itemKind ? dragMimeType(*itemKind) : QString();
}

} // namespace kestrow::design
