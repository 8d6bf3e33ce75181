#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/vault/VaultFormFields.h"
#include "AuthenticatorUI/vault/VaultKind.h"

#include "core/VaultItemType.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <optional>

namespace kestrow {

class VaultRepository;

// The symbol the vault's sheets draw for a kind, from the icons the design system bundles.
QString formSymbol(VaultItemType kind);

// What the add forms and the edit sheets of the five kinds share: the folder, CLI and tag
// fields, the expiry fields of the kinds that have one, the error alert, the load of an edit
// sheet and the save. An add form builds a new item; an edit sheet is opened on an item's id,
// keeps its inputs off until it has read the item as stored now, and at its save writes only
// the fields it shows over the record stored at that moment, so a change made elsewhere meanwhile
// (a favourite, an SSH key's policy) is kept. Typed secrets are wiped when the form closes.
// Main thread only; the repository outlives the form.
class VaultItemForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the vault list model")
    Q_PROPERTY(kestrow::VaultKind::Kind kind READ kindForScreens CONSTANT)
    Q_PROPERTY(bool isEditing READ isEditing CONSTANT)
    // The cards the sheet draws, in order, each with its fields (vaultFormCards).
    Q_PROPERTY(QQmlListProperty<kestrow::VaultFormCard> cards READ cardList CONSTANT)
    Q_PROPERTY(QString itemId READ itemIdText CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString saveTitle READ saveTitle CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(bool showError READ showError NOTIFY showErrorChanged)
    // A failure only the load or the store could find; a field's own refusal is shown beside it.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(bool isCliEnabled READ isCliEnabled WRITE setIsCliEnabled NOTIFY isCliEnabledChanged)
    Q_PROPERTY(QStringList environments READ environments WRITE setEnvironments NOTIFY environmentsChanged)
    // Passwords and API keys ("Set Expiry Date") and certificates ("Has Expiration Date").
    Q_PROPERTY(bool hasExpiry READ hasExpiry WRITE setHasExpiry NOTIFY hasExpiryChanged)
    Q_PROPERTY(QString expiryDateText READ expiryDateText WRITE setExpiryDateText NOTIFY expiryDateTextChanged)
    Q_PROPERTY(bool autoDestroyOnExpiry READ autoDestroyOnExpiry WRITE setAutoDestroyOnExpiry NOTIFY
                   autoDestroyOnExpiryChanged)
    // The expiry card's refusal, shown under its date.
    Q_PROPERTY(QString expiryError READ expiryError NOTIFY expiryErrorChanged)
    // The secret shown in clear (passwords and API keys); off whenever the form opens or locks.
    Q_PROPERTY(bool revealed READ revealed WRITE setRevealed NOTIFY revealedChanged)

public:
    // What keeps a field from being saved as it stands: the field (its form property) and why.
    struct FieldRefusal {
        QString field;
        QString message;
        bool operator==(const FieldRefusal&) const = default;
    };
    // The expiry card's field.
    static constexpr const char* kExpiryField = "expiryDate";

    ~VaultItemForm() override;

    VaultItemType kind() const { return m_kind; }
    VaultKind::Kind kindForScreens() const { return VaultKind::of(m_kind); }
    bool isEditing() const { return m_itemId.has_value(); }
    const QList<VaultFormCard*>& cards() const;
    QQmlListProperty<VaultFormCard> cardList();
    std::optional<QUuid> itemId() const { return m_itemId; }
    QString itemIdText() const;
    QString title() const;
    QString subtitle() const;
    QString saveTitle() const;
    bool isLoading() const { return m_isLoading; }
    bool canSave() const { return !m_isLoading && requiredFieldsFilled() && refusals().isEmpty(); }
    bool showError() const { return m_showError; }
    QString errorMessage() const { return m_errorMessage; }
    // Every refusal of the fields as they stand, in the order the save checks them; the shared
    // checks come last.
    virtual QList<FieldRefusal> refusals() const;
    // The first refusal of a field, as its sheet shows it: nothing while the field is valid, and
    // nothing yet in a new form while the user has neither left the field edited nor tried to
    // save (a blank new form is not all red). An edit sheet shows what the stored item lacks.
    QString fieldError(const QString& field) const;
    QString expiryError() const { return fieldError(QString::fromLatin1(kExpiryField)); }
    // The user edited the field and left it: its refusal shows from now on.
    Q_INVOKABLE void touchField(const QString& field);

    QString folderPath() const { return m_folderPath; }
    void setFolderPath(const QString& path) { edit(m_folderPath, path); }
    bool isCliEnabled() const { return m_isCliEnabled; }
    void setIsCliEnabled(bool on) { edit(m_isCliEnabled, on); }
    QStringList environments() const { return m_environments; }
    void setEnvironments(const QStringList& environments) { edit(m_environments, environments); }
    bool autoDestroyOnExpiry() const { return m_autoDestroyOnExpiry; }
    void setAutoDestroyOnExpiry(bool on) { edit(m_autoDestroyOnExpiry, on); }
    bool revealed() const { return m_revealed; }
    void setRevealed(bool on) { edit(m_revealed, on); }

    bool hasExpiry() const { return m_hasExpiry; }
    void setHasExpiry(bool on);
    QDateTime expiryDate() const { return m_expiryDate; }
    void setExpiryDate(const QDateTime& date);
    // The expiry's calendar day as "yyyy-MM-dd" in local time; a text that is no date, or a day
    // before today, is ignored.
    QString expiryDateText() const;
    void setExpiryDateText(const QString& text);
    Q_INVOKABLE void stepExpiryDays(int days);

    // An edit sheet reads its item; queued, as the sheet opens.
    void startLoading();
    Q_INVOKABLE void load();
    // Checks, builds and stores the item, queued after the click; `saved` follows success. A
    // field's refusal stops it and shows beside every field that has one.
    Q_INVOKABLE void save();
    Q_INVOKABLE void dismissError();
    // Hides every revealed secret (the application locked, the window hid).
    Q_INVOKABLE void conceal();
    // Wipes every typed secret; the form is done.
    Q_INVOKABLE void close();

    // The clock the form dates items and expiry defaults with; the system clock by default.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    static QString invalidMessage(VaultItemType kind);
    static QString loadFailurePrefix(VaultItemType kind);
    static QString describe(std::exception_ptr error);

Q_SIGNALS:
    void isLoadingChanged();
    void canSaveChanged();
    void showErrorChanged();
    void errorMessageChanged();
    void folderPathChanged();
    void isCliEnabledChanged();
    void environmentsChanged();
    void hasExpiryChanged();
    void expiryDateTextChanged();
    void autoDestroyOnExpiryChanged();
    void expiryErrorChanged();
    void revealedChanged();
    // The repository accepted the item.
    void saved();
    // A new item was stored under this id (just before `saved`).
    void added(const QString& itemId);
    // The sheet closes (after a save).
    void dismissRequested();

protected:
    VaultItemForm(VaultRepository& repository, VaultItemType kind, std::optional<QUuid> itemId,
                  const std::optional<QString>& defaultFolderPath, QObject* parent);

    // Every secret text of the kind converts to UTF-8 without loss.
    static bool isLossless(const QString& text);
    static void wipe(QString& text);
    // The bytes as UTF-8 text; bytes that are not UTF-8 give the empty text.
    static QString decodedOrEmpty(const QByteArray& bytes);
    // An empty text is stored as absent.
    static std::optional<QString> present(const QString& text)
    {
        return text.isEmpty() ? std::nullopt : std::optional(text);
    }
    QDateTime now() const;
    std::optional<QString> folderPathToStore() const;
    std::optional<QDateTime> expiryToStore() const { return m_hasExpiry ? std::optional(m_expiryDate) : std::nullopt; }
    bool autoDestroyToStore() const { return m_hasExpiry && m_autoDestroyOnExpiry; }
    // The folder, CLI, tag and expiry fields of any item or record, both ways.
    template <typename Record>
    void fillSharedFrom(const Record& record)
    {
        if constexpr (requires { record.expiresAt; })
            fillShared(record.folderPath, record.isCliEnabled, record.environments, record.expiresAt,
                       record.autoDestroyOnExpiry);
        else if constexpr (requires { record.expirationDate; })
            fillShared(record.folderPath, record.isCliEnabled, record.environments, record.expirationDate);
        else
            fillShared(record.folderPath, record.isCliEnabled, record.environments);
    }
    template <typename Item>
    void storeSharedInto(Item& item) const
    {
        item.folderPath = folderPathToStore();
        item.isCliEnabled = m_isCliEnabled;
        item.environments = m_environments;
        if constexpr (requires { item.expiresAt; }) {
            item.expiresAt = expiryToStore();
            item.autoDestroyOnExpiry = autoDestroyToStore();
        } else if constexpr (requires { item.expirationDate; }) {
            item.expirationDate = expiryToStore();
        }
    }
    // Fills the shared fields from a stored record (folder, CLI, tags, expiry).
    void fillShared(const std::optional<QString>& folder, bool cli, const QStringList& environments,
                    const std::optional<QDateTime>& expiry = std::nullopt, bool autoDestroy = false);
    // The days after now that a new expiry date proposes.
    virtual qint64 defaultExpiryDays() const { return 7; }
    virtual bool requiredFieldsFilled() const = 0;
    // Reads the item as stored now (its record found by id, else KeychainError::itemNotFound) and
    // fills the form; the state was reloaded just before.
    virtual void loadItem() = 0;
    // Stores a new item and returns its id.
    virtual QUuid addItem() = 0;
    // Writes the form's fields over the record stored for the id, in one repository transaction.
    virtual void updateItem() = 0;
    virtual void wipeSecrets() = 0;
    // Takes the values of the base's and the kind's properties as told: the end of the kind's
    // constructor, once every property can be read.
    void startNotifying(design::PropertyNotifier& kindProperties);
    // Something moved: tells each property of the base and of the kind whose value moved, and
    // hands the fields their refusals. A kind's secret properties are not read here; the kind
    // sends their signals itself.
    void touch();
    // Puts `value` in `field`, wiping what it held; whether the text moved.
    static bool replaceSecret(QString& field, QString value);
    // A field set on the screen.
    template <typename Value>
    void edit(Value& field, const Value& value)
    {
        if (value == field)
            return;
        field = value;
        touch();
    }
    // A secret typed on the screen, whose change signal the kind sends itself.
    template <typename Form>
    void editSecret(QString& field, const QString& text, void (Form::*changed)())
    {
        if (!replaceSecret(field, text))
            return;
        Q_EMIT(static_cast<Form*>(this)->*changed)();
        touch();
    }

    VaultRepository& m_repository;
    QString m_folderPath;
    bool m_isCliEnabled = false;
    QStringList m_environments;
    bool m_revealed = false;

private:
    void fail(const QString& message);
    void commit();
    bool showsRefusalOf(const QString& field) const;
    // Hands each field of the sheet the refusal it shows now.
    void refreshFieldErrors();

    VaultItemType m_kind;
    std::optional<QUuid> m_itemId;
    std::function<QDateTime()> m_clock;
    bool m_isLoading = false;
    bool m_showError = false;
    QString m_errorMessage;
    bool m_hasExpiry = false;
    QDateTime m_expiryDate;
    // A date chosen by the user or read from the item: turning the switch on again keeps it.
    bool m_expiryChosen = false;
    bool m_autoDestroyOnExpiry = false;
    bool m_closed = false;
    QSet<QString> m_touched;
    bool m_saveTried = false;
    // Made the first time the sheet asks for them.
    mutable QList<VaultFormCard*> m_cards;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
    design::PropertyNotifier* m_kindNotifier = nullptr;
};

// The fields no form shows, taken over as stored (or, for a new item, as new): the id, the
// creation time, the favourite mark and where the item was imported from.
template <typename Item, typename Record>
void keepUnshownFields(Item& item, const Record* stored, const QDateTime& now)
{
    item.id = stored ? stored->id : QUuid::createUuid();
    item.createdAt = stored ? stored->createdAt : now;
    item.modifiedAt = now;
    item.isFavorite = stored && stored->isFavorite;
    item.isScraped = stored && stored->isScraped;
    item.scrapeMachineName = stored ? stored->scrapeMachineName : std::nullopt;
    item.scrapeMachineId = stored ? stored->scrapeMachineId : std::nullopt;
}

// The record of `id` in a list, or KeychainError::itemNotFound.
template <typename Record>
const Record& storedRecord(const QList<Record>& records, const QUuid& id);

} // namespace kestrow
