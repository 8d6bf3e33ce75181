/*
 * Keeps a list of root paths in one settings text and passes changes on to a file-backed store
 * when one is given. The writers share one path: read the key's text, derive the new text, save it
 * if it differs, then hand the caller's unedited argument to the store. The key is saved before
 * the store is tried, so the change is already held by the time a store exception is swallowed.
 */
#include "workspace/WorkspaceKnownRoots.h"

#include "platform/SettingsStore.h"
#include "workspace/WorkspaceKnownRootsStore.h"
#include "workspace/WorkspaceRootList.h"

#include <exception>

namespace kestrow::WorkspaceKnownRoots {

namespace {

QString storedText(const SettingsStore& defaults)
{
    return defaults.optionalString(kKnownRootsKey).value_or(QStringLiteral("[]"));
}

void storeIfChanged(SettingsStore& defaults, const QString& before, const QString& after)
{
    if (after != before)
        defaults.setValue(kKnownRootsKey, after);
}

template <typename Action>
void quietly(Action action)
{
    try {
        action();
    } catch (const std::exception&) {
        // The key already holds the change; the store catches up on its next successful write.
    }
}

} // namespace

QStringList load(const SettingsStore& defaults, const WorkspaceKnownRootsStore* store,
                 const std::optional<QStringList>& storedRoots)
{
    QStringList roots = WorkspaceRootList::decode(storedText(defaults));
    // A given list replaces the store read, even when it is empty. Key roots /a, /b with stored
    // roots /b, /c give /a, /b, /c, since normalize keeps the first of two equals.
    if (storedRoots)
        roots += *storedRoots;
    else if (store)
        quietly([&] { roots += store->loadRoots(); });
    return WorkspaceRootList::normalize(roots);
}

void remember(const QString& root, SettingsStore& defaults, const WorkspaceKnownRootsStore* store)
{
    const QString before = storedText(defaults);
    const QString trimmed = root.trimmed();
    QString after = before;
    if (!trimmed.isEmpty()) {
        QStringList roots{trimmed};
        for (const QString& known : WorkspaceRootList::decode(before)) {
            if (known != trimmed)
                roots.append(known);
        }
        after = WorkspaceRootList::encode(roots);
    }
    storeIfChanged(defaults, before, after);
    if (store)
        quietly([&] { store->addRoot(root); });
}

void remember(const QStringList& roots, SettingsStore& defaults, const WorkspaceKnownRootsStore* store)
{
    const QString before = storedText(defaults);
    QString after = before;
    for (const QString& root : roots) {
        if (!root.trimmed().isEmpty())
            after = WorkspaceRootList::add(root, after);
    }
    storeIfChanged(defaults, before, after);
    if (store)
        quietly([&] { store->addRoots(roots); });
}

void forget(const QString& root, SettingsStore& defaults, const WorkspaceKnownRootsStore* store)
{
    const QString before = storedText(defaults);
    // The text is re-encoded even if the root was not listed, so an array written with extra
    // spaces may be saved again in compact form.
    storeIfChanged(defaults, before, WorkspaceRootList::remove(root, before));
    if (store)
        quietly([&] { store->removeRoot(root); });
}

} // namespace kestrow::WorkspaceKnownRoots
