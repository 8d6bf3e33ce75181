// A list reply read while it arrives, in pieces cut anywhere, reads as the same reply held whole:
// taken or declined alike, and when taken, the same envelope and the same summaries in the same
// order. Declined, the reader hands the whole reply back for the usual decoding. The first byte
// of the input chooses how the reply is cut; the rest is the reply.
#include "bridge/BridgeListReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace kestrow;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Copied {
    BridgeListReply::Kind kind;
    QByteArray id, name, detail;
    std::optional<QByteArray> folderPath, scrapeMachineName, scrapeMachineId;
    bool isCliEnabled, isScraped;
    bool operator==(const Copied&) const = default;
};

std::optional<QByteArray> copied(const std::optional<QByteArrayView>& view)
{
    return view ? std::optional(view->toByteArray()) : std::nullopt;
}

Copied copyOf(BridgeListReply::Kind kind, const BridgeListedSummary& s)
{
    return {kind,
            s.id.toByteArray(),
            s.name.toByteArray(),
            s.detail.toByteArray(),
            copied(s.folderPath),
            copied(s.scrapeMachineName),
            copied(s.scrapeMachineId),
            s.isCliEnabled,
            s.isScraped};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Pieces of 1 to 16 bytes, or of 17 to 4,000 in steps of 16.
    const std::uint8_t cut = data[0];
    const qsizetype chunk = cut < 16 ? cut + 1 : qsizetype(cut) * 16 - 239;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    BridgeListReply heldEnvelope;
    std::vector<Copied> held;
    const bool heldRead =
        BridgeListReader::read(text, heldEnvelope, [&](BridgeListReply::Kind kind, const BridgeListedSummary& s) {
            held.push_back(copyOf(kind, s));
        });

    qsizetype at = 0;
    const BridgeListReader::Source source = [&](char* into, qsizetype room) {
        check(room >= 3);
        const qsizetype piece = std::min({chunk, room, text.size() - at});
        std::memcpy(into, text.constData() + at, std::size_t(piece));
        at += piece;
        return piece;
    };
    BridgeListReply envelope;
    std::vector<Copied> streamed;
    QByteArray whole;
    const auto outcome = BridgeListReader::read(
        source, envelope,
        [&](BridgeListReply::Kind kind, const BridgeListedSummary& s) { streamed.push_back(copyOf(kind, s)); }, whole);
    if (!heldRead) {
        // Inputs are far shorter than what the reader keeps of a reply's beginning.
        check(outcome == BridgeListReader::Outcome::declined);
        check(whole == text);
        return 0;
    }
    check(outcome == BridgeListReader::Outcome::read);
    check(whole.isEmpty());
    check(envelope.id == heldEnvelope.id);
    check(envelope.sessionToken == heldEnvelope.sessionToken);
    check(envelope.sessionExpiresAt == heldEnvelope.sessionExpiresAt);
    check(streamed == held);
    return 0;
}
