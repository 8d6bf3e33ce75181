#include "AuthenticatorUI/vault/gallery/GalleryVault.h"

namespace kestrow::gallery {

void GalleryVault::fill()
{
    for (const char* folder : {"Workspaces/api-gateway", "Personal", "Work/Cloud"})
        repository->createFolder(QString::fromLatin1(folder), VaultItemType::password);
    PasswordItem github;
    github.name = QStringLiteral("GitHub");
    github.username = QStringLiteral("dana@example.org");
    github.password = "fixture-password";
    github.isFavorite = true;
    repository->addPassword(stamped(github, QStringLiteral("Work")));
    PasswordItem mail;
    mail.name = QStringLiteral("Mail");
    mail.username = QStringLiteral("dana");
    mail.password = "fixture-password";
    mail.isCliEnabled = false;
    repository->addPassword(stamped(mail, QStringLiteral("Personal")));
    APIKeyItem stripe;
    stripe.name = QStringLiteral("Stripe live key");
    stripe.website = QStringLiteral("dashboard.stripe.com");
    stripe.key = "fixture-key";
    repository->addAPIKey(stamped(stripe, QStringLiteral("Workspaces/api-gateway")));
    CertificateItem edge;
    edge.name = QStringLiteral("edge.example.net");
    edge.issuer = QStringLiteral("Example Issuing CA");
    edge.certificateData = "fixture-certificate";
    edge.isCliEnabled = false;
    repository->addCertificate(stamped(edge, QStringLiteral("Work/Cloud")));
    SecureNoteItem wifi;
    wifi.title = QStringLiteral("Office wifi");
    wifi.content = "fixture-note";
    wifi.isCliEnabled = false;
    repository->addNote(stamped(wifi, QString()));
    SSHKeyItem deploy;
    deploy.name = QStringLiteral("Deploy key");
    deploy.publicKey = "ssh-ed25519 AAAAfixture deploy";
    deploy.privateKey = "fixture-private-key";
    deploy.fingerprint = QStringLiteral("SHA256:8f2cQm1x");
    repository->addSSHKey(stamped(deploy, QStringLiteral("Work/Cloud")));
}

} // namespace kestrow::gallery
