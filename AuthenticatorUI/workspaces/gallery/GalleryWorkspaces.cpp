#include "AuthenticatorUI/workspaces/gallery/GalleryWorkspaces.h"

#include "AuthenticatorUI/design/gallery/GalleryWaits.h"
#include "platform/Error.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceKnownRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrow::gallery {

namespace {

// A console process that reports itself as running for as long as it exists and ignores stops and
// typed lines. The run ends in the model only when a scene calls lastExit.
class StillProcess final : public WorkspaceConsoleProcess {
public:
    explicit StillProcess(bool echo) : m_echo(echo) {}
    bool isRunning() const override { return true; }
    void terminate() override {}
    void sendLine(const QString&) override {}
    bool echoEnabled() const override { return m_echo; }

private:
    bool m_echo;
};

// Builds the vault side of the section. With `any` there are five items in two folders: billing-db
// in Workspaces/billing, and db, redis, sentry and stripe in Workspaces/payments, the last tagged
// for prod alone. Without it both the index and the folder list stay empty.
WorkspaceCenterViewModel::VaultInputs vaultInputs(bool any)
{
    WorkspaceCenterViewModel::VaultInputs inputs;
    WorkspaceVaultReferenceIndex index;
    if (any) {
        index.addItem(WorkspaceKestrowReference::ItemType::password, QUuid::createUuid(), QStringLiteral("billing-db"),
                      QStringLiteral("Workspaces/billing"), {}, true);
        for (const char* name : {"db", "redis", "sentry"})
            index.addItem(WorkspaceKestrowReference::ItemType::password, QUuid::createUuid(), QString::fromLatin1(name),
                          QStringLiteral("Workspaces/payments"), {QStringLiteral("prod"), QStringLiteral("staging")},
                          true);
        index.addItem(WorkspaceKestrowReference::ItemType::apiKey, QUuid::createUuid(), QStringLiteral("stripe"),
                      QStringLiteral("Workspaces/payments"), {QStringLiteral("prod")}, true);
    }
    inputs.folders =
        any ? QStringList{QStringLiteral("Workspaces/billing"), QStringLiteral("Workspaces/payments")} : QStringList();
    inputs.index = index;
    return inputs;
}

} // namespace

// `dir` is declared before `defaults`, so the temporary directory already exists when the settings
// path is built from it.
GalleryWorkspaces::GalleryWorkspaces(bool any)
    : defaults(std::make_shared<SettingsStore>(dir.filePath("settings.conf"), SettingsStore::ReadMode::cached))
{
    if (any) {
        write(
            "payments/.kestrow/workspace.json",
            R"({"schemaVersion":1,"workspace":{"name":"payments","kestrowFolder":"Workspaces/payments"},)"
            R"("managedEnvFiles":[".env"],"envBindings":[{"name":"STRIPE_KEY","reference":"kestrow://api-key/stripe/key"},)"
            R"({"name":"DATABASE_URL","reference":"kestrow://password/db/password"},{"name":"REDIS_URL","reference":"kestrow://password/redis/password"}],)"
            R"("guard":{"autoTabs":true}})");
        write("payments/.env", "PORT=8080\nSENTRY_DSN=kestrow://password/sentry/password\n");
        write(
            "web/.kestrow/workspace.json",
            R"({"schemaVersion":1,"workspace":{"name":"web","kestrowFolder":"Workspaces/web"},"managedEnvFiles":[".env",".env.local"]})");
        write("web/.env", "NEXT_PUBLIC_URL=https://example.test\n");
        // The folder must exist before root("scratch") is taken below, because the canonical path
        // of a missing folder is empty. It gets no workspace.json, which makes it the project that
        // is not set up.
        QDir().mkpath(dir.filePath("scratch"));
        WorkspaceKnownRoots::remember(QStringList{root("payments"), root("web"), root("scratch")}, *defaults, nullptr);
        defaults->setValue(WorkspaceKnownRoots::kPinnedRootsKey,
                           QString(QStringLiteral("[\"%1\"]")).arg(root("payments")));
    }
    WorkspaceCenterViewModel::Services services;
    services.loadGrants = [this](const QDateTime&) -> QList<AgentJITGrant> {
        // The flag is read at each load, so a scene can set it after construction and have the
        // next refresh fail.
        if (failGrants)
            throw Error(QStringLiteral("The JIT grant store is corrupted."));
        return {};
    };
    services.loadVaultInputs = [any] { return vaultInputs(any); };
    services.defaults = defaults;
    services.environmentSelectionPath = dir.filePath("workspace-environments.json");
    services.cache = &cache;
    services.startCommand =
        [this](const QString&, const QStringList&, WorkspaceCenterViewModel::OutputHandler output,
               WorkspaceCenterViewModel::ExitHandler exit) -> std::unique_ptr<WorkspaceConsoleProcess> {
        // A later run overwrites both handlers, so they belong to the newest run. `echo` is copied
        // into the process here, and changing it afterwards does not affect a run already started.
        lastOutput = std::move(output);
        lastExit = std::move(exit);
        return std::make_unique<StillProcess>(echo);
    };
    services.runCaptured = [this](const QString&, const QStringList&, std::function<void(int, const QString&)> done) {
        // Answers before returning, with the text `dryRun` holds at that moment, so a scene sets
        // the text first.
        done(0, dryRun);
    };
    services.launch = [](const WorkspaceCenterViewModel::LaunchRequest&, std::function<void(const QString&)>) {};
    services.exportWorkspaceFolder = [](const QString&) { return QByteArrayLiteral("{\"items\":[]}"); };
    services.clock = [this] { return clock; };
    model = std::make_unique<WorkspaceCenterViewModel>(std::move(services));
    model->refresh(true);
    settle();
}

// The model goes first: its refresh and consoles reach the folders and the cache.
GalleryWorkspaces::~GalleryWorkspaces()
{
    model.reset();
}

QString GalleryWorkspaces::root(const QString& leaf) const
{
    return QFileInfo(dir.filePath(leaf)).canonicalFilePath();
}

void GalleryWorkspaces::write(const QString& relativePath, const QByteArray& bytes) const
{
    const QString path = dir.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

void GalleryWorkspaces::settle() const
{
    waitUntil([this] { return !model->refreshing(); }, 5000);
}

} // namespace kestrow::gallery
