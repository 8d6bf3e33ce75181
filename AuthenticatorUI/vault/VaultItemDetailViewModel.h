#pragma once

#include "AuthenticatorUI/vault/VaultKind.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <variant>

namespace kestrow {

// The detail pane of one vault item, of any of the five kinds: it loads the full item (secret
// included) from the vault repository, holds the pane's loading, error and stale-record state,
// and every rule and text the pane shows: masked and revealed values, copies through the
// clipboard service, the certificate's raw and decoded views, the access card's commands and its
// way to the item's audit log, delete and the conversion of a password to an API key.
//
// Secrets: a value is shown in clear only while revealed and the application is unlocked; every
// reveal ends when the application locks, when the window hides (resetReveals) and when another
// item is selected. Secret copies go to the clipboard as secrets and are refused while locked.
// The loaded item's secret bytes are wiped when the pane lets them go. Main thread only.
class VaultItemDetailViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* vault READ vault WRITE setVault NOTIFY vaultChanged)
    Q_PROPERTY(QString itemId READ itemId WRITE setItemId NOTIFY itemIdChanged)
    Q_PROPERTY(kestrow::VaultKind::Kind kind READ kindForScreens NOTIFY kindChanged)
    Q_PROPERTY(QString navigationTitle READ navigationTitle NOTIFY navigationTitleChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY headerTitleChanged)
    Q_PROPERTY(QString headerSymbol READ headerSymbol NOTIFY headerSymbolChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasItem READ hasItem NOTIFY hasItemChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool canDeleteStaleMetadata READ canDeleteStaleMetadata NOTIFY canDeleteStaleMetadataChanged)
    Q_PROPERTY(bool showsRetry READ showsRetry NOTIFY showsRetryChanged)
    Q_PROPERTY(bool editDisabled READ editDisabled NOTIFY editDisabledChanged)
    Q_PROPERTY(bool deleteDisabled READ deleteDisabled NOTIFY deleteDisabledChanged)
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY deleteTitleChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY deleteMessageChanged)
    Q_PROPERTY(QVariantList fields READ fields NOTIFY fieldsChanged)
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY blocksChanged)
    Q_PROPERTY(QString notes READ notes NOTIFY notesChanged)
    Q_PROPERTY(QString createdText READ createdText NOTIFY createdTextChanged)
    Q_PROPERTY(QString modifiedText READ modifiedText NOTIFY modifiedTextChanged)
    Q_PROPERTY(QString expiresText READ expiresText NOTIFY expiresTextChanged)
    Q_PROPERTY(QStringList environments READ environments NOTIFY environmentsChanged)
    Q_PROPERTY(bool isCliEnabled READ isCliEnabled NOTIFY isCliEnabledChanged)
    Q_PROPERTY(QVariantList commandOptions READ commandOptions NOTIFY commandOptionsChanged)
    Q_PROPERTY(bool isAdopted READ isAdopted NOTIFY isAdoptedChanged)
    Q_PROPERTY(bool showsConvert READ showsConvert NOTIFY showsConvertChanged)
    Q_PROPERTY(bool convertEnabled READ convertEnabled NOTIFY convertEnabledChanged)
    Q_PROPERTY(QString convertMessage READ convertMessage NOTIFY convertMessageChanged)
    // Certificates.
    Q_PROPERTY(QVariantList certificateInfo READ certificateInfo NOTIFY certificateInfoChanged)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY expiryTextChanged)
    Q_PROPERTY(QString expiryState READ expiryState NOTIFY expiryStateChanged)
    Q_PROPERTY(int dataMode READ dataMode NOTIFY dataModeChanged)
    Q_PROPERTY(QStringList rawLines READ rawLines NOTIFY rawLinesChanged)
    Q_PROPERTY(QVariantList decodedFields READ decodedFields NOTIFY decodedFieldsChanged)

public:
    enum DataMode { hint = 0, raw = 1, decoded = 2 };
    Q_ENUM(DataMode)

    static constexpr qint64 kExpiryWarningSeconds = 2'592'000; // 30 days
    static inline const QString kMask16 = QString(16, QChar(0x2022));
    static inline const QString kMask8 = QString(8, QChar(0x2022));

    using Clock = std::function<QDateTime()>;
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit VaultItemDetailViewModel(QObject* parent = nullptr);
    ~VaultItemDetailViewModel() override;

    // Seams for tests and the gallery: time, where ~/.kestrow and the audit log are, and how a
    // website is opened (QDesktopServices by default).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setPaths(const Paths& paths);
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    QObject* vault() const { return m_vault; }
    void setVault(QObject* vault);
    QString itemId() const { return m_itemId; }
    void setItemId(const QString& id);

    int kind() const { return static_cast<int>(m_kind); }
    VaultKind::Kind kindForScreens() const { return VaultKind::of(m_kind); }
    QString navigationTitle() const;
    QString headerTitle() const;
    QString headerSymbol() const;
    bool isLoading() const { return m_isLoading; }
    bool hasItem() const { return !std::holds_alternative<std::monostate>(m_item); }
    QString error() const { return m_error.value_or(QString()); }
    bool canDeleteStaleMetadata() const { return m_canDeleteStaleMetadata; }
    bool showsRetry() const { return m_error && !m_isLoading && !hasItem() && !m_canDeleteStaleMetadata; }
    bool editDisabled() const { return m_isLoading || !hasItem(); }
    bool deleteDisabled() const { return !hasItem() && !m_canDeleteStaleMetadata; }
    bool locked() const;
    QString deleteTitle() const;
    QString deleteMessage() const;
    QVariantList fields() const;
    QVariantList blocks() const;
    QString notes() const;
    QString createdText() const;
    QString modifiedText() const;
    QString expiresText() const;
    QStringList environments() const;
    bool isCliEnabled() const;
    QVariantList commandOptions() const;
    bool isAdopted() const;
    bool showsConvert() const { return m_kind == VaultItemType::password && (hasItem() || m_canDeleteStaleMetadata); }
    bool convertEnabled() const { return !m_isLoading && hasItem(); }
    QString convertMessage() const;
    QVariantList certificateInfo() const;
    QString expiryText() const;
    QString expiryState() const;
    int dataMode() const { return m_dataMode; }
    QStringList rawLines() const;
    QVariantList decodedFields() const;

    // How many loads ran (tests and benchmarks).
    int loadCount() const { return m_loadCount; }

    // Loads the item afresh: its current record, then its secret. Never fails to the caller;
    // the outcome is in hasItem, error and canDeleteStaleMetadata.
    Q_INVOKABLE void load();
    Q_INVOKABLE void toggleReveal(const QString& fieldId);
    Q_INVOKABLE bool isRevealed(const QString& fieldId) const { return m_revealed.contains(fieldId); }
    // Copies one field's full value, masked or not; false when nothing was copied.
    Q_INVOKABLE bool copyField(const QString& fieldId);
    // Opens the website in the user's browser, only for http and https.
    Q_INVOKABLE bool openWebsite();
    Q_INVOKABLE void toggleRawData();
    Q_INVOKABLE void toggleDecodedData();
    Q_INVOKABLE bool copyCommand(const QString& command);
    Q_INVOKABLE bool copyPrimaryCommand();
    // The recent-access card: asks for the audit log viewer on this item's entries, through
    // openAuditLogRequested here and on the vault model the application listens to. Nothing
    // while the application is locked.
    Q_INVOKABLE void openAuditLog();
    Q_INVOKABLE void deleteItem();
    Q_INVOKABLE void convertToAPIKey();
    Q_INVOKABLE void requestEdit();
    // Masks every revealed value again (the window hid, the application locked).
    Q_INVOKABLE void resetReveals();

    // The http or https address a website text opens, or none.
    static std::optional<QUrl> websiteUrl(const QString& website);

Q_SIGNALS:
    // One signal per property, sent only when its value changed.
    void vaultChanged();
    void itemIdChanged();
    void kindChanged();
    void navigationTitleChanged();
    void headerTitleChanged();
    void headerSymbolChanged();
    void isLoadingChanged();
    void hasItemChanged();
    void errorChanged();
    void canDeleteStaleMetadataChanged();
    void showsRetryChanged();
    void editDisabledChanged();
    void deleteDisabledChanged();
    void lockedChanged();
    void deleteTitleChanged();
    void deleteMessageChanged();
    void fieldsChanged();
    void blocksChanged();
    void notesChanged();
    void createdTextChanged();
    void modifiedTextChanged();
    void expiresTextChanged();
    void environmentsChanged();
    void isCliEnabledChanged();
    void commandOptionsChanged();
    void isAdoptedChanged();
    void showsConvertChanged();
    void convertEnabledChanged();
    void convertMessageChanged();
    void certificateInfoChanged();
    void expiryTextChanged();
    void expiryStateChanged();
    void dataModeChanged();
    void rawLinesChanged();
    void decodedFieldsChanged();
    // The item is gone (deleted or converted): the list clears its selection.
    void deleted();
    // The pane asks for the kind's edit sheet; the sheet calls load() when it closes.
    void editRequested(const QString& itemId, kestrow::VaultKind::Kind kind);
    void openAuditLogRequested(const QString& itemId, const QString& itemName);

private:
    using FullItem =
        std::variant<std::monostate, PasswordItem, APIKeyItem, CertificateItem, SecureNoteItem, SSHKeyItem>;

    VaultRepository* repository() const;
    std::optional<VaultListViewModel::FolderItem> listRecord() const;
    FullItem resolveAndLoad();
    void setItem(FullItem item);
    void wipeItem();
    bool refuseWhileLocked();
    QString itemName() const;
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }
    QString formatDate(const QDateTime& date) const;
    QDateTime itemDate(QDateTime CertificateMetadata::*stored, bool created) const;
    template <typename Visit>
    auto visitItem(Visit&& visit) const;

    QPointer<VaultListViewModel> m_vault;
    QString m_itemId;
    VaultItemType m_kind = VaultItemType::password;
    // The list's record when the pane was made for the item: the header and the delete message
    // use its name, the command request its folder and provenance.
    std::optional<VaultListViewModel::FolderItem> m_record;
    FullItem m_item;
    bool m_isLoading = true;
    std::optional<QString> m_error;
    bool m_canDeleteStaleMetadata = false;
    QSet<QString> m_revealed;
    int m_dataMode = hint;
    int m_loadCount = 0;
    bool m_wasLocked = false;
    Clock m_clock;
    std::optional<Paths> m_paths;
    UrlOpener m_openUrl;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow
