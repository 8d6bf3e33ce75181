/*
 * Holds the checks and text helpers that the commands share. The two larger checks complete a
 * CliCommandLine in place, setting kind and name from the words before they test which options go
 * together. Refusals go through usage or a thrown CliError and do not return, so the code after a
 * test may dereference what the test has just established. Item names and typed words pass through
 * shown before they enter a message.
 */
#include "cli/commands/CliCommandSupport.h"

#include "cli/CliItemKind.h"
#include "cli/ShellText.h"
#include "core/JsonDecoding.h"
#include "core/Text.h"
#include "workspace/WorkspaceEnvironmentResolver.h"

namespace kestrow::CliCommandSupport {

// Throws on each call; the checks below rely on that and have no return after it.
void usage(const QString& message)
{
    throw CliError(CliErrorCode::usage, message);
}

QString shown(const QString& text)
{
    return ShellText::displayText(text);
}

QByteArray compact(const QJsonObject& object)
{
    return json::toCompactJson(object) + '\n';
}

QString normalizedFolder(const QString& folder)
{
    const auto normalized = WorkspaceEnvironmentResolver::normalizeFolderPath(folder);
    if (!normalized)
        throw CliError(CliErrorCode::usage, QStringLiteral("--folder needs a folder path"));
    return *normalized;
}

void requireEnvironmentValue(const QString& value, const QString& itemName)
{
    // A QString can hold a NUL in its middle, where a C string would end and cut the value short.
    // The message names the item and leaves the value out.
    if (value.contains(QChar(0)))
        throw CliError(CliErrorCode::failed,
                       QStringLiteral("The value of '%1' holds a NUL character and cannot go into the environment")
                           .arg(shown(itemName)));
}

std::optional<ItemReferenceKind> kindWord(const QStringList& words, qsizetype position, bool listNouns)
{
    // Too few words is not an error here; the caller decides whether a kind is required.
    if (words.size() <= position)
        return std::nullopt;
    const QString& word = words[position];
    const auto kind = ItemReferenceKinds::fromNoun(word);
    if (!kind)
        usage(QStringLiteral("Unknown item kind '%1' (expected %2)")
                  .arg(shown(word), listNouns ? QStringLiteral("otp, passwords, api-keys, certs, notes or ssh")
                                              : QStringLiteral("otp, password, api-key, cert, note or ssh")));
    return kind;
}

// Takes at most a kind and a name, in that order: "otp mail" gives kind otp and name mail, and a
// third word is refused.
void checkItemCommand(CliCommandLine& line, const CliParsedWords& parsed)
{
    const QString& verbWord = line.requestedCommand;
    const QStringList& words = parsed.words;
    line.kind = kindWord(words, 0, false);
    if (words.size() > 1)
        line.name = words[1];
    if (words.size() > 2)
        usage(QStringLiteral("Unexpected argument '%1' for kestrow %2").arg(shown(words[2]), verbWord));
    if (line.name && text::isBlank(*line.name))
        usage(QStringLiteral("An item name must not be empty"));
    // Only get insists on both words, and testing them first makes the dereferences of kind below
    // valid.
    if (line.verb == CliVerb::get) {
        if (!line.kind || !line.name)
            usage(QStringLiteral("Usage: kestrow get <kind> <name> [--folder F]"));
        if (line.copy && *line.kind != ItemReferenceKind::otp)
            usage(QStringLiteral("--copy is for one-time codes: kestrow get otp <name> --copy"));
        if (line.folder && *line.kind == ItemReferenceKind::otp)
            usage(QStringLiteral("One-time codes have no folders"));
    } else if (line.kind) {
        // Reached for the other verbs once a kind is given. A line without a kind has no words at
        // all, since an unknown first word was refused above, and it passes with no further check.
        if (!CliItemKinds::servesEnvironment(*line.kind))
            usage(QStringLiteral(
                      "kestrow %1 serves password, api-key, cert and note items; read %2 items with kestrow get")
                      .arg(verbWord, ItemReferenceKinds::typeSegment(*line.kind)));
        if (!line.name && !line.folder)
            usage(QStringLiteral("kestrow %1 %2 needs an item name or --folder")
                      .arg(verbWord, ItemReferenceKinds::typeSegment(*line.kind)));
    }
}

void requireNoWords(const CliCommandLine& line, const CliParsedWords& parsed)
{
    if (!parsed.words.isEmpty())
        usage(QStringLiteral("Unexpected argument '%1' for kestrow %2")
                  .arg(shown(parsed.words.front()), line.requestedCommand));
}

namespace {

// What only one kind of item has, given to another: refused rather than silently dropped.
void requireKindOptions(const CliCommandSpec& spec, const QString& kind, const QStringList& given)
{
    // An option the spec does not know is passed over here; only a known one that does not apply
    // to this kind is refused.
    for (const QString& option : given) {
        const CliOptionSpec* known = spec.option(option);
        if (known && !known->appliesTo(kind))
            usage(QStringLiteral("%1 is not an option of %2 items").arg(option, kind));
    }
}

// Whether an edit names anything to change.
bool changesSomething(const CliWriteOptions& w)
{
    // --length is missing from this list because it is refused earlier unless --generate, which
    // does count, comes with it.
    return w.username || w.website || w.notes || w.expires || w.environments || w.generate || w.keyFile ||
           w.publicKeyFile || w.privateKeyFile || w.comment || w.rename || w.newSecret;
}

} // namespace

void checkWriteCommand(CliCommandLine& line, const CliParsedWords& parsed)
{
    // A command may be two words, such as "folder delete", so it is split for the lookup. The
    // result is dereferenced at once: requestedCommand must name a command in the table.
    const CliCommandSpec& spec = *CliCommandSpecs::find(line.requestedCommand.split(u' '));
    const QStringList& words = parsed.words;
    const QString usageText = QStringLiteral("Usage: kestrow ") + QLatin1String(spec.usage);
    // Commands with kinds take exactly a kind and a name. The others take one word, except the
    // accounts export, which takes none.
    if (!spec.kindWords().isEmpty()) {
        if (words.size() != 2)
            usage(usageText);
        const auto kind = ItemReferenceKinds::fromNoun(words[0]);
        // A noun can be a known kind and still not be one this command takes, so both are tested.
        if (!kind || !spec.kindWords().contains(words[0]))
            usage(QStringLiteral("kestrow %1 takes the kinds %2, not '%3'")
                      .arg(line.requestedCommand, spec.kindWords().join(QStringLiteral(", ")), shown(words[0])));
        line.kind = kind;
        requireKindOptions(spec, words[0], parsed.options);
    } else if (words.size() != (line.verb == CliVerb::exportAccounts ? 0 : 1)) {
        usage(usageText);
    }
    // The name is the last word in both shapes: words[1] after a kind, words[0] without one. The
    // accounts export leaves it unset.
    if (!words.isEmpty()) {
        line.name = words.back();
        if (text::isBlank(*line.name))
            usage(line.verb == CliVerb::folderDelete ? QStringLiteral("A folder path must not be empty")
                                                     : QStringLiteral("An item name must not be empty"));
    }

    const CliWriteOptions& w = line.write;
    if (w.length && !w.generate)
        usage(QStringLiteral("--length sets the length of a generated password: add --generate"));
    if (w.generate && w.newSecret)
        usage(QStringLiteral("Give either --generate or --new-secret, not both"));
    // Both files are required together; giving only one is refused as well.
    if (line.verb == CliVerb::add && line.kind == ItemReferenceKind::ssh && (!w.publicKeyFile || !w.privateKeyFile))
        usage(QStringLiteral("kestrow add ssh needs --public-key-file and --private-key-file"));
    if (line.verb == CliVerb::edit && !changesSomething(w))
        usage(QStringLiteral("kestrow edit changes only what it is given: name at least one field to change"));
    if (line.verb == CliVerb::exportAccounts && !w.output)
        usage(usageText);
}

} // namespace kestrow::CliCommandSupport
