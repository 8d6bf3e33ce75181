// What the host may offer the paired phone: checked and normalised before anything is signed.
#include "bridge/RemoteJITApprovalDescriptorInput.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrow;

namespace {

using Code = RemoteJITApprovalValidationErrorCode;

const QUuid kRequest = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
const QUuid kItem = QUuid::fromString(QStringLiteral("a0000000-0000-4000-8000-000000000001"));

struct DescriptorArguments {
    QUuid request = kRequest;
    std::int64_t issued = 1'000;
    QList<AgentJITCapability> capabilities{AgentJITCapability::exec, AgentJITCapability::list};
    AgentJITFolderScope scope = AgentJITFolderScope::folder(QStringLiteral(" work/ api/"));
    std::optional<EnvironmentAccessScope> environment = EnvironmentAccessScope::named(QStringLiteral("staging"));
    QList<RemoteJITApprovalItemReference> items{
        {kItem, RemoteJITApprovalItemKind::password, QStringLiteral("work/api")}};
    std::int64_t expires = 16'000;

    RemoteJITApprovalDescriptorInput make() const
    {
        AgentJITCallerFingerprint caller;
        caller.processName = QStringLiteral("cursor");
        return RemoteJITApprovalDescriptorInput::make(request, issued, caller, capabilities, scope, environment, items,
                                                      expires);
    }
};

TEST(RemoteJITApprovalDescriptorInput, ValidInputIsNormalised)
{
    const RemoteJITApprovalDescriptorInput input = DescriptorArguments{}.make();
    EXPECT_EQ(input.folderScope.path(), QStringLiteral("work/api"));
    EXPECT_EQ(input.grantExpiresAtMilliseconds, 16'000);
    EXPECT_EQ(RemoteJITApprovalItemReference::make(kItem, RemoteJITApprovalItemKind::note, QStringLiteral(" / a /b/ "))
                  .folderPath,
              QStringLiteral("a/b"));
    EXPECT_EQ(
        RemoteJITApprovalItemReference::make(kItem, RemoteJITApprovalItemKind::note, QStringLiteral(" / ")).folderPath,
        std::nullopt);
}

TEST(RemoteJITApprovalDescriptorInput, EachFaultHasItsCase)
{
    const struct {
        const char* name;
        std::function<void(DescriptorArguments&)> change;
        Code code;
    } cases[] = {
        {"no request id", [](DescriptorArguments& a) { a.request = QUuid(); }, Code::inconsistentBinding},
        {"issued before 1970", [](DescriptorArguments& a) { a.issued = -1; }, Code::invalidTime},
        {"expiry at the issue time", [](DescriptorArguments& a) { a.expires = a.issued; }, Code::invalidTime},
        {"no capability", [](DescriptorArguments& a) { a.capabilities.clear(); }, Code::invalidCapabilities},
        {"a capability twice",
         [](DescriptorArguments& a) {
             a.capabilities = {AgentJITCapability::list, AgentJITCapability::list};
         },
         Code::invalidCapabilities},
        {"a folder of nothing",
         [](DescriptorArguments& a) { a.scope = AgentJITFolderScope::folder(QStringLiteral(" / ")); },
         Code::invalidScope},
        {"a blank environment",
         [](DescriptorArguments& a) { a.environment = EnvironmentAccessScope::named(QStringLiteral(" ")); },
         Code::invalidEnvironment},
        {"no item", [](DescriptorArguments& a) { a.items.clear(); }, Code::invalidItems},
        {"an item twice", [](DescriptorArguments& a) { a.items.append(a.items.first()); }, Code::duplicateItem},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        DescriptorArguments arguments;
        row.change(arguments);
        try {
            arguments.make();
            ADD_FAILURE() << "accepted";
        } catch (const RemoteJITApprovalValidationError& error) {
            EXPECT_EQ(error.code(), row.code);
            EXPECT_EQ(error.message(), rawValue(row.code));
        }
    }
    for (const QString& path : {QString(1025, u'a'), QStringLiteral("work\napi")}) {
        try {
            RemoteJITApprovalItemReference::make(kItem, RemoteJITApprovalItemKind::password, path);
            ADD_FAILURE() << "accepted " << path.size();
        } catch (const RemoteJITApprovalValidationError& error) {
            EXPECT_EQ(error.code(), Code::invalidPath);
        }
    }
    EXPECT_THROW(RemoteJITApprovalItemReference::make(QUuid(), RemoteJITApprovalItemKind::password, std::nullopt),
                 RemoteJITApprovalValidationError);
}

} // namespace
