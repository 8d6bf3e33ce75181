/*
 * Reads one item and gives it out in one of three ways: the whole payload as JSON, the secret
 * field on the clipboard, or that field as text. JSON is answered first, so it wins when copying
 * is asked for too.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/CliBridge.h"

namespace kestrow::CliCommands::Get {

using namespace CliCommandSupport;

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    checkItemCommand(line, parsed);
}

int run(CliApplication& app, const CliCommandLine& line)
{
    const ItemReferenceKind kind = *line.kind;
    // With a folder, the item is first looked up there and then read by its id; otherwise the name
    // itself is the query.
    const QString query = line.folder ? app.itemInFolder(line, kind, *line.name, *line.folder).id : *line.name;
    const QJsonObject payload = app.read(line, kind, query, line.copy);
    if (line.json) {
        app.environment().out(compact(payload));
        return 0;
    }
    QString value = app.stringField(payload, ItemReferenceKinds::secretField(kind), *line.name);
    if (line.copy) {
        if (app.environment().copyToClipboard && app.environment().copyToClipboard(value.toUtf8())) {
            app.printError(
                QStringLiteral("kestrow: copied the code of '%1' to the clipboard\n").arg(shown(*line.name)));
            return 0;
        }
        app.printError(
            QStringLiteral("kestrow: no clipboard is available (install wl-clipboard or xclip); the code follows\n"));
    }
    // Ends the output with a newline without doubling one: "abc" gains it, "abc\n" stays as it is.
    if (!value.endsWith(QLatin1Char('\n')))
        value += QLatin1Char('\n');
    app.print(value);
    return 0;
}

} // namespace kestrow::CliCommands::Get
