#pragma once

#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace kestrow::vaultrow {

// How close a certificate is to its end: expired before now, expiring within 30 days
// (2,592,000 seconds, an end exactly now included), or neither.
enum class CertificateExpiry { none, expiringSoon, expired };
CertificateExpiry certificateExpiry(const VaultListViewModel::FolderItem& item, const QDateTime& now);

// The text under a row's title: the kind's line (trimmed, left out when empty), "  /  ", and
// "Updated " with the later of the item's created and modified dates.
QString caption(const VaultListViewModel::FolderItem& item, const QLocale& locale = QLocale());
// The row as one accessible element: the kind, the title, the user name of a password, the
// certificate's expiry, and the update date.
QString accessibleLabel(const VaultListViewModel::FolderItem& item, const QDateTime& now,
                        const QLocale& locale = QLocale());
// The later of the two dates, in the abbreviated date and short time of `locale`.
QString updateDate(const QDateTime& createdAt, const QDateTime& modifiedAt, const QLocale& locale = QLocale());
// The kind's line as stored: user name, website, issuer, nothing for a note, an SSH key's
// comment or, when that is empty, its fingerprint.
QString secondaryText(const VaultListViewModel::FolderItem& item);
// Whether two records draw the same caption and label (their texts and dates).
bool sameTexts(const VaultListViewModel::FolderItem& a, const VaultListViewModel::FolderItem& b);

} // namespace kestrow::vaultrow
