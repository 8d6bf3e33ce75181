#include "AuthenticatorUI/remote/gallery/RemoteApprovalScenes.h"

#include "app/remote/RemoteApprovalViewModel.h"
#include "platform/MemoryKeychain.h"

#include <QTemporaryDir>

#include <QMetaObject>
#include <QQuickItem>

namespace kestrow::gallery {

namespace {

using Status = RemoteApprovalPairingStatus;
// The view model's clock and the expiry times below share this value, so the time left is the same
// whenever the picture is made.
constexpr std::int64_t kNow = 1'766'000'000'000;

// A service that stays in the status it was given and answers every action at once.
class StillPairingService final : public RemoteApprovalServicing {
public:
    // The snapshot is set here once and no action touches it, so a scene keeps its pairing status
    // whatever the view model calls.
    explicit StillPairingService(Status status) { m_snapshot.pairing = std::move(status); }
    RemoteApprovalRole role() const override { return RemoteApprovalRole::mac; }
    RemoteApprovalSnapshot snapshot() const override { return m_snapshot; }
    void reloadPairingStatus() override {}
    void beginMacPairing(Completion done) override { done(nullptr); }
    void confirmMacPairing(Completion done) override { done(nullptr); }
    void forgetPairing(Completion done) override { done(nullptr); }
    void pollMacPairing(Completion done) override { done(nullptr); }
    void pollPhonePairing(Completion done) override { done(nullptr); }

private:
    RemoteApprovalSnapshot m_snapshot;
};

// Refuses before authorizePairing returns, so the refused state is already in place when the
// section loads.
class NoAuthorizer final : public RemotePairingAuthorizing {
public:
    void authorizePairing(Completion completion) override { completion(Result::refused); }
};

// Fills 32 bytes with a fixed pattern that steps by 7 and wraps at 256: index 27 gives 249, index
// 28 gives 0. The same digits therefore appear in each picture.
QByteArray fingerprint()
{
    QByteArray bytes(32, '\0');
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(0x3c + i * 7);
    return bytes;
}

// The section on a window-wide backdrop, as the Security tab shows it. `state` runs on the view
// model before the section loads; `afterLoad` on the loaded section.
Scene section(Status status, bool enabled, bool stuck = false,
              const std::function<void(RemoteApprovalViewModel&)>& state = {},
              std::function<void(QObject*)> afterLoad = {},
              const std::function<void(RemoteApprovalAccountViewModel&)>& account = {})
{
    // Bundles what the view model needs to outlive this function, including the directory behind
    // the account's settings file.
    struct Data {
        std::shared_ptr<StillPairingService> service;
        std::unique_ptr<RemoteApprovalViewModel> model;
        QTemporaryDir directory;
        std::unique_ptr<RemoteApprovalAccountViewModel> account;
    };
    auto data = std::make_shared<Data>();
    data->service = std::make_shared<StillPairingService>(std::move(status));
    // No polling in a still picture: the pause never ends.
    auto never = [](std::chrono::nanoseconds, std::function<void()>) -> std::shared_ptr<RemoteApprovalCancellable> {
        // Returns a handle but drops the callback, so a wait that has begun never completes.
        return std::make_shared<RemoteApprovalCancellation>();
    };
    data->model = std::make_unique<RemoteApprovalViewModel>(
        data->service, std::make_shared<NoAuthorizer>(), [enabled] { return enabled; }, [] { return kNow; }, never,
        [stuck](std::function<void(bool)> answer) { answer(stuck); });
    // An empty function means no account fields at all, while a lambda that does nothing still
    // attaches a blank account. The notconfigured scene relies on that difference.
    if (account) {
        // The account fields over settings and a keychain of the scene's own.
        data->account = std::make_unique<RemoteApprovalAccountViewModel>(
            std::make_shared<SettingsStore>(data->directory.filePath(QStringLiteral("settings.json")),
                                            SettingsStore::ReadMode::cached),
            std::make_shared<RemoteApprovalWebDAVPasswordStore>(std::make_shared<MemoryKeychain>()));
        account(*data->account);
        data->model->setAccount(data->account.get());
    }
    // Runs after the account is attached and before any QML exists, so the section first appears
    // in the finished state.
    if (state)
        state(*data->model);
    Scene scene;
    // The key has to match the required property named model in the QML. Only a plain pointer is
    // passed, which owns nothing.
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(data->model.get())));
    // The section's width is the frame's 560 less a margin of 24 on both sides, which makes 512.
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Design\nimport Kestrow.Shell\n"
                                  "Rectangle { id: frame; required property var model; width: 560; height: 760;"
                                  " color: DesignSystem.colors.background;"
                                  " RemoteApprovalSection { x: 24; y: 24; width: 512; model: frame.model } }\n");
    // Keeps the view model and its helpers alive as long as the scene holds this entry; without it
    // they would be gone on return and the pointer above would dangle.
    scene.owned.push_back(data);
    scene.afterLoad = std::move(afterLoad);
    return scene;
}

// The challenge runs out 252,000 clock units after kNow, so it shows as still open.
Status challenge()
{
    return Status::macChallenge(
        QStringLiteral(
            "kestrow-remote-jit-v1:eyJzaWduYXR1cmUiOiJ3a2hOMGRHUjZBcXl5bm1zbXFtWkFiR2w2d2E3b0wxRVhQUjhRRmxxZ1E9PSJ9"),
        kNow + 252'000);
}

// The id is new on each call, while the name and fingerprint stay fixed.
RemoteApprovalPeer peer()
{
    return RemoteApprovalPeer{QUuid::createUuid(), QStringLiteral("Dana's Phone"), fingerprint()};
}

} // namespace

// Appends to the caller's list and keeps what is there. The entries are functions, so a scene's
// objects are built when it is asked for, not on registration. The expired scene differs from the
// code scene only in an expiry one unit before kNow.
void addRemoteApprovalScenes(GallerySceneList& scenes)
{
    scenes.insert(
        scenes.end(),
        {
            {"remote-section-notconfigured",
             [] { return section(Status::unpaired(), false, false, {}, {}, [](RemoteApprovalAccountViewModel&) {}); }},
            {"remote-section-accountrefused",
             [] {
                 return section(Status::unpaired(), false, false, {}, {}, [](RemoteApprovalAccountViewModel& account) {
                     account.save(QStringLiteral("http://cloud.example.com/dav/"), QStringLiteral("dana"),
                                  QStringLiteral("x"));
                 });
             }},
            {"remote-section-unpaired", [] { return section(Status::unpaired(), true); }},
            {"remote-section-refused",
             [] {
                 // Starts pairing before the section loads; NoAuthorizer turns it down at once,
                 // and that outcome is what the scene shows.
                 return section(Status::unpaired(), true, false,
                                [](RemoteApprovalViewModel& model) { model.beginPairing(); });
             }},
            {"remote-section-qrcode", [] { return section(challenge(), true); }},
            {"remote-section-code",
             [] { return section(Status::verification(QStringLiteral("482915"), kNow + 187'000), true); }},
            {"remote-section-expired",
             [] { return section(Status::verification(QStringLiteral("482915"), kNow - 1), true); }},
            {"remote-section-paired", [] { return section(Status::paired(peer()), true); }},
            {"remote-section-stuckrevocation", [] { return section(Status::paired(peer()), true, true); }},
            {"remote-section-forgetdialog",
             [] {
                 // The dialog exists only once the QML is loaded, so it is opened from afterLoad.
                 // It is found by object name; if that name changes in the QML, nothing opens and
                 // the scene shows the plain paired section.
                 return section(Status::paired(peer()), true, false, {}, [](QObject* root) {
                     if (auto* dialog = root->findChild<QObject*>(QStringLiteral("remoteApprovalForgetDialog")))
                         QMetaObject::invokeMethod(dialog, "open");
                 });
             }},
        });
}

} // namespace kestrow::gallery
