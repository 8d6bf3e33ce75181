// What each keychain status reads as: a sentence that says what happened and what to do, never
// the number.
#include "platform/KeychainStatusSentence.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Runs a fixed table of status codes through keychainStatusSentence and checks two things for
// each: the exact wording, and that the code's digits don't leak into the text.
TEST(KeychainStatusSentenceTest, EveryStatusTheStoresAnswerHasItsOwnSentence)
{
    struct Row {
        OSStatus status;
        const char* sentence;
    };
    // Sentences may repeat: -25291 and -25308 share one because the remedy is the same, and -1 and
    // -67585 both expect the general restart advice.
    const Row rows[] = {
        {-25291, "The vault's master key could not be read: unlock your login keyring and try again."},
        {-25308, "The vault's master key could not be read: unlock your login keyring and try again."},
        {-25293, "The vault's master key does not open its keychain: the key in your login keyring or key file "
                 "belongs to another vault, or the key file is not private to you."},
        {-36, "The vault's keychain database could not be read or written: check that the disk has space and that "
              "Kestrow's data directory belongs to you."},
        {-26275, "A value in the vault's keychain could not be opened: the keychain database is damaged or was "
                 "copied from another vault."},
        {-50, "The vault's keychain refused an item it cannot store."},
        {-25299, "The vault's keychain already holds this item."},
        {-25300, "The vault's keychain does not hold this item."},
        {-34018, "This program is not allowed to use the vault's keychain: run the Kestrow installed for this user."},
        {-128, "The keychain request was cancelled."},
        {0, "The vault's keychain reported no error."},
        {-1, "The vault's keychain failed unexpectedly: restart Kestrow and try again."},
        {-67585, "The vault's keychain failed unexpectedly: restart Kestrow and try again."},
    };
    for (const Row& row : rows) {
        // Adds the status to any failure message, since the EXPECT checks don't stop the loop and
        // several rows may fail in one run.
        SCOPED_TRACE(row.status);
        const QString sentence = keychainStatusSentence(row.status);
        EXPECT_EQ(sentence, QString::fromUtf8(row.sentence));
        // mid(1) drops the minus sign, so -25291 is searched for as "25291". For 0 it leaves an
        // empty string, which every string contains, hence the exemption.
        EXPECT_FALSE(sentence.contains(QString::number(row.status).mid(1)) && row.status != 0);
    }
}

} // namespace
