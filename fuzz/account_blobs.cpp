// The account store's keychain blobs and the legacy metadata files of earlier versions: both
// arrive from outside (another machine's synchronized copy, a file in the documents folder).
// Decoding either fails with a decoding error or gives records that write and read back equal;
// the legacy decode check only ever refuses with its own error.
#include "AuthenticatorData/AccountDeletionTombstone.h"
#include "AuthenticatorData/AccountMetadata.h"
#include "AuthenticatorData/LegacyMetadataMigration.h"
#include "AuthenticatorData/LegacyMetadataMigrationError.h"

#include "core/JsonDecoding.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template <typename Record>
void roundTrip(const QByteArray& bytes)
{
    QList<Record> records;
    try {
        records = Record::decodeList(bytes);
    } catch (const kestrow::JsonDecodingError&) {
        return;
    }
    if (Record::decodeList(Record::encodeList(records, QJsonDocument::Compact)) != records)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Format = kestrow::LegacyMetadataMigrationJob::Format;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    roundTrip<kestrow::AccountMetadata>(bytes);
    roundTrip<kestrow::AccountDeletionTombstone>(bytes);
    kestrow::LegacyMetadataMigration::hasContent(bytes);
    for (const Format format :
         {Format::accountMetadata, Format::accountFolders, Format::vaultPasswords, Format::vaultCertificates,
          Format::vaultNotes, Format::vaultSSHKeys, Format::vaultFolders}) {
        try {
            kestrow::LegacyMetadataMigration::checkDecodes(format, bytes);
        } catch (const kestrow::LegacyMetadataMigrationError&) {}
    }
    return 0;
}
