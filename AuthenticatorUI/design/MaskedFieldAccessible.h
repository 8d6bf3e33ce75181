#pragma once

#include <QAccessible>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrow::design {

// What an assistive tool sees of a field whose text is hidden behind dots: a password text element
// named by the field's visible label, with its focus and whether it takes input, and no text at
// all: no value, no text interface, no child. The field itself leaves the accessibility tree while
// masked, so neither its text nor the old and new text of a change reach a client.
//
// Qt Quick's own elements give no name for a password element (the attached `Accessible.name`
// reads empty once `passwordEdit` is set), so this element answers through an accessible
// interface of its own.
// Not final: QML makes its instances through a class derived from it.
class MaskedFieldAccessible : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(QString hint READ hint WRITE setHint NOTIFY hintChanged)
    Q_PROPERTY(bool editable READ editable WRITE setEditable NOTIFY editableChanged)
    Q_PROPERTY(bool fieldFocused READ fieldFocused WRITE setFieldFocused NOTIFY fieldFocusedChanged)

public:
    explicit MaskedFieldAccessible(QQuickItem* parent = nullptr);

    // The text of the field's visible label: the element's accessible name.
    QString label() const { return m_label; }
    void setLabel(const QString& label);
    // The placeholder, read as the element's description.
    QString hint() const { return m_hint; }
    void setHint(const QString& hint);
    bool editable() const { return m_editable; }
    void setEditable(bool editable);
    // The masked field has the keyboard focus.
    bool fieldFocused() const { return m_fieldFocused; }
    void setFieldFocused(bool focused);

signals:
    void labelChanged();
    void hintChanged();
    void editableChanged();
    void fieldFocusedChanged();

private:
    void tellAccessibility(QAccessible::Event event);

    QString m_label;
    QString m_hint;
    bool m_editable = true;
    bool m_fieldFocused = false;
};

} // namespace kestrow::design
