// Stored item records arrive from outside (another machine's synchronized copy). Whatever the
// one-pass record reader takes, QJsonDocument and the records' fromJson read alike: a list to the
// same records, member for member, with nothing left unread; a lone record to the one record the
// same text gives as a list's only element. Everything else it declines, and never crashes.
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/internal/MetadataListText.h"
#include "AuthenticatorData/internal/MetadataRecordReader.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

template <typename Record>
QByteArray exactly(const Record& record)
{
    return QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact);
}

template <typename Record>
std::optional<kestrow::VaultMetadataStore::LoadedList<Record>> withQt(const QByteArray& text)
{
    try {
        return kestrow::metadata::decodeListWithQt<Record>(text, QStringLiteral("fuzz"));
    } catch (const kestrow::MetadataLoadError&) {
        return std::nullopt;
    }
}

template <typename Record>
void sameRecords(const QList<Record>& read, const QByteArray& listText)
{
    const auto qt = withQt<Record>(listText);
    check(qt.has_value() && qt->problems.isEmpty() && qt->unreadable.isEmpty() && qt->records.size() == read.size());
    for (qsizetype i = 0; i < read.size(); ++i)
        check(exactly(read[i]) == exactly(qt->records[i]) && read[i] == qt->records[i]);
}

template <typename Record>
void readsAsQt(const QByteArray& bytes)
{
    if (const auto list = kestrow::metadata::RecordTextReader<Record>().readList(bytes))
        sameRecords(*list, bytes);
    if (const auto record = kestrow::metadata::RecordTextReader<Record>().read(bytes))
        sameRecords(QList<Record>{*record}, "[" + bytes + "]");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    readsAsQt<kestrow::PasswordMetadata>(bytes);
    readsAsQt<kestrow::APIKeyMetadata>(bytes);
    readsAsQt<kestrow::CertificateMetadata>(bytes);
    readsAsQt<kestrow::SecureNoteMetadata>(bytes);
    readsAsQt<kestrow::SSHKeyMetadata>(bytes);
    return 0;
}
