#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/vault/KestrowCommandGenerator.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kestrow {

// The "Generate Command" sheet for one request: the kind and action picked, the command line
// they give, and Copy. The action always stays one the kind offers: a change of kind that keeps
// it available keeps it, else the kind's first action is taken.
class KestrowCommandGeneratorSheetModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the vault list model or the account browser")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QStringList typeTitles READ typeTitles CONSTANT)
    Q_PROPERTY(bool showsTypePicker READ showsTypePicker CONSTANT)
    Q_PROPERTY(int typeIndex READ typeIndex WRITE setTypeIndex NOTIFY typeIndexChanged)
    Q_PROPERTY(QStringList actionTitles READ actionTitles NOTIFY actionTitlesChanged)
    Q_PROPERTY(int actionIndex READ actionIndex WRITE setActionIndex NOTIFY actionIndexChanged)
    Q_PROPERTY(QString preview READ preview NOTIFY previewChanged)

public:
    // `copy` puts a plain text on the clipboard.
    KestrowCommandGeneratorSheetModel(KestrowCommandGeneratorRequest request, std::function<void(const QString&)> copy,
                                      QObject* parent = nullptr);

    QString title() const { return m_request.title; }
    QStringList typeTitles() const;
    bool showsTypePicker() const { return m_request.itemTypes.size() > 1; }
    int typeIndex() const { return static_cast<int>(m_request.itemTypes.indexOf(m_type)); }
    void setTypeIndex(int index);
    QStringList actionTitles() const;
    int actionIndex() const;
    void setActionIndex(int index);
    QString preview() const;
    KestrowCommandItemType selectedType() const { return m_type; }
    KestrowCommandAction selectedAction() const { return m_action; }

    // Copies the previewed command and asks the sheet to close.
    Q_INVOKABLE void copy();
    Q_INVOKABLE void cancel() { emit closeRequested(); }

signals:
    // One signal per property, sent only when its value changed.
    void typeIndexChanged();
    void actionTitlesChanged();
    void actionIndexChanged();
    void previewChanged();
    void closeRequested();

private:
    QList<KestrowCommandAction> actions() const;
    void keepActionValid();

    KestrowCommandGeneratorRequest m_request;
    std::function<void(const QString&)> m_copy;
    KestrowCommandItemType m_type;
    KestrowCommandAction m_action = KestrowCommandAction::list;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow
