// Parsing a 10,000-line `.env` file: the workspace model reads every managed env file of a
// workspace each time it refreshes.
#include "core/EnvFileParser.h"

#include "platform/Files.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Used both to build the text and to report items processed, so the lines-per-second figure stays
// right when it changes.
constexpr int kLines = 10'000;

// A realistic mix: comments, blank lines, exports, quoted values, inline comments and item
// references, one in ten lines of each kind.
QString envText()
{
    QString text;
    for (int i = 0; i < kLines; ++i) {
        switch (i % 10) {
        case 0:
            text += QStringLiteral("# section %1\n").arg(i);
            break;
        case 1:
            text += QStringLiteral("\n");
            break;
        case 2:
            text += QStringLiteral("export API_TOKEN_%1=kestrow://apiKey/service-%1/key\n").arg(i);
            break;
        case 3:
            text += QStringLiteral("DATABASE_URL_%1=\"postgres://user@db-%1:5432/app\" # primary\n").arg(i);
            break;
        case 4:
            text += QStringLiteral("PASSWORD_%1='kestrow://password/db-%1/password'\n").arg(i);
            break;
        case 5:
            text += QStringLiteral("LOG_LEVEL_%1 = debug # verbose while developing\n").arg(i);
            break;
        case 6:
            // The # follows the path with no space before it, unlike the inline comments of cases
            // 3 and 5.
            text += QStringLiteral("URL_%1=https://example.test/path#fragment-%1\n").arg(i);
            break;
        case 7:
            // The one kind of line with leading spaces and a CRLF ending.
            text += QStringLiteral("  FEATURE_FLAG_%1=true\r\n").arg(i);
            break;
        case 8:
            text += QStringLiteral("EMPTY_%1=\n").arg(i);
            break;
        default:
            text += QStringLiteral("SECRET_%1=kestrow://secureNote/notes-%1/content\n").arg(i);
            break;
        }
    }
    return text;
}

void BM_EnvParse10kLines(benchmark::State& state)
{
    // Built before the loop, so the time spent generating the text is not measured.
    const QString text = envText();
    for (auto _ : state) {
        auto entries = kestrow::EnvFileParser::parse(text);
        // Keeps the optimiser from dropping a parse whose result nothing else uses.
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    // Counts UTF-8 bytes, as the text would take up in a file, not the two bytes per character
    // that QString holds in memory.
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}
BENCHMARK(BM_EnvParse10kLines)->Unit(benchmark::kMillisecond);

void BM_EnvParseFile10kLines(benchmark::State& state)
{
    // Must outlive the loop, since its destructor deletes the directory and the file that each
    // iteration opens.
    QTemporaryDir directory;
    const QString path = directory.path() + QStringLiteral("/.env");
    kestrow::files::writeFileAtomically(path, envText().toUtf8());
    for (auto _ : state) {
        auto entries = kestrow::EnvFileParser::parseFile(path);
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_EnvParseFile10kLines)->Unit(benchmark::kMillisecond);

} // namespace
