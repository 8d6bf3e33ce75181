#pragma once

#include "AuthenticatorUI/vault/VaultItemForm.h"

#include "core/SecureNoteItem.h"

namespace kestrow {

struct SecureNoteMetadata;

// The secure note form: a title and the note's text, stored byte for byte as typed.
class SecureNoteItemForm final : public VaultItemForm {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the vault list model")
    Q_PROPERTY(QString noteTitle MEMBER m_title NOTIFY changed)
    Q_PROPERTY(QString content MEMBER m_content NOTIFY changed)

public:
    SecureNoteItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                       QObject* parent = nullptr);
    SecureNoteItemForm(VaultRepository& repository, const SecureNoteMetadata& record, QObject* parent = nullptr);
    ~SecureNoteItemForm() override;

    SecureNoteItem makeItem(const SecureNoteMetadata* stored, const QDateTime& now) const;

private:
    bool requiredFieldsFilled() const override { return !m_title.isEmpty() && !m_content.isEmpty(); }
    QList<FieldRefusal> refusals() const override;
    void loadItem() override;
    QUuid addItem() override;
    void updateItem() override;
    void wipeSecrets() override { wipe(m_content); }
    void fillRecord(const SecureNoteMetadata& record);

    QString m_title;
    QString m_content;
};

} // namespace kestrow
