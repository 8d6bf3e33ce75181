/*
 * Holds the fields of one password item while it is added or edited. An edit starts from the
 * metadata with an empty password, and loadItem() fills in the secret later; addItem() and
 * updateItem() both build what they save through makeItem(). The notifier leaves the password out,
 * so loading, wiping and generating emit passwordChanged() themselves when it moves.
 */
#include "AuthenticatorUI/vault/PasswordItemForm.h"

#include "AuthenticatorData/VaultRepository.h"

#include "core/PasswordGenerator.h"

#include "platform/Crypto.h"

namespace kestrow {

PasswordItemForm::PasswordItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                                   Settings settings, QObject* parent)
    : VaultItemForm(repository, VaultItemType::password, std::nullopt, defaultFolderPath, parent),
      m_settings(std::move(settings))
{
    fillShared(defaultFolderPath, false, {});
    startNotifying(m_notifier);
}

PasswordItemForm::PasswordItemForm(VaultRepository& repository, const PasswordMetadata& record, Settings settings,
                                   QObject* parent)
    : VaultItemForm(repository, VaultItemType::password, record.id, std::nullopt, parent),
      m_settings(std::move(settings))
{
    fill(record.makeItem({}));
    startNotifying(m_notifier);
}

PasswordItemForm::~PasswordItemForm()
{
    wipe(m_password);
}

bool PasswordItemForm::fill(const PasswordItem& item)
{
    m_name = item.name;
    m_username = item.username;
    const bool passwordMoved = replaceSecret(m_password, decodedOrEmpty(item.password));
    m_website = item.website.value_or(QString());
    m_notes = item.notes.value_or(QString());
    fillSharedFrom(item);
    return passwordMoved;
}

void PasswordItemForm::wipeSecrets()
{
    if (replaceSecret(m_password, QString()))
        Q_EMIT passwordChanged();
}

void PasswordItemForm::generate()
{
    // An empty callback falls back to the struct's defaults, 20 characters from all four sets.
    const PasswordGeneratorSettings settings = m_settings ? m_settings() : PasswordGeneratorSettings{};
    // A negative length is raised to 0 before it reaches the generator, so -5 asks for 0
    // characters.
    if (replaceSecret(m_password, PasswordGenerator::generate(std::max<qint64>(settings.length, 0), settings.uppercase,
                                                              settings.lowercase, settings.numbers, settings.symbols)))
        Q_EMIT passwordChanged();
    m_revealed = true;
    touch();
}

QList<VaultItemForm::FieldRefusal> PasswordItemForm::refusals() const
{
    QList<FieldRefusal> found;
    if (!isLossless(m_password))
        found.append({QStringLiteral("password"), invalidMessage(kind())});
    return found + VaultItemForm::refusals();
}

PasswordItem PasswordItemForm::makeItem(const PasswordMetadata* stored, const QDateTime& now) const
{
    PasswordItem item;
    // Goes first so that the form's own fields, assigned below, win over whatever is carried over
    // from the stored record.
    keepUnshownFields(item, stored, now);
    item.name = m_name;
    item.username = m_username;
    item.password = m_password.toUtf8();
    item.website = present(m_website);
    item.notes = present(m_notes);
    storeSharedInto(item);
    return PasswordItem::make(item);
}

void PasswordItemForm::loadItem()
{
    const PasswordMetadata record = storedRecord(m_repository.passwords(), *itemId());
    PasswordItem item = m_repository.loadPassword(record);
    if (fill(item))
        Q_EMIT passwordChanged();
    // Must follow fill(), which decodes these bytes into the form's text.
    crypto::secureWipe(item.password);
}

QUuid PasswordItemForm::addItem()
{
    PasswordItem item = makeItem(nullptr, now());
    m_repository.addPassword(item);
    crypto::secureWipe(item.password);
    return item.id;
}

void PasswordItemForm::updateItem()
{
    // The item is built over the record the repository passes to the callback, not over the one
    // read in loadItem(), so the unshown fields come from the save itself.
    m_repository.updatePasswordFrom(*itemId(),
                                    [this](const PasswordMetadata& stored) { return makeItem(&stored, now()); });
}

} // namespace kestrow
