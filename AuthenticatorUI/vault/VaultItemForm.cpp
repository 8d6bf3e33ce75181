/*
 * Drives the add and edit sheet of a vault item for five kinds: it builds the field cards, judges
 * and shows field errors, keeps the expiry choice, and runs load and save. State changes end in
 * touch(), which refreshes the field errors and then lets the property notifiers announce changes.
 * Load and commit run queued on the form's thread, so each checks again that the form was not
 * closed meanwhile. Failures from the repository become an alert through fail(), while refused
 * input is shown beside its field. Secret text is overwritten before it is released wherever the
 * form is its sole holder.
 */
#include "AuthenticatorUI/vault/VaultItemForm.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/VaultRepository.h"

#include "platform/Crypto.h"
#include "platform/Error.h"

#include <QMetaObject>
#include <QPointer>

namespace kestrow {

namespace {

struct KindTexts {
    const char* addSave;
    const char* editTitle;
    const char* editSubtitle;
    const char* invalid;
    const char* loadFailure;
};

// The enum value is the row index, so the rows must keep the order of VaultItemType. A new kind
// needs a row here and a symbol in formSymbol.
const KindTexts& textsOf(VaultItemType kind)
{
    static const KindTexts texts[] = {
        {"Save Password", "Edit Password", "Update the sign-in details, secret, and access policy.", "Invalid password",
         "Failed to load password: "},
        {"Save API Key", "Edit API Key", "Update the key, supporting details, and access policy.", "Invalid API key",
         "Failed to load API key: "},
        {"Save Certificate", "Edit Certificate", "Update the certificate details, material, and access policy.",
         "Invalid certificate data", "Failed to load certificate: "},
        {"Save Note", "Edit Secure Note", "Update private content, organization, and access policy.", "Invalid content",
         "Failed to load note: "},
        {"Save SSH Key", "Edit SSH Key", "Update key material, metadata, and access policy.", "Invalid SSH key data",
         "Failed to load SSH key: "},
    };
    return texts[static_cast<int>(kind)];
}

constexpr qint64 kSecondsPerDay = 86'400;

} // namespace

QString formSymbol(VaultItemType kind)
{
    static const char* const symbols[] = {"key.fill", "key", "checkmark.seal", "note.text", "terminal"};
    return QString::fromLatin1(symbols[static_cast<int>(kind)]);
}

// With an item id the form starts out loading, which makes save() refuse until load() has run.
// Without one it is ready at once.
VaultItemForm::VaultItemForm(VaultRepository& repository, VaultItemType kind, std::optional<QUuid> itemId,
                             const std::optional<QString>& defaultFolderPath, QObject* parent)
    : QObject(parent),
      m_repository(repository),
      m_folderPath(defaultFolderPath.value_or(QString())),
      m_kind(kind),
      m_itemId(itemId),
      m_isLoading(itemId.has_value())
{}

VaultItemForm::~VaultItemForm() = default;

// Built on the first call and kept, so later calls return the same card objects. The const_cast
// lets this const getter hand the form itself to the cards it creates.
const QList<VaultFormCard*>& VaultItemForm::cards() const
{
    if (m_cards.isEmpty()) {
        // The keyboard starts in the first card's first field.
        auto* self = const_cast<VaultItemForm*>(this);
        for (const VaultFormCard::Spec& spec : vaultFormCards(m_kind, isEditing()))
            m_cards.append(new VaultFormCard(spec, m_cards.isEmpty(), self));
    }
    return m_cards;
}

QQmlListProperty<VaultFormCard> VaultItemForm::cardList()
{
    // The QML property reads m_cards directly, so the cards must exist before it is handed out;
    // otherwise QML would see an empty list.
    cards();
    return QQmlListProperty<VaultFormCard>(this, &m_cards);
}

QString VaultItemForm::itemIdText() const
{
    return m_itemId ? m_itemId->toString(QUuid::WithoutBraces) : QString();
}

QString VaultItemForm::title() const
{
    return isEditing() ? QString::fromLatin1(textsOf(m_kind).editTitle) : QStringLiteral("Add to Vault");
}

QString VaultItemForm::subtitle() const
{
    return isEditing() ? QString::fromLatin1(textsOf(m_kind).editSubtitle) : QString();
}

QString VaultItemForm::saveTitle() const
{
    return isEditing() ? QStringLiteral("Save") : QString::fromLatin1(textsOf(m_kind).addSave);
}

QString VaultItemForm::invalidMessage(VaultItemType kind)
{
    return QString::fromLatin1(textsOf(kind).invalid);
}

QString VaultItemForm::loadFailurePrefix(VaultItemType kind)
{
    return QString::fromLatin1(textsOf(kind).loadFailure);
}

// Needs a non-null exception pointer, since rethrowing a null one is undefined; the callers here
// pass the exception they are just handling.
QString VaultItemForm::describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromLocal8Bit(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QDateTime VaultItemForm::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// False for text with a lone surrogate, such as 0xD83D without its second half: UTF-8 cannot carry
// it, so the stored bytes would not give back what was typed.
bool VaultItemForm::isLossless(const QString& text)
{
    return QStringView(text).isValidUtf16();
}

// The text ends up empty either way; the overwriting is what depends on the buffer's ownership.
// constData() is used because data() may detach and leave the copy wiped instead of the original.
void VaultItemForm::wipe(QString& text)
{
    // Only a buffer the form holds alone: a shared one belongs to others too (the screen's field
    // holds its own, which goes with the sheet), and writing it would change their text.
    if (!text.isEmpty() && text.isDetached())
        crypto::secureWipe(const_cast<QChar*>(text.constData()), std::size_t(text.size()) * sizeof(QChar));
    text = QString();
}

// Decoding replaces malformed bytes instead of failing, so the text is encoded again and compared.
// A lone 0xFF decodes to U+FFFD, which encodes as EF BF BD; that differs, so the result is empty
// rather than altered text.
QString VaultItemForm::decodedOrEmpty(const QByteArray& bytes)
{
    QString decoded = QString::fromUtf8(bytes);
    if (decoded.toUtf8() == bytes)
        return decoded;
    wipe(decoded);
    return {};
}

std::optional<QString> VaultItemForm::folderPathToStore() const
{
    return VaultRepository::normalizeFolderPath(m_folderPath);
}

void VaultItemForm::fillShared(const std::optional<QString>& folder, bool cli, const QStringList& environments,
                               const std::optional<QDateTime>& expiry, bool autoDestroy)
{
    m_folderPath = folder.value_or(QString());
    m_isCliEnabled = cli;
    m_environments = environments;
    m_hasExpiry = expiry.has_value();
    // A stored expiry counts as chosen, so switching expiry off and on again brings back the
    // stored date instead of a new proposal.
    m_expiryChosen = m_hasExpiry;
    // Without a stored expiry the date is still set, as a proposal: a default of 90 days gives now
    // plus 90 × 86,400 = 7,776,000 seconds.
    m_expiryDate = expiry.value_or(now().addSecs(defaultExpiryDays() * kSecondsPerDay));
    m_autoDestroyOnExpiry = autoDestroy;
}

// Only the address is kept, so the kind's notifier must stay alive as long as touch() can be
// called.
void VaultItemForm::startNotifying(design::PropertyNotifier& kindProperties)
{
    m_kindNotifier = &kindProperties;
    m_notifier.reset();
    kindProperties.reset();
}

void VaultItemForm::touch()
{
    // The errors are refreshed before the signals go out, so a screen reacting to a signal finds
    // them up to date.
    refreshFieldErrors();
    m_notifier.notify();
    if (m_kindNotifier)
        m_kindNotifier->notify();
}

// Takes ownership of value and wipes whichever copy loses: the new one if nothing changed, the old
// one otherwise. The old text must be wiped before the assignment, which would release its buffer
// with the secret still in it.
bool VaultItemForm::replaceSecret(QString& field, QString value)
{
    if (value == field) {
        wipe(value);
        return false;
    }
    wipe(field);
    field = std::move(value);
    return true;
}

// --- Expiry --------------------------------------------------------------------------------------

void VaultItemForm::setHasExpiry(bool on)
{
    if (on == m_hasExpiry)
        return;
    m_hasExpiry = on;
    // A date proposed long ago would already have passed: a fresh proposal each time.
    if (on && !m_expiryChosen)
        m_expiryDate = now().addSecs(defaultExpiryDays() * kSecondsPerDay);
    touch();
}

void VaultItemForm::setExpiryDate(const QDateTime& date)
{
    if (!date.isValid() || date == m_expiryDate)
        return;
    m_expiryDate = date;
    // From here on setHasExpiry keeps this date instead of proposing a new one.
    m_expiryChosen = true;
    touch();
}

QString VaultItemForm::expiryDateText() const
{
    if (!m_expiryDate.isValid())
        return {};
    return m_expiryDate.toLocalTime().date().toString(Qt::ISODate);
}

// Takes an ISO day in local time; unreadable text and days before today leave the date unchanged.
// The time of day is carried over: with 09:00 held, picking today at 15:00 gives 15:00, while
// picking tomorrow gives 09:00.
void VaultItemForm::setExpiryDateText(const QString& text)
{
    const QDate day = QDate::fromString(text.trimmed(), Qt::ISODate);
    if (!day.isValid() || day < now().toLocalTime().date())
        return;
    const QDateTime local = m_expiryDate.isValid() ? m_expiryDate.toLocalTime() : now().toLocalTime();
    QDateTime chosen(day, local.time(), local.timeZone());
    // Today's date keeps no time of day already gone.
    if (chosen < now())
        chosen = now();
    setExpiryDate(chosen.toUTC());
}

void VaultItemForm::stepExpiryDays(int days)
{
    // Counts calendar days in local time, not spans of 86,400 seconds, so a clock change does not
    // shift the time of day. A step to before today is dropped by setExpiryDateText.
    const QDate day = (m_expiryDate.isValid() ? m_expiryDate : now()).toLocalTime().date().addDays(days);
    setExpiryDateText(day.toString(Qt::ISODate));
}

// --- Load and save -------------------------------------------------------------------------------

void VaultItemForm::startLoading()
{
    if (!isEditing())
        return;
    QMetaObject::invokeMethod(this, &VaultItemForm::load, Qt::QueuedConnection);
}

void VaultItemForm::load()
{
    if (!isEditing() || m_closed)
        return;
    try {
        m_repository.loadVaultState();
        // An exception here or from the repository ends in the alert, with m_isLoading cleared on
        // that path too. It is cleared before touch() because showsRefusalOf reads it.
        loadItem();
        m_isLoading = false;
        touch();
    } catch (...) {
        m_isLoading = false;
        fail(loadFailurePrefix(m_kind) + describe(std::current_exception()));
    }
}

QList<VaultItemForm::FieldRefusal> VaultItemForm::refusals() const
{
    // A date equal to now already counts as past. Without auto-destroy a past expiry is accepted,
    // so an expired item can still be edited.
    if (m_hasExpiry && m_autoDestroyOnExpiry && m_expiryDate <= now())
        return {{QString::fromLatin1(kExpiryField),
                 QStringLiteral("An item that destroys itself on expiry needs an expiry date in the future")}};
    return {};
}

// A new item's field stays quiet until it is touched or a save is tried, so an untouched form is
// not full of errors. An existing item shows its errors once loading ends.
bool VaultItemForm::showsRefusalOf(const QString& field) const
{
    // The expiry's refusal needs auto-destroy turned on, which only the user does.
    return m_saveTried || m_touched.contains(field) || (isEditing() && !m_isLoading) ||
           field == QLatin1String(kExpiryField);
}

QString VaultItemForm::fieldError(const QString& field) const
{
    if (!showsRefusalOf(field))
        return {};
    for (const FieldRefusal& refusal : refusals())
        if (refusal.field == field)
            return refusal.message;
    return {};
}

void VaultItemForm::touchField(const QString& field)
{
    if (field.isEmpty() || m_touched.contains(field))
        return;
    m_touched.insert(field);
    touch();
}

// Applies the same rule as fieldError, first refusal wins, but works out the refusals once for all
// the cards. A field without a refusal gets an empty text, which clears its earlier message.
void VaultItemForm::refreshFieldErrors()
{
    if (m_cards.isEmpty())
        return;
    const QList<FieldRefusal> all = refusals();
    for (VaultFormCard* card : std::as_const(m_cards))
        for (VaultFormField* field : card->fields()) {
            QString shown;
            if (showsRefusalOf(field->property()))
                for (const FieldRefusal& refusal : all)
                    if (refusal.field == field->property()) {
                        shown = refusal.message;
                        break;
                    }
            field->setErrorText(shown);
        }
}

void VaultItemForm::save()
{
    if (m_closed || m_isLoading)
        return;
    if (!requiredFieldsFilled() || !refusals().isEmpty()) {
        // Shown beside the fields, not in the alert: the user sees where to mend.
        if (!m_saveTried) {
            m_saveTried = true;
            touch();
        }
        return;
    }
    // Queued, so save() returns to its caller before the repository is written and before any
    // signal can lead to the form's removal.
    QMetaObject::invokeMethod(this, &VaultItemForm::commit, Qt::QueuedConnection);
}

void VaultItemForm::commit()
{
    if (m_closed)
        return;
    // Stays null when editing, so added is sent only for a new item.
    QUuid newId;
    try {
        if (isEditing())
            updateItem();
        else
            newId = addItem();
    } catch (...) {
        fail(describe(std::current_exception()));
        return;
    }
    // A receiver may delete the form while handling a signal, so the pointer is checked before
    // each further one. The order is added, saved, dismissRequested; a failed write sends none of
    // them and leaves the form open.
    QPointer<VaultItemForm> alive(this);
    if (!newId.isNull())
        Q_EMIT added(newId.toString(QUuid::WithoutBraces));
    if (!alive)
        return;
    Q_EMIT saved();
    if (alive)
        Q_EMIT dismissRequested();
}

void VaultItemForm::fail(const QString& message)
{
    m_errorMessage = message;
    m_showError = true;
    touch();
}

void VaultItemForm::dismissError()
{
    // The message stays until the next failure replaces it.
    m_showError = false;
    touch();
}

void VaultItemForm::conceal()
{
    if (!m_revealed)
        return;
    m_revealed = false;
    touch();
}

void VaultItemForm::close()
{
    if (m_closed)
        return;
    // Set first, so a load or commit still waiting in the queue returns without touching the
    // repository. The secrets are wiped before touch(), so screens that read again find them gone.
    m_closed = true;
    m_revealed = false;
    wipeSecrets();
    touch();
}

// Returns a reference into the caller's list, valid only while that list lives unchanged, so it
// must not be given a temporary whose result is kept. An unknown id throws instead of returning a
// null.
template <typename Record>
const Record& storedRecord(const QList<Record>& records, const QUuid& id)
{
    for (const Record& record : records)
        if (record.id == id)
            return record;
    throw KeychainError::itemNotFound();
}

// The template's body is in this source file, so other sources can link only against the types
// instantiated here; a new record type needs its own line.
template const PasswordMetadata& storedRecord(const QList<PasswordMetadata>&, const QUuid&);
template const APIKeyMetadata& storedRecord(const QList<APIKeyMetadata>&, const QUuid&);
template const CertificateMetadata& storedRecord(const QList<CertificateMetadata>&, const QUuid&);
template const SecureNoteMetadata& storedRecord(const QList<SecureNoteMetadata>&, const QUuid&);
template const SSHKeyMetadata& storedRecord(const QList<SSHKeyMetadata>&, const QUuid&);

} // namespace kestrow
