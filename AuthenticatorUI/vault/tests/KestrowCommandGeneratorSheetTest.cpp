// The command sheet's picks against the properties they tell.
#include "AuthenticatorUI/vault/KestrowCommandGeneratorSheetModel.h"

#include "testing/NotifySignals.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrow;

namespace {

// Each pick tells the properties it moved and no other; copying tells none.
TEST(KestrowCommandGeneratorSheetModel, EachPickTellsOnlyThePropertiesItMoved)
{
    KestrowCommandGeneratorSheetModel sheet(
        KestrowCommandGeneratorRequest::forFolder(QStringLiteral("Work"), std::nullopt), [](const QString&) {});
    struct Step {
        const char* what;
        std::function<void()> step;
        QStringList told;
    };
    const Step steps[] = {
        {"Exec", [&] { sheet.setActionIndex(2); }, {"actionIndex", "preview"}},
        {"Exec again", [&] { sheet.setActionIndex(2); }, {}},
        {"an action the kind lacks", [&] { sheet.setActionIndex(7); }, {}},
        // An API key offers the same actions: only the command's noun changes.
        {"API keys", [&] { sheet.setTypeIndex(1); }, {"preview", "typeIndex"}},
        // SSH keys have no Exec: their one action, List, is taken.
        {"SSH keys", [&] { sheet.setTypeIndex(4); }, {"actionIndex", "actionTitles", "preview", "typeIndex"}},
        {"SSH keys again", [&] { sheet.setTypeIndex(4); }, {}},
        {"a kind that is not offered", [&] { sheet.setTypeIndex(-1); }, {}},
        {"copy", [&] { sheet.copy(); }, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(kestrow::testing::notifiedProperties(&sheet, s.step), s.told);
    }
}

} // namespace
