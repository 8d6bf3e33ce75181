#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kestrow {

// The environment tag field of the item forms: the tags typed as one comma-separated text. The
// text is never rewritten while it is typed; the list follows every keystroke, and a list set
// from outside (a reload) rewrites the text only when it says something else.
class VaultEnvironmentEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QStringList environments READ environments WRITE setEnvironments NOTIFY environmentsChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QString hint READ hint CONSTANT)

public:
    explicit VaultEnvironmentEditorModel(QObject* parent = nullptr);

    // Split at commas, normalised; "All" among the tags leaves "All" alone.
    Q_INVOKABLE static QStringList parseTags(const QString& text);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QStringList environments() const { return m_environments; }
    void setEnvironments(const QStringList& environments);
    static QString placeholder() { return QStringLiteral("e.g. Development, Production, All"); }
    static QString hint();

Q_SIGNALS:
    void textChanged();
    void environmentsChanged();
    // The user's typing changed the list: the form stores it.
    void edited(const QStringList& environments);

private:
    QString m_text;
    QStringList m_environments;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow
