#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "app/remote/RemoteApprovalAccountViewModel.h"
#include "app/remote/RemotePairingAuthorizing.h"
#include "remote/service/RemoteApprovalDelay.h"
#include "remote/service/RemoteApprovalServicing.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kestrow {

// The pairing section of the settings window: drives the window's own remote approval service
// through its three actions (pair a phone, confirm the code, forget or cancel), keeps a copy of
// its status for the view, polls the service every 2 seconds while a QR code or a code is valid,
// and turns every failure into one fixed sentence. The device owner is asked on this computer
// before pairing begins and again before the code is confirmed. Main thread only.
class RemoteApprovalViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")

public:
    // Capitalised for QML, which reads enumerators by these names.
    enum class Stage { Unpaired, Challenge, Verification, Paired };
    Q_ENUM(Stage)

    Q_PROPERTY(Stage stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(QString qrPayload READ qrPayload NOTIFY qrPayloadChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString peerLabel READ peerLabel NOTIFY peerLabelChanged)
    Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY fingerprintChanged)
    Q_PROPERTY(QString pairedText READ pairedText NOTIFY pairedTextChanged)
    Q_PROPERTY(int remainingSeconds READ remainingSeconds NOTIFY remainingSecondsChanged)
    Q_PROPERTY(QString remainingText READ remainingText NOTIFY remainingTextChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool didConfirmPairing READ didConfirmPairing NOTIFY didConfirmPairingChanged)
    Q_PROPERTY(bool stuckRevocation READ stuckRevocation NOTIFY stuckRevocationChanged)
    Q_PROPERTY(bool isRemoteApprovalEnabled READ isRemoteApprovalEnabled NOTIFY isRemoteApprovalEnabledChanged)
    // Whether the QR text shown now is the one last copied.
    Q_PROPERTY(bool payloadCopied READ payloadCopied NOTIFY payloadCopiedChanged)
    // The WebDAV account fields shown above the pairing; may be null.
    Q_PROPERTY(kestrow::RemoteApprovalAccountViewModel* account READ account NOTIFY accountChanged)

    using Clock = std::function<std::int64_t()>;
    // Whether a revocation the phone left cannot be honoured; asked on every refresh.
    using StuckRevocationCheck = std::function<void(std::function<void(bool stuck)>)>;

    static constexpr std::chrono::seconds kPairingPollInterval{2};

    static inline const QString kNotEnabledText = QStringLiteral("Set up the WebDAV account to use Remote Approval.");
    static inline const QString kAuthenticationRequiredText =
        QStringLiteral("Authentication on this computer is required to pair a phone.");
    static inline const QString kPairingFailedText =
        QStringLiteral("Authentication or pairing could not be completed.");
    static inline const QString kActionFailedText =
        QStringLiteral("Remote approval could not be completed. Try again.");

    RemoteApprovalViewModel(std::shared_ptr<RemoteApprovalServicing> service,
                            std::shared_ptr<RemotePairingAuthorizing> pairingAuthorizer,
                            std::function<bool()> isRemoteApprovalEnabled, Clock nowMilliseconds,
                            RemoteApprovalDelay pollDelay = steadyRemoteApprovalDelay(),
                            StuckRevocationCheck stuckRevocationCheck = {}, QObject* parent = nullptr);
    ~RemoteApprovalViewModel() override;

    // Whole seconds left until `expiresAtMilliseconds`, rounded up; 0 at and after it.
    static int remainingSeconds(std::int64_t expiresAtMilliseconds, std::int64_t nowMilliseconds);
    // Each byte as two upper-case hexadecimal digits, joined by ":".
    static QString fingerprintText(const QByteArray& fingerprint);

    const RemoteApprovalSnapshot& snapshot() const { return m_snapshot; }
    Stage stage() const;
    QString qrPayload() const;
    QString code() const;
    QString peerLabel() const;
    QString fingerprint() const;
    QString pairedText() const;
    int remainingSeconds() const;
    QString remainingText() const;
    bool isWorking() const { return m_isWorking; }
    QString errorMessage() const { return m_errorMessage; }
    bool didConfirmPairing() const { return m_didConfirmPairing; }
    bool stuckRevocation() const { return m_stuckRevocation; }
    bool isRemoteApprovalEnabled() const { return m_isRemoteApprovalEnabled && m_isRemoteApprovalEnabled(); }
    RemoteApprovalAccountViewModel* account() const { return m_account; }
    // The account's changes turn remote approval on or off for this section.
    void setAccount(RemoteApprovalAccountViewModel* account);
    bool isPolling() const { return m_pollPending != nullptr || m_pollInFlight; }

    bool payloadCopied() const { return !m_copiedPayload.isEmpty() && m_copiedPayload == qrPayload(); }
    // Puts the QR text on the clipboard, for a phone that takes it pasted instead of scanned.
    Q_INVOKABLE void copyPairingPayload();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void beginPairing();
    Q_INVOKABLE void confirmPairing();
    Q_INVOKABLE void forgetPairing();

signals:
    // One signal per property, sent only when its value changed.
    void stageChanged();
    void qrPayloadChanged();
    void codeChanged();
    void peerLabelChanged();
    void fingerprintChanged();
    void pairedTextChanged();
    void remainingSecondsChanged();
    void remainingTextChanged();
    void isWorkingChanged();
    void errorMessageChanged();
    void didConfirmPairingChanged();
    void stuckRevocationChanged();
    void isRemoteApprovalEnabledChanged();
    void payloadCopiedChanged();
    void accountChanged();

private:
    void publish(RemoteApprovalSnapshot snapshot);
    void loadSnapshot();
    void setWorking(bool working);
    void setError(QString message);
    void setDidConfirm(bool confirmed);
    void runOperation(std::function<void(RemoteApprovalServicing::Completion)> operation,
                      std::function<void(bool succeeded)> then);
    bool shouldPollPairing() const;
    void startPairingPolling();
    void stopPairingPolling();
    void pollOnce();
    std::int64_t expiresAtMilliseconds() const;

    std::shared_ptr<RemoteApprovalServicing> m_service;
    std::shared_ptr<RemotePairingAuthorizing> m_pairingAuthorizer;
    std::function<bool()> m_isRemoteApprovalEnabled;
    Clock m_nowMilliseconds;
    RemoteApprovalDelay m_pollDelay;
    StuckRevocationCheck m_stuckRevocationCheck;

    RemoteApprovalSnapshot m_snapshot;
    bool m_isWorking = false;
    QString m_errorMessage;
    bool m_didConfirmPairing = false;
    bool m_stuckRevocation = false;
    std::shared_ptr<RemoteApprovalCancellable> m_pollPending;
    bool m_pollInFlight = false;
    std::function<void()> m_afterPoll;
    // Bumped whenever polling stops, so a poll answer that arrives later is dropped.
    std::uint64_t m_pollGeneration = 0;
    QTimer m_countdown;
    RemoteApprovalAccountViewModel* m_account = nullptr;
    QString m_copiedPayload;
    // Answers of the service that come after this view model is gone are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow
