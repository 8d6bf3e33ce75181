// Every symbol a screen of the design, vault or authenticator modules names is one the symbol
// map draws: a name outside it would show an empty box where its icon should be.
#include "AuthenticatorUI/design/SymbolIcons.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kestrow::accounts {
namespace {

TEST(SymbolUse, EverySymbolTheScreensNameIsInTheSymbolMap)
{
    // A property that takes a symbol's name, given a literal, or the two literals of a choice.
    static const QRegularExpression named(QStringLiteral(
        R"re((?:\bsymbol|\bicon|secondarySymbol|systemName)\s*:\s*(?:[^"\n]*\?\s*)?"([^"]+)"(?:\s*:\s*"([^"]+)")?)re"));
    int files = 0;
    int names = 0;
    QDirIterator it(QStringLiteral(":/qt/qml/Kestrow"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = named.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            for (int group : {1, 2}) {
                const QString symbol = found.captured(group);
                if (symbol.isEmpty())
                    continue;
                ++names;
                EXPECT_TRUE(design::SymbolIcons::contains(symbol))
                    << path.toStdString() << ": " << symbol.toStdString();
            }
        }
    }
    EXPECT_GT(files, 20);
    EXPECT_GT(names, 50);
}

} // namespace
} // namespace kestrow::accounts
