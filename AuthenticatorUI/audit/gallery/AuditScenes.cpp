/*
 * Builds gallery scenes of the audit log screen from logs that are really written and read back,
 * not from canned rows. One builder writes the records through the host's logger, lets the scene
 * damage the file, loads a view model over it and packs the model, the QML and the objects behind
 * them into a Scene. The list holds factories, so a log is written only when its factory is
 * called. Record times and the screen's clock both derive from one fixed start, so the ages shown
 * do not depend on the day of the run.
 */
#include "AuthenticatorUI/audit/gallery/AuditScenes.h"

#include "AuthenticatorUI/design/gallery/GalleryWaits.h"

#include "AuthenticatorUI/audit/AuditLogViewModel.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "platform/Files.h"
#include "platform/MemoryKeychain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>

namespace kestrow::gallery {

namespace {

// The audit log screen over a log the host's own writer wrote into a temporary directory, checked
// by the host's verifier. `damage` acts on the log file before the screen reads it; `then` on the
// model after.
Scene auditLog(int count, std::function<void(const QString&)> damage = {},
               std::function<void(AuditLogViewModel&)> then = {},
               std::optional<AuditLogViewModel::Filter> filter = std::nullopt)
{
    Scene scene;
    auto dir = std::make_shared<QTemporaryDir>();
    auto keychain = std::make_shared<MemoryKeychain>();
    const QString path = dir->filePath(QStringLiteral("bridge_audit.log"));
    auto logger = std::make_shared<BridgeAuditLogger>(path, *keychain);
    const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), QTimeZone::utc());
    const BridgeRequestType commands[] = {BridgeRequestType::getPassword,  BridgeRequestType::getOTP,
                                          BridgeRequestType::sshAgentSign, BridgeRequestType::getAPIKey,
                                          BridgeRequestType::list,         BridgeRequestType::deleteNote};
    const char* approvals[] = {"session", "biometric", "jit", "automation", "session", "denied"};
    for (int n = 0; n < count; ++n) {
        BridgeAuditRecord record;
        // Command and approval both follow n % 6, so the pairs are fixed: n = 2 is an SSH
        // signature approved by "jit", n = 5 a note deletion marked "denied".
        record.command = commands[n % 6];
        record.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC9%1").arg(n % 7, 4, 10, QLatin1Char('0'));
        // Entries 0, 3, 6 and so on carry no name, which puts unnamed rows among the named ones.
        if (n % 3)
            record.itemName =
                QStringList{QStringLiteral("GitHub"), QStringLiteral("Stripe live key"), QStringLiteral("deploy@edge")}
                    .at(n % 3);
        record.approvedBy = QString::fromLatin1(approvals[n % 6]);
        // Entries lie 37 minutes apart. With 130 of them the last, n = 129, falls 4773 minutes
        // after the start, on 8 January at 16:33 UTC, so the log spans several days.
        record.timestamp = start.addSecs(37LL * 60 * n);
        if (record.command == BridgeRequestType::sshAgentSign)
            record.sshAgent =
                SSHAgentAuditInfo{SSHAgentProcessRef{4120, QStringLiteral("ssh"), QStringLiteral("/usr/bin/ssh")},
                                  SSHAgentProcessRef{4118, QStringLiteral("git"), QStringLiteral("/usr/bin/git")},
                                  {SSHAgentProcessRef{4001, QStringLiteral("zsh"), {}},
                                   SSHAgentProcessRef{1200, QStringLiteral("kitty"), {}}},
                                  QStringLiteral("github.com")};
        else if (record.command != BridgeRequestType::list)
            record.caller = CallerIdentity{5110,
                                           QStringLiteral("kestrow"),
                                           std::nullopt,
                                           {},
                                           {},
                                           ParentProcessInfo{4001, QStringLiteral("zsh"), std::nullopt},
                                           {}};
        logger->record(record);
    }
    // The damage must come after the last record and before reload(), so that the screen reads the
    // altered file.
    if (damage)
        damage(path);
    auto model = std::make_shared<AuditLogViewModel>(
        QStringList{path}, std::move(filter),
        [logger] {
            const AuditVerification found = logger->verifyChain();
            return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
        },
        [start, count] { return start.addSecs(37LL * 60 * count + 90); });
    // The gallery never clears: the owner is asked and declines.
    model->setClearing({[](const QString&, std::function<void(bool)> done) { done(false); }, [] {}});
    model->reload();
    if (then)
        then(*model);
    // The logger was given *keychain, which shares no ownership, and the directory is deleted with
    // its last owner, so the scene has to hold all three. The list is assigned before keep() is
    // called, because a later assignment would replace the whole of it.
    scene.owned = {dir, keychain, logger};
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(keep(scene, model)));
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Audit\nAuditLogView { width: 720; height: 640 }\n");
    return scene;
}

} // namespace

void addAuditScenes(GallerySceneList& scenes)
{
    scenes.insert(
        scenes.end(),
        {
            {"audit-log-intact", [] { return auditLog(130); }},
            {"audit-log-broken",
             [] {
                 return auditLog(130, [](const QString& path) {
                     QByteArray bytes = *files::readFileIfExists(path);
                     bytes.replace(bytes.indexOf("Stripe live key"), 6, "Strype");
                     files::writeFileAtomically(path, bytes);
                 });
             }},
            {"audit-log-empty", [] { return auditLog(0); }},
            {"audit-log-error", [] { return auditLog(0, [](const QString& path) { QDir().mkpath(path); }); }},
            {"audit-log-pageend",
             [] {
                 // Scrolled to the end of the first page, where the older entries are offered.
                 Scene scene = auditLog(130);
                 scene.afterLoad = [](QObject* root) {
                     // The heights are only worth reading once the layout has had time to settle.
                     // Content height less visible height is the furthest scroll position.
                     settle(50);
                     QObject* scroll = root->findChild<QObject*>(QStringLiteral("auditScroll"));
                     if (auto* flick = scroll ? scroll->property("contentItem").value<QObject*>() : nullptr)
                         flick->setProperty("contentY", flick->property("contentHeight").toDouble() -
                                                            flick->property("height").toDouble());
                 };
                 return scene;
             }},
            // As a detail pane's Recent access opens it: one item's entries (ids in another case).
            {"audit-log-item",
             [] {
                 // Ids repeat every seven entries, so this one belongs to n = 1, 8, up to 127: 19
                 // of the 130.
                 return auditLog(130, {}, {},
                                 AuditLogViewModel::Filter{QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc90001"),
                                                           QStringLiteral("GitHub")});
             }},
            {"audit-log-detail", [] { return auditLog(130, {}, [](AuditLogViewModel& m) { m.openEntry(128); }); }},
            {"audit-log-clearconfirm",
             [] {
                 Scene scene = auditLog(130);
                 scene.afterLoad = [](QObject* root) {
                     if (QObject* alert = root->findChild<QObject*>(QStringLiteral("clearConfirmation")))
                         QMetaObject::invokeMethod(alert, "open");
                 };
                 return scene;
             }},
        });
}

} // namespace kestrow::gallery
