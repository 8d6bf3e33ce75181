/*
 * Describes the entry forms as data: vaultFormCards() lists the cards and fields for each kind of
 * vault item, VaultFormCard turns one such description into field objects, and VaultFormField adds
 * the error text, which can change later. The property names match those the item forms declare,
 * such as `noteTitle` and `fingerprintText`, so a rename has to be made in both places.
 */
#include "AuthenticatorUI/vault/VaultFormFields.h"

namespace kestrow {

VaultFormField::VaultFormField(const Spec& spec, bool takesFocus, QObject* parent)
    : QObject(parent), m_spec(spec), m_takesFocus(takesFocus)
{}

void VaultFormField::setErrorText(const QString& text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

VaultFormCard::VaultFormCard(const Spec& spec, bool focusFirst, QObject* parent) : QObject(parent), m_spec(spec)
{
    // m_fields is empty only on the first pass, so at most the first field takes focus. The card
    // is the parent of its fields and deletes them with itself.
    for (const VaultFormField::Spec& field : spec.fields)
        m_fields.append(new VaultFormField(field, focusFirst && m_fields.isEmpty(), this));
}

bool VaultFormCard::holdsFocus() const
{
    // A card without fields, such as Expiration, holds no focus. Looking at the first field is
    // enough because the constructor never gives focus to a later one.
    return !m_fields.isEmpty() && m_fields.first()->takesFocus();
}

QQmlListProperty<VaultFormField> VaultFormCard::fieldList()
{
    // Refers to m_fields itself and not to a copy, so the property depends on this card staying
    // alive.
    return QQmlListProperty<VaultFormField>(this, &m_fields);
}

QList<VaultFormCard::Spec> vaultFormCards(VaultItemType kind, bool editing)
{
    using F = VaultFormField;
    const F::Spec folder{F::FolderPath};
    // Unlike the editors below, notes keep the height 64 whether adding or editing.
    const auto notes = [](const char* name) { return F::Spec{F::LabelledEditor, "notes", "Notes", name, "", 64}; };
    // Key texts and note contents: shorter in an edit sheet, and key texts in the smaller mono type.
    const auto editor = [editing](const char* property, const char* label, const char* name, int editHeight,
                                  int addHeight, F::TextStyle style) {
        // Only Mono shrinks: the public key editor is 140 high in Mono when adding and 80 in
        // MonoCaption when editing, while note content goes from 240 to 150 and stays BodyMedium.
        const F::TextStyle shown = style == F::Mono && editing ? F::MonoCaption : style;
        return F::Spec{F::Editor, property, label, name, "", editing ? editHeight : addHeight, shown};
    };
    // Shared by passwords and API keys. Certificates spell out their own expiry card with other
    // labels, and notes and SSH keys have none.
    const VaultFormCard::Spec expiry{"Expiration", {}, false, true};
    switch (kind) {
    case VaultItemType::password:
        return {
            {"Details",
             {{F::Text, "name", "Name", "passwordNameField", "e.g. GitHub"},
              {F::Text, "username", "Username or Email", "passwordUsernameField", "e.g. you@example.com"}}},
            {"Password",
             {{F::Secret, "password", "Password", "passwordSecretField", "Password", 0, F::Body, "Show password",
               "Hide password"},
              {F::GenerateButton, "", "Generate Strong Password", "passwordGenerateButton"}},
             true},
            {"Optional",
             {{F::Text, "website", "Website URL", "passwordWebsiteField", "e.g. github.com"},
              notes("passwordNotesField"),
              folder}},
            expiry,
        };
    case VaultItemType::apiKey:
        return {
            {"Details", {{F::Text, "name", "Name", "apiKeyNameField", "e.g. Stripe"}}},
            {"API Key",
             {{F::Secret, "key", "API Key", "apiKeySecretField", "API Key", 0, F::Body, "Show API key", "Hide API key"}},
             true},
            {"Optional",
             {{F::Text, "website", "Website URL", "apiKeyWebsiteField", "e.g. dashboard.stripe.com"},
              notes("apiKeyNotesField"),
              folder}},
            expiry,
        };
    case VaultItemType::certificate:
        return {
            {"Details",
             {{F::Text, "name", "Name", "certificateNameField", "Certificate name"},
              {F::Text, "issuer", "Issuer (optional)", "certificateIssuerField", "Issuer"},
              {F::Text, "subject", "Subject (optional)", "certificateSubjectField", "Subject"}}},
            {"Expiration", {}, false, true, "Has Expiration Date", "Expires", false},
            {"Certificate Data (PEM format)",
             {editor("certificateText", "Certificate Data (PEM format)", "certificateTextField", 100, 180, F::Mono)},
             true},
            {"Optional", {notes("certificateNotesField"), folder}},
        };
    case VaultItemType::secureNote:
        return {
            {"Details", {{F::Text, "noteTitle", "Title", "noteTitleField", "Note title"}}},
            {"Content", {editor("content", "Content", "noteContentField", 150, 240, F::BodyMedium)}, true},
            {"Optional", {folder}},
        };
    // There is no Optional card here, so the folder sits under Details. The fingerprint is
    // read-only because the form derives it from the public key.
    case VaultItemType::sshKey:
        return {
            {"Details",
             {{F::Text, "name", "Name", "sshKeyNameField", "Key name"},
              {F::Text, "comment", "Comment", "sshKeyCommentField", "Comment"},
              {F::ReadOnlyText, "fingerprintText", "Fingerprint", "sshKeyFingerprintField", "SHA256:\u2026", 0,
               F::MonoCaption},
              folder}},
            {"Public Key", {editor("publicKey", "Public Key", "sshKeyPublicField", 80, 140, F::Mono)}, true},
            {"Private Key", {editor("privateKey", "Private Key", "sshKeyPrivateField", 140, 240, F::Mono)}, true},
        };
    }
    // Reached only by a kind that matches no case, which gets no cards.
    return {};
}

} // namespace kestrow
