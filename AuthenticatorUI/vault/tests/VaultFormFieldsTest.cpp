// The one table the item sheets draw every kind's fields from: the cards, their fields in order,
// and what an edit sheet draws otherwise.
#include "AuthenticatorUI/vault/VaultFormFields.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// "Title: field field ..." per card; "[expiry]" for the expiry card, "*" after a card whose
// secret gives way to the loading row, the folder row as "folder", the editors with their height.
QStringList outline(VaultItemType kind, bool editing)
{
    QStringList cards;
    for (const VaultFormCard::Spec& card : vaultFormCards(kind, editing)) {
        QString line =
            QString::fromUtf8(card.title) + (card.holdsSecret ? QStringLiteral("*") : QString()) + QStringLiteral(":");
        if (card.isExpiry)
            line += QStringLiteral(" [expiry ") + QString::fromUtf8(card.switchTitle) + QStringLiteral("]");
        for (const VaultFormField::Spec& field : card.fields) {
            line +=
                QLatin1Char(' ') + (field.control == VaultFormField::FolderPath ? QStringLiteral("folder")
                                                                                : QString::fromUtf8(field.controlName));
            if (field.control == VaultFormField::Editor)
                line += QLatin1Char('/') + QString::number(field.minHeight);
        }
        cards.append(line);
    }
    return cards;
}

} // namespace

TEST(VaultFormFields, EachKindDrawsItsCardsAndFieldsInOrder)
{
    struct Case {
        VaultItemType kind;
        bool editing;
        QStringList cards;
    };
    const Case cases[] = {
        {VaultItemType::password,
         false,
         {"Details: passwordNameField passwordUsernameField", "Password*: passwordSecretField passwordGenerateButton",
          "Optional: passwordWebsiteField passwordNotesField folder", "Expiration: [expiry Set Expiry Date]"}},
        {VaultItemType::apiKey,
         true,
         {"Details: apiKeyNameField", "API Key*: apiKeySecretField",
          "Optional: apiKeyWebsiteField apiKeyNotesField folder", "Expiration: [expiry Set Expiry Date]"}},
        {VaultItemType::certificate,
         false,
         {"Details: certificateNameField certificateIssuerField certificateSubjectField",
          "Expiration: [expiry Has Expiration Date]", "Certificate Data (PEM format)*: certificateTextField/180",
          "Optional: certificateNotesField folder"}},
        {VaultItemType::certificate,
         true,
         {"Details: certificateNameField certificateIssuerField certificateSubjectField",
          "Expiration: [expiry Has Expiration Date]", "Certificate Data (PEM format)*: certificateTextField/100",
          "Optional: certificateNotesField folder"}},
        {VaultItemType::secureNote,
         false,
         {"Details: noteTitleField", "Content*: noteContentField/240", "Optional: folder"}},
        {VaultItemType::secureNote,
         true,
         {"Details: noteTitleField", "Content*: noteContentField/150", "Optional: folder"}},
        {VaultItemType::sshKey,
         false,
         {"Details: sshKeyNameField sshKeyCommentField sshKeyFingerprintField folder",
          "Public Key*: sshKeyPublicField/140", "Private Key*: sshKeyPrivateField/240"}},
        {VaultItemType::sshKey,
         true,
         {"Details: sshKeyNameField sshKeyCommentField sshKeyFingerprintField folder",
          "Public Key*: sshKeyPublicField/80", "Private Key*: sshKeyPrivateField/140"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1%2").arg(static_cast<int>(c.kind)).arg(c.editing ? " editing" : "").toStdString());
        EXPECT_EQ(outline(c.kind, c.editing), c.cards);
    }
}

TEST(VaultFormFields, OnlyTheFirstFieldTakesTheFocusAndKeyTextsShrinkTheirTypeInAnEditSheet)
{
    QObject owner;
    QList<VaultFormCard*> cards;
    for (const VaultFormCard::Spec& spec : vaultFormCards(VaultItemType::sshKey, true))
        cards.append(new VaultFormCard(spec, cards.isEmpty(), &owner));
    int focused = 0;
    for (const VaultFormCard* card : cards)
        for (const VaultFormField* field : card->fields())
            focused += field->takesFocus();
    EXPECT_EQ(focused, 1);
    EXPECT_TRUE(cards[0]->fields()[0]->takesFocus());
    EXPECT_TRUE(cards[0]->holdsFocus());
    EXPECT_FALSE(cards[1]->holdsFocus());
    EXPECT_EQ(cards[1]->fields()[0]->textStyle(), VaultFormField::MonoCaption);
    EXPECT_EQ(vaultFormCards(VaultItemType::sshKey, false)[1].fields[0].textStyle, VaultFormField::Mono);
    EXPECT_EQ(vaultFormCards(VaultItemType::secureNote, true)[1].fields[0].textStyle, VaultFormField::BodyMedium)
        << "a note's content is prose in either sheet";
    EXPECT_EQ(cards[0]->fields()[2]->property(), QStringLiteral("fingerprintText"));
    EXPECT_EQ(cards[0]->fields()[2]->control(), VaultFormField::ReadOnlyText);
}
