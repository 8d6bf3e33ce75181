#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"

#include "platform/SettingsStore.h"
#include "remote/transport/RemoteApprovalWebDAVPasswordStore.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kestrow {

// The WebDAV account fields of the Remote Approval section: the collection URL and user name go
// to the settings, the password to the keychain and nowhere else (it is never read back into a
// field). A URL that would send the password in clear is refused with a sentence saying why.
class RemoteApprovalAccountViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(QString collectionURL READ collectionURL NOTIFY collectionURLChanged)
    Q_PROPERTY(QString userName READ userName NOTIFY userNameChanged)
    Q_PROPERTY(bool hasPassword READ hasPassword NOTIFY hasPasswordChanged)
    Q_PROPERTY(bool configured READ configured NOTIFY configuredChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)

public:
    RemoteApprovalAccountViewModel(std::shared_ptr<SettingsStore> settings,
                                   std::shared_ptr<RemoteApprovalWebDAVPasswordStore> password,
                                   QObject* parent = nullptr);

    QString collectionURL() const;
    QString userName() const;
    bool hasPassword() const;
    bool configured() const;
    QString problem() const { return m_problem; }

    // An empty password keeps the one stored. True when saved.
    Q_INVOKABLE bool save(const QString& collectionURL, const QString& userName, const QString& password);

signals:
    // One signal per property, sent only when its value changed.
    void collectionURLChanged();
    void userNameChanged();
    void hasPasswordChanged();
    void configuredChanged();
    void problemChanged();

private:
    void setProblem(QString problem);

    std::shared_ptr<SettingsStore> m_settings;
    std::shared_ptr<RemoteApprovalWebDAVPasswordStore> m_password;
    QString m_problem;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow
