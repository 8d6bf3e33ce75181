#pragma once

#include "core/VaultItemType.h"

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrow {

// One field of an item form as its sheet draws it: the control, its label and texts, and the
// form property it shows and edits. Made by the form; the sheet only lays it out.
class VaultFormField final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("described by its item form")
    Q_PROPERTY(Control control READ control CONSTANT)
    // The form's property the control shows and edits (empty for the folder and generate rows).
    Q_PROPERTY(QString property READ property CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    // The control's objectName, by which tests and the window find it.
    Q_PROPERTY(QString controlName READ controlName CONSTANT)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    // A secret's reveal button, read aloud: "Show password", "Hide password".
    Q_PROPERTY(QString showLabel READ showLabel CONSTANT)
    Q_PROPERTY(QString hideLabel READ hideLabel CONSTANT)
    // A text editor's least height.
    Q_PROPERTY(int minHeight READ minHeight CONSTANT)
    Q_PROPERTY(TextStyle textStyle READ textStyle CONSTANT)
    // The field the keyboard starts in.
    Q_PROPERTY(bool takesFocus READ takesFocus CONSTANT)
    // Why the field cannot be saved as it stands, shown beside it; empty when nothing is shown.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    enum Control {
        Text,           // a labelled line
        ReadOnlyText,   // a labelled line that is read, never typed
        Secret,         // a labelled masked line with its reveal button
        LabelledEditor, // a labelled text editor
        Editor,         // a text editor as the card's whole body
        FolderPath,     // the folder row
        GenerateButton, // "Generate Strong Password"
    };
    Q_ENUM(Control)
    enum TextStyle { Body, Mono, MonoCaption, BodyMedium };
    Q_ENUM(TextStyle)

    struct Spec {
        Control control = Text;
        const char* property = "";
        const char* label = "";
        const char* controlName = "";
        const char* placeholder = "";
        int minHeight = 0;
        TextStyle textStyle = Body;
        const char* showLabel = "";
        const char* hideLabel = "";
    };

    VaultFormField(const Spec& spec, bool takesFocus, QObject* parent);

    Control control() const { return m_spec.control; }
    QString property() const { return QString::fromUtf8(m_spec.property); }
    QString label() const { return QString::fromUtf8(m_spec.label); }
    QString controlName() const { return QString::fromUtf8(m_spec.controlName); }
    QString placeholder() const { return QString::fromUtf8(m_spec.placeholder); }
    QString showLabel() const { return QString::fromUtf8(m_spec.showLabel); }
    QString hideLabel() const { return QString::fromUtf8(m_spec.hideLabel); }
    int minHeight() const { return m_spec.minHeight; }
    TextStyle textStyle() const { return m_spec.textStyle; }
    bool takesFocus() const { return m_takesFocus; }
    QString errorText() const { return m_errorText; }
    // Set by the form, which holds the rules.
    void setErrorText(const QString& text);

Q_SIGNALS:
    void errorTextChanged();

private:
    Spec m_spec;
    bool m_takesFocus;
    QString m_errorText;
};

// One card of an item form: a titled group of fields, or the expiry card with its titles.
class VaultFormCard final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("described by its item form")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool isExpiry READ isExpiry CONSTANT)
    // A card holding the item's secret stands a loading row in for it while an edit sheet reads.
    Q_PROPERTY(bool holdsSecret READ holdsSecret CONSTANT)
    Q_PROPERTY(QQmlListProperty<kestrow::VaultFormField> fields READ fieldList CONSTANT)
    Q_PROPERTY(bool holdsFocus READ holdsFocus CONSTANT)
    // The expiry card's switch and date titles, and whether it offers auto-destroy.
    Q_PROPERTY(QString switchTitle READ switchTitle CONSTANT)
    Q_PROPERTY(QString dateTitle READ dateTitle CONSTANT)
    Q_PROPERTY(bool offersAutoDestroy READ offersAutoDestroy CONSTANT)

public:
    struct Spec {
        const char* title = "";
        QList<VaultFormField::Spec> fields;
        bool holdsSecret = false;
        bool isExpiry = false;
        const char* switchTitle = "Set Expiry Date";
        const char* dateTitle = "Expiry Date";
        bool offersAutoDestroy = true;
    };

    // `focusFirst`: the card's first field takes the keyboard focus.
    VaultFormCard(const Spec& spec, bool focusFirst, QObject* parent);

    QString title() const { return QString::fromUtf8(m_spec.title); }
    bool isExpiry() const { return m_spec.isExpiry; }
    bool holdsSecret() const { return m_spec.holdsSecret; }
    bool holdsFocus() const;
    const QList<VaultFormField*>& fields() const { return m_fields; }
    QQmlListProperty<VaultFormField> fieldList();
    QString switchTitle() const { return QString::fromUtf8(m_spec.switchTitle); }
    QString dateTitle() const { return QString::fromUtf8(m_spec.dateTitle); }
    bool offersAutoDestroy() const { return m_spec.offersAutoDestroy; }

private:
    Spec m_spec;
    QList<VaultFormField*> m_fields;
};

// The cards of a kind's form, in order: the one table every kind's sheet is drawn from. An edit
// sheet's key and note editors are shorter, and its key texts set in the smaller mono type.
QList<VaultFormCard::Spec> vaultFormCards(VaultItemType kind, bool editing);

} // namespace kestrow
