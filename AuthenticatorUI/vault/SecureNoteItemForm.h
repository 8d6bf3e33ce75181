/*
 * Declares the form for adding or editing one secure note, which QML can use but not create. A new
 * form takes a folder path; an edit takes the note's metadata, whose title shows before the text
 * is loaded. Title changes go through edit(), while the text goes through editSecret() with its
 * own signal, since the notifier is told to leave `content` out.
 */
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
    Q_PROPERTY(QString noteTitle READ noteTitle WRITE setNoteTitle NOTIFY noteTitleChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)

public:
    SecureNoteItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                       QObject* parent = nullptr);
    SecureNoteItemForm(VaultRepository& repository, const SecureNoteMetadata& record, QObject* parent = nullptr);
    ~SecureNoteItemForm() override;

    QString noteTitle() const { return m_title; }
    void setNoteTitle(const QString& text) { edit(m_title, text); }
    QString content() const { return m_content; }
    void setContent(const QString& text) { editSecret(m_content, text, &SecureNoteItemForm::contentChanged); }

    // `stored` is null for a new note; otherwise the fields the form does not show are carried
    // over from it.
    SecureNoteItem makeItem(const SecureNoteMetadata* stored, const QDateTime& now) const;

Q_SIGNALS:
    void noteTitleChanged();
    void contentChanged();

private:
    // Only emptiness counts here: a title or text of one space is filled.
    bool requiredFieldsFilled() const override { return !m_title.isEmpty() && !m_content.isEmpty(); }
    QList<FieldRefusal> refusals() const override;
    void loadItem() override;
    QUuid addItem() override;
    void updateItem() override;
    void wipeSecrets() override;
    void fillRecord(const SecureNoteMetadata& record);

    QString m_title;
    QString m_content;
    // The typed secret is the form's to tell: never copied into the notifier.
    design::PropertyNotifier m_notifier{this, staticMetaObject, {"content"}};
};

} // namespace kestrow
