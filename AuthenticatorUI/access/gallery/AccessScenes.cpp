/*
 * Draws the Access Center view over invented data, with no real store or running agent behind it.
 * addAccessScenes registers named factories; a factory, once called, makes its own Fixture and
 * passes it to accessCenter(). There loader callbacks serve the fixture to a view model, an
 * optional callback changes the view state, and the model goes into a Scene with its QML. Fixture
 * times are offsets from kNow, which is also the model's clock, so ages and expiries stay the same
 * between runs. The load is waited for before the callback runs, because a callback may name a
 * loaded row.
 */
#include "AuthenticatorUI/access/gallery/AccessScenes.h"

#include "AuthenticatorUI/access/AccessCenterViewModel.h"
#include "AuthenticatorUI/design/gallery/GalleryWaits.h"
#include "activity/AgentCommandFindingDetector.h"
#include "platform/Error.h"

#include <QTimeZone>

namespace kestrow::gallery {

namespace {

const QDateTime kNow(QDate(2026, 3, 20), QTime(12, 0), QTimeZone::utc());

// A default-constructed Fixture is the empty state: no rows in its lists and no failure.
struct Fixture {
    QList<AgentJITGrant> grants;
    QList<DirectCLISession> sessions;
    QList<BridgeAuditRecord> audit;
    QList<AgentCommandEvent> commands;
    QList<AgentFileActivityEvent> files;
    QList<AgentJITGrantItemReference> items;
    // When set, loading grants throws an Error with this text instead of returning the list; the
    // other loads still return theirs.
    std::optional<QString> grantFailure;
};

// Pads n to four decimal digits, so id(1) ends in 0001 and id(101) in 0101. Keep n within 0 to
// 9999, or the last group no longer has twelve digits. Grants use 1 to 4, items 101 to 103,
// commands 200 to 204 and the file event 300, so no two records share an id.
QUuid id(int n)
{
    return QUuid::fromString(QStringLiteral("6f9619ff-8b86-4011-b42d-00c04fc9%1").arg(n, 4, 10, QLatin1Char('0')));
}

// The start counts back from kNow and the lifetime counts forward from the start, both in minutes.
// With 20 and 60 the grant runs from 11:40 to 12:40 and is live at noon; it has expired once
// startedMinutesAgo exceeds lastsMinutes.
AgentJITGrant grant(int n, const char* agent, AgentJITFolderScope scope, qint64 startedMinutesAgo, qint64 lastsMinutes)
{
    AgentJITGrant g;
    g.id = id(n);
    g.agentName = QString::fromLatin1(agent);
    g.callerFingerprint.processName = g.agentName;
    g.callerFingerprint.sessionScope = QStringLiteral("tty:/dev/pts/%1:sid:%2").arg(n).arg(4000 + n);
    g.folderScope = std::move(scope);
    g.capabilities = {AgentJITCapability::exec};
    g.createdAt = kNow.addSecs(-60 * startedMinutesAgo);
    g.expiresAt = g.createdAt.addSecs(60 * lastsMinutes);
    g.approvedBy = QStringLiteral("biometric");
    return g;
}

Fixture busy()
{
    Fixture f;
    // Ids are upper-case text without braces. The grant's requested items and the audit rows copy
    // from this list, so their ids match it exactly.
    f.items = {{QStringLiteral("password"), id(101).toString(QUuid::WithoutBraces).toUpper(),
                QStringLiteral("Production DB"), QStringLiteral("Team/Deploy")},
               {QStringLiteral("api-key"), id(102).toString(QUuid::WithoutBraces).toUpper(),
                QStringLiteral("Stripe live key"), QStringLiteral("Team/API")},
               {QStringLiteral("ssh"), id(103).toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("deploy@edge"),
                std::nullopt}};
    AgentJITGrant codex = grant(1, "codex", AgentJITFolderScope::folder(QStringLiteral("Team")), 20, 60);
    codex.requestedItems = {f.items[0], f.items[1]};
    codex.agentRuntimeContext =
        AgentRuntimeContext::make(QStringLiteral("codex"), {}, {}, {}, QStringLiteral("reviewer"), {});
    AgentJITGrant claude = grant(2, "claude-code", AgentJITFolderScope::root(), 5, 30);
    claude.lastUsedAt = kNow.addSecs(-120);
    // Started 600 minutes ago for 60, so it ran out at 03:00, nine hours before kNow.
    AgentJITGrant old = grant(3, "cursor", AgentJITFolderScope::folder(QStringLiteral("Ops")), 600, 60);
    // Ran from 07:00 and would have lasted until 09:00, but was revoked at 07:50, so it ended by
    // revocation and not by expiry.
    AgentJITGrant revoked = grant(4, "codex", AgentJITFolderScope::folder(QStringLiteral("Team/API")), 300, 120)
                                .revoked(kNow.addSecs(-250 * 60));
    f.grants = {codex, claude, old, revoked};
    f.sessions = {{QStringLiteral("tty:/dev/pts/7:sid:5120"), kNow.addSecs(540), QStringLiteral("/home/dev/shop")}};
    // `item` indexes f.items and must stay within 0 to 2. The ages reach from 3 minutes to 170
    // hours, two hours more than a full week, so the rows fall on several days.
    const struct {
        int minutesAgo;
        BridgeRequestType command;
        int item;
        const char* approvedBy;
        bool grant;
    } rows[] = {
        {3, BridgeRequestType::getPassword, 0, "jit", true},
        {9, BridgeRequestType::getAPIKey, 1, "jit", true},
        {40, BridgeRequestType::getPassword, 0, "biometric", false},
        {60 * 26, BridgeRequestType::getSSH, 2, "session", false},
        {60 * 50, BridgeRequestType::getAPIKey, 1, "jit", true},
        {60 * 98, BridgeRequestType::getPassword, 0, "session", false},
        {60 * 170, BridgeRequestType::getAPIKey, 1, "automation", false},
    };
    for (const auto& row : rows) {
        BridgeAuditRecord r;
        r.command = row.command;
        r.itemId = f.items[row.item].id;
        r.itemName = f.items[row.item].name;
        r.approvedBy = QString::fromLatin1(row.approvedBy);
        r.timestamp = kNow.addSecs(-60 * row.minutesAgo);
        // Only rows marked `grant` carry the grant's id; the same flag makes the parent process
        // codex rather than zsh below.
        if (row.grant)
            r.agentJITGrantID = codex.id;
        r.caller = CallerIdentity{
            5110,
            QStringLiteral("kestrow"),
            std::nullopt,
            {},
            {},
            ParentProcessInfo{4001, row.grant ? QStringLiteral("codex") : QStringLiteral("zsh"), std::nullopt},
            {}};
        f.audit.append(r);
    }
    const char* commands[] = {"kestrow exec --item 'Production DB' -- ./deploy.sh", "cat .env",
                              "curl -H 'Authorization: Bearer sk_live_abc' https://api.stripe.com/v1/charges",
                              "git push origin main", "printenv"};
    // The bound must equal the number of strings above. Ages run 15, 12, 9, 6 and 3 minutes, all
    // after the codex grant began 20 minutes ago; only n == 3, the push, exits with 1.
    for (int n = 0; n < 5; ++n) {
        f.commands.append(AgentCommandEvent::make(
            id(200 + n), kNow.addSecs(-60 * (15 - 3 * n)), QStringLiteral("codex"), {}, {}, {}, {}, {}, codex.id,
            AgentCommandCaptureSource::hook, {}, QStringLiteral("/home/dev/shop"), {}, {}, {},
            QString::fromLatin1(commands[n]), n == 3 ? std::optional<int>(1) : std::optional<int>(0)));
    }
    f.files.append(AgentFileActivityEvent::make(
        id(300), kNow.addSecs(-60 * 14), QStringLiteral("codex"), {}, {}, {}, {}, {}, codex.id,
        AgentFileActivitySource::hook, QStringLiteral("/home/dev/shop"), {}, QStringLiteral("/home/dev/shop"),
        QStringLiteral("/home/dev/shop/.env"), AgentFileActivityKind::file, AgentFileActivityAction::read,
        AgentFileActivityStatus::succeeded, AgentFileActivityConfidence::direct, {}));
    return f;
}

// The callbacks hold the fixture by shared pointer, so it outlives this call for as long as the
// loader may ask for data.
Scene accessCenter(std::shared_ptr<Fixture> fixture, std::function<void(AccessCenterViewModel&)> then = {},
                   int width = 900)
{
    Scene scene;
    AccessCenterSnapshotLoader::Dependencies d;
    d.loadGrants = [fixture](const QDateTime&) {
        if (fixture->grantFailure)
            throw Error(*fixture->grantFailure);
        return fixture->grants;
    };
    d.loadHumanSessions = [fixture] { return fixture->sessions; };
    d.loadCommandEvents = [fixture] { return AgentActivityLoad<AgentCommandEvent>{fixture->commands, 0}; };
    // No process events are added and recorded commands are dropped, so the scene shows just the
    // fixture's own commands.
    d.processEvents = [](const auto&, const auto&) { return QList<AgentCommandEvent>{}; };
    d.recordCommandEvent = [](const auto&) {};
    d.loadFileActivityEvents = [fixture] { return AgentActivityLoad<AgentFileActivityEvent>{fixture->files, 0}; };
    d.loadAuditRecords = [fixture](const QDateTime&) { return fixture->audit; };
    d.loadKnownVaultItems = [fixture] { return fixture->items; };
    // Findings are not stored in the fixture: the real detector derives them from the loaded data,
    // so editing the commands can change the flags shown.
    d.makeFindings = [](const auto& g, const auto& c, const auto& f, const auto& a) {
        return AgentCommandFindingDetector::detectFindings(g, c, f, a);
    };
    AccessCenterViewModel::Services services;
    services.loader = std::make_shared<AccessCenterSnapshotLoader>(std::move(d));
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    services.revokeGrant = [](const QUuid&, const QDateTime&) -> AgentJITGrant {
        throw Error(QStringLiteral("gallery"));
    };
    services.recordAudit = [](const BridgeAuditRecord&) {};
    services.endHumanSession = [](const std::optional<QString>&) {};
    services.writeExport = [](const QString&, const QByteArray&) {};
    services.clock = [] { return kNow; };
    services.zone = QTimeZone::utc();
    services.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    auto model = std::make_shared<AccessCenterViewModel>(std::move(services));
    model->setActive(true);
    waitUntil([&] { return !model->refreshing(); }, 5000);
    model->setActive(false);
    // Calling an empty std::function throws, and scenes without a callback pass one.
    if (then)
        then(*model);
    // This assignment replaces the whole list, so it stands before keep() receives the scene.
    scene.owned = {fixture};
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(keep(scene, model)));
    // The required property must match the "model" key above. Inside the view, `frame.model` is
    // qualified because a bare `model` would name the view's own property.
    scene.qml =
        QByteArrayLiteral("import QtQuick\nimport Kestrow.Access\n"
                          "Item { id: frame; width: ") +
        QByteArray::number(width) +
        QByteArrayLiteral("; height: 1800; required property var model\n"
                          "  AccessCenterView { anchors.fill: parent; anchors.margins: 24; model: frame.model } }\n");
    return scene;
}

} // namespace

void addAccessScenes(GallerySceneList& scenes)
{
    // Appends, so scenes already in the list keep their place. The lambdas build nothing until
    // called, and each call makes a fresh fixture, so state set in one scene can't leak into
    // another.
    scenes.insert(scenes.end(),
                  {
                      {"access-center-grants", [] { return accessCenter(std::make_shared<Fixture>(busy())); }},
                      {"access-center-inactive",
                       [] {
                           return accessCenter(std::make_shared<Fixture>(busy()), [](AccessCenterViewModel& m) {
                               m.setShowInactiveGrants(true);
                               m.setIncludeHumanSessions(true);
                           });
                       }},
                      {"access-center-narrow",
                       [] {
                           return accessCenter(
                               std::make_shared<Fixture>(busy()),
                               [](AccessCenterViewModel& m) { m.setIncludeHumanSessions(true); }, 460);
                       }},
                      {"access-center-focus",
                       [] {
                           return accessCenter(std::make_shared<Fixture>(busy()), [](AccessCenterViewModel& m) {
                               // "Team" is the codex grant's folder, and the revoked grant sits
                               // below it in Team/API.
                               m.toggleFolderFocus(QStringLiteral("Team"));
                           });
                       }},
                      {"access-center-activity",
                       [] {
                           return accessCenter(std::make_shared<Fixture>(busy()), [](AccessCenterViewModel& m) {
                               // Grant 1 is the codex grant that the commands, the file event and
                               // several audit rows point to, so the sheet has content.
                               m.openActivity(id(1).toString(QUuid::WithoutBraces));
                           });
                       }},
                      {"access-center-viewall",
                       [] {
                           return accessCenter(std::make_shared<Fixture>(busy()), [](AccessCenterViewModel& m) {
                               m.setInsightList(QStringLiteral("folders"));
                           });
                       }},
                      {"access-center-empty", [] { return accessCenter(std::make_shared<Fixture>()); }},
                      {"access-center-error",
                       [] {
                           // Starts from an empty fixture, so the failed grant load is the only
                           // thing to show.
                           auto fixture = std::make_shared<Fixture>();
                           fixture->grantFailure = QStringLiteral("The JIT grant store is corrupted.");
                           return accessCenter(fixture);
                       }},
                  });
}

} // namespace kestrow::gallery
