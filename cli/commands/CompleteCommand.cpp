#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/CliSessionTokenStore.h"
#include "cli/commands/CliCommandSupport.h"

#include <chrono>

namespace kestrow::CliCommands::Complete {

using namespace CliCommandSupport;

namespace {

// A session that ends this soon is not relied on: the list would be asked for approval, at a Tab.
constexpr qint64 kSessionMarginSeconds = 5;

// Every folder an item is filed in, and the folders above it ("Work/Team" gives "Work" too).
QStringList foldersOf(const QList<CliListedItem>& items)
{
    QStringList folders;
    for (const CliListedItem& item : items) {
        if (!item.folderPath || item.fromOtherMachine)
            continue;
        const QStringList parts = item.folderPath->split(u'/');
        for (qsizetype depth = 1; depth <= parts.size(); ++depth)
            folders.append(parts.first(depth).join(u'/'));
    }
    return folders;
}

} // namespace

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    const QStringList& words = parsed.words;
    if (words.size() == 2 && words[0] == QStringLiteral("names")) {
        line.kind = ItemReferenceKinds::fromNoun(words[1]);
        if (line.kind)
            return;
    } else if (words == QStringList{QStringLiteral("folders")}) {
        return;
    }
    usage(QStringLiteral("Usage: kestrow __complete names <kind> | __complete folders"));
}

int run(CliApplication& app, const CliCommandLine& line)
{
    // A completion never asks: the host would ask on the terminal, or open its dialog, at a Tab.
    // So names are read only on this terminal's open CLI session, and nothing is printed else.
    CliEnvironment& environment = app.environment();
    const CliProcessFacts facts = environment.facts ? environment.facts() : CliProcessFacts{};
    if (!facts.sessionScope)
        return 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto session = CliSessionTokenStore(environment.paths.runtimeDir()).load(*facts.sessionScope, now);
    if (!session || session->expiresAt < now.addSecs(kSessionMarginSeconds))
        return 0;
    environment.connectTimeout = std::min(environment.connectTimeout, std::chrono::milliseconds(1'000));
    environment.callTimeout = std::chrono::milliseconds(3'000);
    QList<CliListedItem> items;
    try {
        items = app.listedItems(line);
    } catch (const Error&) {
        return 0;
    }
    QStringList words;
    if (line.kind) {
        for (const CliListedItem& item : items)
            if (item.kind == *line.kind && !item.fromOtherMachine)
                words.append(item.name);
    } else {
        words = foldersOf(items);
    }
    // One word a line: a name that holds a line break cannot be offered as one.
    words.removeIf([](const QString& word) { return word.isEmpty() || word.contains(u'\n') || word.contains(u'\r'); });
    words.removeDuplicates();
    words.sort();
    if (!words.isEmpty())
        app.print(words.join(u'\n') + u'\n');
    return 0;
}

} // namespace kestrow::CliCommands::Complete
