#pragma once

// The four kinds besides passwords as the vault benchmarks fill them: item `i` of each, its
// record appended to its list and its secret stored. `common(record, i, kind)` sets what every
// kind shares (id, dates, folder).
#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultKeychainStore.h"

#include <QList>
#include <QString>

namespace kestrow::bench {

template <typename Common>
void addOtherKindsItem(int i, Common&& common, VaultKeychainStore& secrets, QList<APIKeyMetadata>& apiKeys,
                       QList<CertificateMetadata>& certificates, QList<SecureNoteMetadata>& notes,
                       QList<SSHKeyMetadata>& sshKeys)
{
    APIKeyMetadata apiKey;
    common(apiKey, i, VaultItemType::apiKey);
    apiKey.name = QStringLiteral("token-%1").arg(i, 5, 10, QLatin1Char('0'));
    secrets.saveAPIKey(QByteArray("key-") + QByteArray::number(i), apiKey.id);
    apiKeys.append(apiKey);

    CertificateMetadata certificate;
    common(certificate, i, VaultItemType::certificate);
    certificate.name = QStringLiteral("host-%1").arg(i, 5, 10, QLatin1Char('0'));
    certificate.issuer = QStringLiteral("CN=Internal CA %1").arg(i % 7);
    secrets.saveCertificate(QByteArray(1200, 'c'), QByteArray(1700, 'k'), certificate.id);
    certificates.append(certificate);

    SecureNoteMetadata note;
    common(note, i, VaultItemType::secureNote);
    note.title = QStringLiteral("note-%1").arg(i, 5, 10, QLatin1Char('0'));
    secrets.saveNote(QByteArray(300, 'n'), note.id);
    notes.append(note);

    SSHKeyMetadata sshKey;
    common(sshKey, i, VaultItemType::sshKey);
    sshKey.name = QStringLiteral("key-%1").arg(i, 5, 10, QLatin1Char('0'));
    sshKey.publicKey = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI%1 key").arg(i);
    sshKey.fingerprint = QStringLiteral("SHA256:%1").arg(i);
    secrets.saveSSHKeyPair(sshKey.publicKey.toUtf8(), QByteArray(400, 'p'), sshKey.id);
    sshKeys.append(sshKey);
}

} // namespace kestrow::bench
