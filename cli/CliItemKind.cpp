#include "cli/CliItemKind.h"

namespace kestrow::CliItemKinds {

namespace {

struct KindWords {
    CliItemKind kind;
    const char* commandNoun;
    const char* listNoun;
    BridgeRequestType readType;
    const char* secretField;
};

constexpr std::array<KindWords, 6> kKinds{{
    {CliItemKind::otp, "otp", "otp", BridgeRequestType::getOTP, "code"},
    {CliItemKind::password, "password", "passwords", BridgeRequestType::getPassword, "password"},
    {CliItemKind::apiKey, "api-key", "api-keys", BridgeRequestType::getAPIKey, "key"},
    {CliItemKind::certificate, "cert", "certs", BridgeRequestType::getCertificate, "certificate"},
    {CliItemKind::note, "note", "notes", BridgeRequestType::getNote, "content"},
    {CliItemKind::ssh, "ssh", "ssh", BridgeRequestType::getSSH, "privateKey"},
}};

const KindWords& wordsOf(CliItemKind kind)
{
    return kKinds[static_cast<std::size_t>(kind)];
}

} // namespace

QString commandNoun(CliItemKind kind) { return QString::fromLatin1(wordsOf(kind).commandNoun); }
QString listNoun(CliItemKind kind) { return QString::fromLatin1(wordsOf(kind).listNoun); }
BridgeRequestType readRequestType(CliItemKind kind) { return wordsOf(kind).readType; }
QString secretField(CliItemKind kind) { return QString::fromLatin1(wordsOf(kind).secretField); }

std::optional<CliItemKind> fromNoun(QStringView noun)
{
    for (const KindWords& words : kKinds) {
        if (noun == QLatin1String(words.commandNoun) || noun == QLatin1String(words.listNoun))
            return words.kind;
    }
    return std::nullopt;
}

bool servesEnvironment(CliItemKind kind)
{
    return kind != CliItemKind::otp && kind != CliItemKind::ssh;
}

bool hasUsername(CliItemKind kind) { return kind == CliItemKind::password || kind == CliItemKind::otp; }

} // namespace kestrow::CliItemKinds
