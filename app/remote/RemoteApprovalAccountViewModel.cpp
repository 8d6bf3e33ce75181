/*
 * Checks and stores the WebDAV account that remote approval uses, and reports the first problem
 * found as a sentence. Nothing but that sentence is cached here: the getters read the settings and
 * the password store on each call. Every change made through save ends in the notifier, which
 * tells QML what to read again.
 */
#include "app/remote/RemoteApprovalAccountViewModel.h"

#include "remote/service/RemoteApprovalAccountSettings.h"

#include <QUrl>

namespace kestrow {

namespace {

QString problemText(RemoteApprovalWebDAVAccountProblem problem)
{
    switch (problem) {
    case RemoteApprovalWebDAVAccountProblem::missing:
        return QStringLiteral("Enter the address of the WebDAV collection.");
    case RemoteApprovalWebDAVAccountProblem::unsupportedScheme:
        return QStringLiteral("The collection address must start with https://.");
    case RemoteApprovalWebDAVAccountProblem::plainHttpToNetwork:
        return QStringLiteral("Plain http would send the password unencrypted; use https:// for another computer.");
    case RemoteApprovalWebDAVAccountProblem::credentialsInURL:
        return QStringLiteral("Put the user name and password in their own fields, not in the address.");
    }
    return QStringLiteral("Enter the address of the WebDAV collection.");
}

} // namespace

RemoteApprovalAccountViewModel::RemoteApprovalAccountViewModel(
    std::shared_ptr<SettingsStore> settings, std::shared_ptr<RemoteApprovalWebDAVPasswordStore> password,
    QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_password(std::move(password))
{
    m_notifier.reset();
}

QString RemoteApprovalAccountViewModel::collectionURL() const
{
    return m_settings->stringValue(RemoteApprovalAccountSettings::collectionURLKey);
}

QString RemoteApprovalAccountViewModel::userName() const
{
    return m_settings->stringValue(RemoteApprovalAccountSettings::userNameKey);
}

// A store that throws counts as holding no password, so reading the property from QML cannot throw
// and save then asks for a password.
bool RemoteApprovalAccountViewModel::hasPassword() const
{
    try {
        return m_password->loadPassword().has_value();
    } catch (...) {
        return false;
    }
}

bool RemoteApprovalAccountViewModel::configured() const
{
    return RemoteApprovalAccountSettings::load(*m_settings).has_value() && hasPassword();
}

bool RemoteApprovalAccountViewModel::save(const QString& collectionURL, const QString& userName,
                                          const QString& password)
{
    // Strict mode makes QUrl reject a malformed address instead of repairing it, so the user's own
    // text is what gets judged.
    const QUrl url(collectionURL.trimmed(), QUrl::StrictMode);
    if (const auto problem = RemoteApprovalWebDAVAccount::problemWith(url)) {
        setProblem(problemText(*problem));
        return false;
    }
    if (userName.trimmed().isEmpty()) {
        setProblem(QStringLiteral("Enter the user name of the WebDAV account."));
        return false;
    }
    if (password.isEmpty() && !hasPassword()) {
        setProblem(QStringLiteral("Enter the password of the WebDAV account."));
        return false;
    }
    // The password goes first: if storing it throws, the address and user name in the settings are
    // still the old ones. It is stored as typed, while a user name such as " ann " is saved as
    // "ann".
    try {
        if (!password.isEmpty())
            m_password->savePassword(password);
    } catch (...) {
        setProblem(QStringLiteral("The password could not be stored in the keychain."));
        return false;
    }
    RemoteApprovalAccountSettings::save(*m_settings, {url, userName.trimmed()});
    // Cleared directly rather than through setProblem, so that one notify covers the problem and
    // the saved fields together.
    m_problem.clear();
    m_notifier.notify();
    return true;
}

void RemoteApprovalAccountViewModel::setProblem(QString problem)
{
    if (m_problem == problem)
        return;
    m_problem = std::move(problem);
    m_notifier.notify();
}

} // namespace kestrow
