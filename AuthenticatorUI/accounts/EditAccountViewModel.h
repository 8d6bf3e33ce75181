#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"

#include "core/Account.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrow::accounts {

// The account editor: names, folder, icon, hosts, the Base32 key and the period, the watch and
// command-line switches of one stored account. It writes nothing itself: a save that passes its
// checks hands the edited account to `onSave` once and asks to close. Algorithm, digits, type
// and counter are carried over unchanged.
//
// The key field starts masked. It can be revealed only while the app is unlocked, and locking
// masks it again; the typed fields stay as they are.
//
// Main thread only.
class EditAccountViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString issuer READ issuer WRITE setIssuer NOTIFY issuerChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(QString hostsText READ hostsText WRITE setHostsText NOTIFY hostsTextChanged)
    Q_PROPERTY(QString secretText READ secretText WRITE setSecretText NOTIFY secretTextChanged)
    Q_PROPERTY(QString period READ period WRITE setPeriod NOTIFY periodChanged)
    Q_PROPERTY(bool excludedFromWatch READ excludedFromWatch WRITE setExcludedFromWatch NOTIFY excludedFromWatchChanged)
    Q_PROPERTY(bool cliEnabled READ cliEnabled WRITE setCliEnabled NOTIFY cliEnabledChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    // Beside the period field while it holds no positive whole number; Save stays off meanwhile.
    Q_PROPERTY(QString periodError READ periodError NOTIFY periodErrorChanged)
    Q_PROPERTY(bool secretRevealed READ secretRevealed WRITE setSecretRevealed NOTIFY secretRevealedChanged)
    Q_PROPERTY(bool canReveal READ canReveal NOTIFY canRevealChanged)
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
    Q_PROPERTY(bool showError READ showError NOTIFY showErrorChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    using OnSave = std::function<void(const Account&)>;

    EditAccountViewModel(Account account, OnSave onSave, QObject* parent = nullptr);
    ~EditAccountViewModel() override;

    QString title() const { return QStringLiteral("Edit Account"); }
    QString subtitle() const { return QStringLiteral("Update account details, OTP settings, and access policy."); }
    QString errorTitle() const { return QStringLiteral("Validation Error"); }

    const Account& account() const { return m_account; }
    QString issuer() const { return m_issuer; }
    void setIssuer(const QString& value);
    QString label() const { return m_label; }
    void setLabel(const QString& value);
    QString folderPath() const { return m_folderPath; }
    void setFolderPath(const QString& value);
    QString icon() const { return m_icon; }
    void setIcon(const QString& value);
    QString hostsText() const { return m_hostsText; }
    void setHostsText(const QString& value);
    QString secretText() const { return m_secretText; }
    void setSecretText(const QString& value);
    QString period() const { return m_period; }
    void setPeriod(const QString& value);
    bool excludedFromWatch() const { return m_excludedFromWatch; }
    void setExcludedFromWatch(bool value);
    bool cliEnabled() const { return m_cliEnabled; }
    void setCliEnabled(bool value);

    // Exactly empty: a field holding only a space counts as filled.
    bool canSave() const { return !m_issuer.isEmpty() && !m_label.isEmpty() && !m_secretText.isEmpty(); }
    QString periodError() const
    {
        return parsePeriod(m_period) ? QString() : QStringLiteral("Period must be a positive number.");
    }

    bool secretRevealed() const { return m_secretRevealed && !m_locked; }
    // Refused while the app is locked.
    void setSecretRevealed(bool revealed);
    bool canReveal() const { return !m_locked; }
    bool locked() const { return m_locked; }
    void setLocked(bool locked);

    bool showError() const { return !m_errorMessage.isEmpty(); }
    QString errorMessage() const { return m_errorMessage; }
    Q_INVOKABLE void dismissError();

    // Checks the fields in order and stops at the first fault, which the alert shows; otherwise
    // hands the edited account to onSave and asks to close.
    Q_INVOKABLE bool save();
    Q_INVOKABLE void cancel();

    // A decimal integer with an optional sign and nothing else; none when it does not parse,
    // is out of range, or is not above zero.
    static std::optional<int> parsePeriod(const QString& text);
    // Empty text: no list. Otherwise the comma-separated parts trimmed of spaces and tabs, the
    // empty ones dropped; the list may be empty.
    static std::optional<QStringList> parseHosts(const QString& text);

Q_SIGNALS:
    // One signal per property, sent only when its value changed.
    void issuerChanged();
    void labelChanged();
    void folderPathChanged();
    void iconChanged();
    void hostsTextChanged();
    void secretTextChanged();
    void periodChanged();
    void excludedFromWatchChanged();
    void cliEnabledChanged();
    void canSaveChanged();
    void periodErrorChanged();
    void secretRevealedChanged();
    void canRevealChanged();
    void lockedChanged();
    void showErrorChanged();
    void errorMessageChanged();
    // The sheet closes: after a save, or on cancel.
    void closeRequested();

private:
    void fail(const QString& message);

    Account m_account;
    OnSave m_onSave;
    QString m_issuer;
    QString m_label;
    QString m_folderPath;
    QString m_icon;
    QString m_hostsText;
    QString m_secretText;
    QString m_period;
    bool m_excludedFromWatch = false;
    bool m_cliEnabled = false;
    bool m_secretRevealed = false;
    bool m_locked = false;
    bool m_saved = false;
    QString m_errorMessage;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow::accounts
