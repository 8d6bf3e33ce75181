#pragma once

#include "core/ClipboardImportRecords.h"
#include "core/SecretTextImportParser.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

class VaultRepository;

// How one candidate is stored, beyond the candidate itself.
struct ClipboardImportStoreOptions {
    std::optional<QString> folder;
    QDateTime now;
    bool enableCLI = true;
    std::optional<QDateTime> expiry;
    // A new item's environment tags, and those the duplicate it updates is looked up with.
    QStringList environmentTags;
};

// What the import knows of the vault: its folders in the order the menu lists them, and its items
// for the duplicate check.
struct ClipboardImportVaultSnapshot {
    QStringList folders;
    ClipboardSecretImportExistingItemIndex existingItems;
};

// Reads the vault for the clipboard import and writes its items: a new item for each new
// candidate, or the one existing duplicate updated in the fields the import owns.
class ClipboardImportItemWriter final {
public:
    explicit ClipboardImportItemWriter(VaultRepository& vault) : m_vault(vault) {}

    // Throws what the vault's load throws.
    ClipboardImportVaultSnapshot load();

    // The stored item's environment tags. Throws what the vault's write throws.
    QStringList store(const SecretTextImportCandidate& candidate, ClipboardSecretImportSaveAction action,
                      const ClipboardImportStoreOptions& options,
                      const ClipboardSecretImportExistingItemIndex& existingItems);

private:
    VaultRepository& m_vault;
};

} // namespace kestrow
