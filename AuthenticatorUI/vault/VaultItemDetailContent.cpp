// What the detail pane shows of the loaded item: its rows and blocks, masked until revealed and
// while locked, its notes, dates, environments and where it came from.
#include "AuthenticatorUI/vault/VaultItemDetailRows.h"

#include "AuthenticatorUI/vault/VaultSecretCopy.h"

#include <QLocale>

namespace kestrow {

using vaultdetail::field;
using vaultdetail::strictText;

// --- Content ---------------------------------------------------------------------------------

QVariantList VaultItemDetailViewModel::fields() const
{
    // The lock is read once for the whole list, so every row built in this call agrees on it.
    const bool unlocked = !locked();
    const auto secretRow = [&](const QString& id, const QString& label, const QByteArray& bytes, const QString& noun,
                               const QString& copyLabel) {
        // Both conditions are needed: a field revealed earlier is masked as soon as the vault
        // reports itself locked, even if its id is still in m_revealed.
        const bool revealed = m_revealed.contains(id) && unlocked;
        // The bytes become text only for a revealed row, so a masked one makes no readable copy of
        // the secret. Bytes that are not strict UTF-8 give no text, and the row then shows "***"
        // while still counting as revealed, so its button still reads "Hide".
        const std::optional<QString> text = revealed ? strictText(bytes) : std::nullopt;
        // The mask is one constant for every secret, so it gives away neither its length nor
        // whether it is empty.
        QVariantMap row = field(id, label, revealed ? text.value_or(QStringLiteral("***")) : kMask16);
        // Only the revealed text is set in mono; the mask keeps the ordinary type.
        row[QStringLiteral("mono")] = revealed;
        row[QStringLiteral("revealable")] = true;
        row[QStringLiteral("revealed")] = revealed;
        row[QStringLiteral("revealLabel")] = (revealed ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + noun;
        row[QStringLiteral("copyLabel")] = copyLabel;
        // field() has set this to the shown value, which for a masked row is the mask itself, so
        // it is replaced with a word that can be read aloud.
        row[QStringLiteral("accessibleValue")] =
            revealed ? row.value(QStringLiteral("value")).toString() : QStringLiteral("Hidden");
        return row;
    };
    const auto websiteRow = [&](const std::optional<QString>& website) -> std::optional<QVariantMap> {
        // A missing website and an empty one are treated alike: no row at all, rather than a row
        // with a blank value.
        if (!website || website->isEmpty())
            return std::nullopt;
        QVariantMap row = field(QStringLiteral("website"), QStringLiteral("Website"), *website);
        row[QStringLiteral("copyLabel")] = QStringLiteral("Copy Website");
        // This is the same test openWebsite makes, so a row is marked as a link only when opening
        // it can get as far as a URL. An address that is refused still appears as plain text and
        // can still be copied.
        row[QStringLiteral("opensLink")] = websiteUrl(*website).has_value();
        // An address is read by its start and its end: one line that loses its middle, whole in
        // its tooltip, never broken mid-word.
        row[QStringLiteral("elidesMiddle")] = true;
        return row;
    };
    QVariantList rows;
    // At most one branch matches the loaded item. Before a load, and for certificates and secure
    // notes, none does and the list is empty: notes are shown through blocks(), certificates
    // through certificateInfo() and the data views.
    if (const auto* apiKey = std::get_if<APIKeyItem>(&m_item)) {
        rows.append(secretRow(QStringLiteral("key"), QStringLiteral("API Key"), apiKey->key, QStringLiteral("API key"),
                              secretCopyTitle(VaultItemType::apiKey)));
        if (auto row = websiteRow(apiKey->website))
            rows.append(*row);
    } else if (const auto* password = std::get_if<PasswordItem>(&m_item)) {
        QVariantMap user = field(QStringLiteral("username"), QStringLiteral("Username"), password->username);
        user[QStringLiteral("copyLabel")] = QStringLiteral("Copy Username");
        rows.append(user);
        rows.append(secretRow(QStringLiteral("password"), QStringLiteral("Password"), password->password,
                              QStringLiteral("password"), secretCopyTitle(VaultItemType::password)));
        if (auto row = websiteRow(password->website))
            rows.append(*row);
    } else if (const auto* sshKey = std::get_if<SSHKeyItem>(&m_item)) {
        rows.append(field(QStringLiteral("comment"), QStringLiteral("Comment"), sshKey->comment));
        rows.append(field(QStringLiteral("fingerprint"), QStringLiteral("Fingerprint"), sshKey->fingerprint));
    }
    return rows;
}

// Long texts are given here rather than in fields(): two blocks for an SSH key, public before
// private, one for a secure note and none for the other kinds. They follow the same reveal rule as
// secretRow, but build their maps by hand because their labels and styles differ.
QVariantList VaultItemDetailViewModel::blocks() const
{
    const bool unlocked = !locked();
    QVariantList result;
    if (const auto* sshKey = std::get_if<SSHKeyItem>(&m_item)) {
        QVariantMap publicKey =
            field(QStringLiteral("publicKey"), QStringLiteral("Public Key"), QString::fromUtf8(sshKey->publicKey));
        publicKey[QStringLiteral("copyLabel")] = QStringLiteral("Copy Public Key");
        publicKey[QStringLiteral("mono")] = true;
        result.append(publicKey);
        // The id looked up here must equal the row's id, and copyField matches the same word; a
        // change in one place alone would break the reveal or the copy.
        const bool revealed = m_revealed.contains(QStringLiteral("privateKey")) && unlocked;
        // Key texts are shown with every ill-formed sequence as U+FFFD, never refused.
        QVariantMap privateKey = field(QStringLiteral("privateKey"), QStringLiteral("Private Key"),
                                       revealed ? QString::fromUtf8(sshKey->privateKey) : kMask8);
        privateKey[QStringLiteral("copyLabel")] = secretCopyTitle(VaultItemType::sshKey);
        privateKey[QStringLiteral("mono")] = true;
        privateKey[QStringLiteral("revealable")] = true;
        privateKey[QStringLiteral("revealed")] = revealed;
        privateKey[QStringLiteral("revealStyle")] = QStringLiteral("text");
        privateKey[QStringLiteral("revealTitle")] = revealed ? QStringLiteral("Hide") : QStringLiteral("Show");
        privateKey[QStringLiteral("revealLabel")] =
            revealed ? QStringLiteral("Hide private key") : QStringLiteral("Show private key");
        privateKey[QStringLiteral("accessibleValue")] =
            revealed ? privateKey.value(QStringLiteral("value")) : QStringLiteral("Hidden");
        result.append(privateKey);
    } else if (const auto* note = std::get_if<SecureNoteItem>(&m_item)) {
        const bool revealed = m_revealed.contains(QStringLiteral("content")) && unlocked;
        // A revealed note that is not strict UTF-8 comes out as empty text, where secretRow would
        // put "***".
        const QString text = revealed ? strictText(note->content).value_or(QString()) : kMask16;
        QVariantMap content = field(QStringLiteral("content"), QStringLiteral("Content"), text);
        content[QStringLiteral("copyLabel")] = QStringLiteral("Copy Content");
        content[QStringLiteral("revealable")] = true;
        content[QStringLiteral("revealed")] = revealed;
        content[QStringLiteral("revealLabel")] =
            revealed ? QStringLiteral("Hide content") : QStringLiteral("Show content");
        // The local text is reused so that the accessible value and the shown one cannot differ.
        content[QStringLiteral("accessibleValue")] = revealed ? text : QStringLiteral("Hidden");
        result.append(content);
    }
    return result;
}

QString VaultItemDetailViewModel::notes() const
{
    // There is one overload for each kind and one for the empty state, so a kind added to the
    // variant does not compile until its notes are decided here. Secure notes and SSH keys return
    // nothing, which ends as an empty string. A loaded certificate without notes of its own falls
    // back to those of its record.
    struct Notes {
        std::optional<QString> fallback;
        std::optional<QString> operator()(const std::monostate&) const { return fallback; }
        std::optional<QString> operator()(const PasswordItem& i) const { return i.notes; }
        std::optional<QString> operator()(const APIKeyItem& i) const { return i.notes; }
        std::optional<QString> operator()(const CertificateItem& i) const { return i.notes ? i.notes : fallback; }
        std::optional<QString> operator()(const SecureNoteItem&) const { return std::nullopt; }
        std::optional<QString> operator()(const SSHKeyItem&) const { return std::nullopt; }
    };
    // A certificate shows its stored notes before the item is loaded; the other kinds only after.
    std::optional<QString> fallback;
    if (m_kind == VaultItemType::certificate && m_record)
        if (const auto* record = m_record->recordIf<CertificateMetadata>())
            fallback = record->notes;
    return visitItem(Notes{fallback}).value_or(QString());
}

QString VaultItemDetailViewModel::formatDate(const QDateTime& date) const
{
    // An invalid date is how itemDate says that no date is known, so it becomes empty text instead
    // of a formatted blank.
    if (!date.isValid())
        return QString();
    const QLocale locale;
    // Date and time are both taken from the one converted value, so they belong to the same local
    // moment even when the conversion crosses midnight.
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString VaultItemDetailViewModel::createdText() const
{
    // The two arguments name the same date for two sources: the member pointer picks it from a
    // certificate's list record, the flag from a loaded item. They must agree, or the date would
    // change its meaning when the load finishes.
    return formatDate(itemDate(&CertificateMetadata::createdAt, true));
}
QString VaultItemDetailViewModel::modifiedText() const
{
    return formatDate(itemDate(&CertificateMetadata::modifiedAt, false));
}

// The loaded item's creation or modification date; a certificate's stored one before it loads.
QDateTime VaultItemDetailViewModel::itemDate(QDateTime CertificateMetadata::*stored, bool created) const
{
    // Once an item is loaded its own dates are final and the record is no longer asked.
    if (hasItem())
        return visitItem([created](const auto& i) -> QDateTime {
            // std::visit compiles this lambda for every alternative, the empty one included, and
            // that one has no date members. The if constexpr drops the other branch for it; a
            // plain if would not compile.
            if constexpr (std::is_same_v<std::decay_t<decltype(i)>, std::monostate>)
                return {};
            else
                return created ? i.createdAt : i.modifiedAt;
        });
    if (m_kind == VaultItemType::certificate && m_record)
        if (const auto* record = m_record->recordIf<CertificateMetadata>())
            return record->*stored;
    return {};
}

QString VaultItemDetailViewModel::expiresText() const
{
    // Only passwords and API keys carry an expiry in the footer; a certificate's is in its card.
    if (const auto* item = std::get_if<PasswordItem>(&m_item); item && item->expiresAt)
        return formatDate(*item->expiresAt);
    if (const auto* item = std::get_if<APIKeyItem>(&m_item); item && item->expiresAt)
        return formatDate(*item->expiresAt);
    return QString();
}

QStringList VaultItemDetailViewModel::environments() const
{
    // Every kind of item carries this list, so one generic visitor serves them all; before a load,
    // and after a failed one, it is empty.
    return visitItem([](const auto& i) -> QStringList {
        if constexpr (std::is_same_v<std::decay_t<decltype(i)>, std::monostate>)
            return {};
        else
            return i.environments;
    });
}

bool VaultItemDetailViewModel::isCliEnabled() const
{
    // This stays false until an item is loaded, so the pane does not claim command line access it
    // has not yet read.
    return visitItem([](const auto& i) -> bool {
        if constexpr (std::is_same_v<std::decay_t<decltype(i)>, std::monostate>)
            return false;
        else
            return i.isCliEnabled;
    });
}

bool VaultItemDetailViewModel::isAdopted() const
{
    // A loaded key decides alone, even when its flag is false. The list record answers only while
    // no key is loaded, and all other kinds give false.
    if (const auto* sshKey = std::get_if<SSHKeyItem>(&m_item))
        return sshKey->isScraped;
    if (m_kind == VaultItemType::sshKey && m_record)
        if (const auto* record = m_record->recordIf<SSHKeyMetadata>())
            return record->isScraped;
    return false;
}

} // namespace kestrow
