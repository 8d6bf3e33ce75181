/*
 * Gives a masked field its own element in the accessibility tree. The item holds the label, hint,
 * editable and focus values that QML writes, and the interface class reads them back live whenever
 * a client asks. The item's constructor registers the factory through which Qt makes that
 * interface. Each setter stores its value first, then emits the property signal, then raises the
 * accessibility event, so a client that reacts to the event reads the new value.
 */
#include "AuthenticatorUI/design/MaskedFieldAccessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickWindow>

namespace kestrow::design {

namespace {

class MaskedFieldInterface final : public QAccessibleObject {
public:
    explicit MaskedFieldInterface(MaskedFieldAccessible* item) : QAccessibleObject(item) {}

    QWindow* window() const override { return item()->window(); }

    // The nearest enclosing element that lists this one among its children: the masked field
    // above it is out of the tree, and items without an accessible element are skipped.
    QAccessibleInterface* parent() const override
    {
        QQuickWindow* window = item()->window();
        for (QQuickItem* up = item()->parentItem(); up; up = up->parentItem()) {
            // The content item is where the walk up the item tree ends, and the window's own
            // interface stands for it.
            if (window && up == window->contentItem())
                return QAccessible::queryAccessibleInterface(window);
            // An ancestor counts only if it also lists this element as its child, so that going up
            // and then down the tree leads back here.
            QAccessibleInterface* candidate = QAccessible::queryAccessibleInterface(up);
            if (candidate && candidate->indexOfChild(this) >= 0)
                return candidate;
        }
        // Reached when the walk ends without a match; an item outside any window has no parent
        // element.
        return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }

    // The four child queries agree on an empty element, so a client cannot step from here to
    // anything below.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return item()->label();
        case QAccessible::Description:
            // Other kinds, the value among them, fall through to an empty string, so the hidden
            // text is not given out.
            return item()->hint();
        default:
            return {};
        }
    }
    // A client names nothing here and types nothing through this element.
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        const QQuickItem* self = item();
        QQuickWindow* window = self->window();
        if (!window || !self->isVisible())
            return {};
        // Clients expect screen coordinates, so the item's origin goes through the scene to the
        // screen. Without a window there is no such mapping, hence the empty rectangle above.
        const QPointF topLeft = window->mapToGlobal(self->mapToScene(QPointF(0, 0)));
        return QRect(topLeft.toPoint(), QSize(qRound(self->width()), qRound(self->height())));
    }

    QAccessible::Role role() const override { return QAccessible::EditableText; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const MaskedFieldAccessible* self = item();
        state.passwordEdit = true;
        state.focusable = true;
        state.focused = self->fieldFocused();
        state.editable = self->editable();
        state.readOnly = !self->editable();
        // A visible item in a hidden window still counts as invisible.
        state.invisible = !self->isVisible() || !self->window() || !self->window()->isVisible();
        return state;
    }

private:
    MaskedFieldAccessible* item() const { return static_cast<MaskedFieldAccessible*>(object()); }
};

QAccessibleInterface* maskedFieldFactory(const QString& className, QObject* object)
{
    // Qt asks the factories with the object's class name and then with those of its base classes.
    // An instance of the class QML derives therefore still matches here, at the base class's turn.
    // Null leaves the object to other factories.
    if (className != QLatin1String(MaskedFieldAccessible::staticMetaObject.className()))
        return nullptr;
    if (auto* item = qobject_cast<MaskedFieldAccessible*>(object))
        return new MaskedFieldInterface(item);
    return nullptr;
}

} // namespace

MaskedFieldAccessible::MaskedFieldAccessible(QQuickItem* parent) : QQuickItem(parent)
{
    // The static local runs its initialiser once per process, so the factory is installed with the
    // first item and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(&maskedFieldFactory);
        return true;
    }();
    (void)installed;
}

void MaskedFieldAccessible::setLabel(const QString& label)
{
    if (m_label == label)
        return;
    m_label = label;
    emit labelChanged();
    tellAccessibility(QAccessible::NameChanged);
}

void MaskedFieldAccessible::setHint(const QString& hint)
{
    if (m_hint == hint)
        return;
    m_hint = hint;
    emit hintChanged();
    tellAccessibility(QAccessible::DescriptionChanged);
}

void MaskedFieldAccessible::setEditable(bool editable)
{
    if (m_editable == editable)
        return;
    m_editable = editable;
    emit editableChanged();
    if (QAccessible::isActive()) {
        // The state in this event marks which flags changed, not their new values. Both are set
        // because state() derives readOnly as the opposite of editable, so they flip together.
        QAccessible::State changed;
        changed.editable = true;
        changed.readOnly = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void MaskedFieldAccessible::setFieldFocused(bool focused)
{
    if (m_fieldFocused == focused)
        return;
    m_fieldFocused = focused;
    emit fieldFocusedChanged();
    // The field that has the focus is out of the tree, so the focus is told for this element.
    if (focused && isEnabled())
        tellAccessibility(QAccessible::Focus);
}

void MaskedFieldAccessible::tellAccessibility(QAccessible::Event event)
{
    // With no assistive tool active, the event is not even built.
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent accessibleEvent(this, event);
    QAccessible::updateAccessibility(&accessibleEvent);
}

} // namespace kestrow::design
