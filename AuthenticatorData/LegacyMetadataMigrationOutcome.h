#pragma once

#include <QString>

namespace kestrow {

// What the migration of one legacy file did.
enum class LegacyMetadataMigrationOutcome {
    migrated,        // the file's data went into the keychain and the file was deleted
    alreadyMigrated, // the keychain already held data for the key; the file was deleted
    nothingToDo,     // no file, or a file without content that was deleted
};

// The case name: "migrated", "alreadyMigrated", "nothingToDo".
inline QString rawValue(LegacyMetadataMigrationOutcome outcome)
{
    switch (outcome) {
    case LegacyMetadataMigrationOutcome::migrated:
        return QStringLiteral("migrated");
    case LegacyMetadataMigrationOutcome::alreadyMigrated:
        return QStringLiteral("alreadyMigrated");
    case LegacyMetadataMigrationOutcome::nothingToDo:
        return QStringLiteral("nothingToDo");
    }
    return QStringLiteral("nothingToDo");
}

} // namespace kestrow
