#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrow {

enum class LegacyMetadataMigrationErrorCode {
    undecodable,  // the file does not decode as the records of its blob; it stays in place
    removeFailed, // the file could not be deleted
};

// A legacy file the migration left where it was.
class LegacyMetadataMigrationError final : public CodedError<LegacyMetadataMigrationErrorCode> {
public:
    // "The legacy file does not hold valid <what> and was left in place: <detail>"
    static LegacyMetadataMigrationError undecodable(const QString& what, const QString& detail);
    // "Could not delete the legacy file <path>"
    static LegacyMetadataMigrationError removeFailed(const QString& path);

private:
    LegacyMetadataMigrationError(LegacyMetadataMigrationErrorCode code, QString message);
};

} // namespace kestrow
