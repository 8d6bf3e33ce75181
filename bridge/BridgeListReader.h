#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace kestrow {

// What a list shows of one summary, as the reply spells it: UTF-8 views of the reply's text
// (or of the reader's own copy, for a string that held escapes).
struct BridgeListedSummary {
    QByteArrayView id; // a UUID of 36 characters, in the case it was sent
    // An account's issuer, a note's title, every other kind's name.
    QByteArrayView name;
    // An account's label, a password's username, an API key's website, a certificate's subject,
    // an SSH key's fingerprint; empty for a note and for an absent website or subject.
    QByteArrayView detail;
    // As sent, not normalised; never for an account.
    std::optional<QByteArrayView> folderPath;
    std::optional<QByteArrayView> scrapeMachineName;
    std::optional<QByteArrayView> scrapeMachineId;
    bool isCliEnabled = false;
    bool isScraped = false;
};

// A successful list reply read by BridgeListReader: the envelope's fields and, per kind, the
// summaries in the reply's order.
struct BridgeListReply {
    enum Kind { accounts, passwords, apiKeys, certificates, notes, sshKeys, kindCount };

    QByteArray id; // the request's id, a UUID of 36 characters
    std::optional<QByteArray> sessionToken;
    std::optional<QDateTime> sessionExpiresAt;
    std::array<std::vector<BridgeListedSummary>, kindCount> summaries;
    // The strings that held escapes, unescaped; the summaries' views of them point here.
    std::vector<QByteArray> unescaped;
};

// Reads a list reply document in one pass, without building a JSON tree or a record per item:
// the tool's fast way through a reply of tens of thousands of items. It takes only replies in
// the form the host writes and that the strict record decoding (BridgeResponse of
// BridgeListPayload) accepts as well: strict JSON, a payload and no error, every summary with
// each field it requires of the type it requires, no key of the document's known ones given
// twice, dates in the "Z" form. Whatever else it sees (an error reply, malformed text, a field of
// another type, an offset date) it answers with false or nullopt, and the caller decodes the
// reply the usual way, which gives that reply's answer or its error. The views point into
// `reply`, which must outlive them.
class BridgeListReader final {
public:
    using Visitor = std::function<void(BridgeListReply::Kind kind, const BridgeListedSummary& summary)>;

    // Reads the envelope into `envelope` and hands each summary to `visit` as soon as it is read,
    // in the reply's order (which need not be the kind order), so a caller keeps only what it
    // shows. False when the reply is to be decoded the usual way: what was handed over is then
    // void. `envelope.summaries` stays empty; its `unescaped` holds the views' copies.
    static bool read(QByteArrayView reply, BridgeListReply& envelope, const Visitor& visit);
    // The same, every summary kept in `summaries`.
    static std::optional<BridgeListReply> read(QByteArrayView reply);

    // Where a reply read while it arrives comes from: up to `room` (3 or more) further bytes of
    // it into `into`, 0 once it has ended.
    using Source = std::function<qsizetype(char* into, qsizetype room)>;
    enum class Outcome {
        read,
        // To be decoded the usual way: `whole` holds the reply, the rest of it read from the source.
        declined,
        // To be decoded the usual way, but more than kKeptWhole of it had gone by: its beginning
        // is no longer held, and the caller must get the reply again.
        declinedTooLate,
    };
    // The same for a reply read from `source` a piece at a time, so that it is never held whole:
    // the views handed to `visit` (and the envelope's `unescaped`) last only for that call. Its
    // first kKeptWhole bytes are kept, so a reply declined early (an error reply, one in another
    // form) is decoded the usual way from the same bytes.
    static Outcome read(const Source& source, BridgeListReply& envelope, const Visitor& visit, QByteArray& whole);
    static constexpr qsizetype kKeptWhole = 256 * 1024;
};

} // namespace kestrow
