/*
 * Runs a vault sync from the first review to the finished apply. The tool's output is decoded into
 * the plan in m_state. Applying checks that plan, has a needed bundle opened and shown first,
 * writes the vault items, and passes the remaining rows to the tool in a selection file. State
 * changes are made on a copy and published through store(). Answers that arrive later are matched
 * with owns() or the bundle generation before they touch anything. Typed secrets and the opened
 * bundle live beside the state and are dropped when a wizard opens or closes.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceSyncWizardViewModel.h"

#include "AuthenticatorUI/workspaces/wizards/internal/WizardRuns.h"

#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorUI/workspaces/wizards/WorkspaceSyncPlanRules.h"
#include "AuthenticatorUI/workspaces/wizards/internal/WipedText.h"
#include "core/APIKeyItem.h"
#include "core/PasswordItem.h"
#include "platform/Crypto.h"
#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrow::wizards {

namespace {

namespace R = WorkspaceSyncPlanRules;

// Shared by startFailure() and bundleOpened(), so a bundle that fails to open has the same title
// with or without a waiting apply.
const QString kStartFailureTitle = QStringLiteral("Workspace vault sync could not start");

void wipe(QString& text)
{
    wipeText(text);
}

QString ownCopy(const QString& text)
{
    return ownTextCopy(text);
}

// Uses the QString message of the application's own errors as it is. Other exceptions only offer
// what(), which is read as UTF-8.
QString errorTextOf(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return ours->message();
    return QString::fromUtf8(error.what());
}

// A retry after a failed run stores the new value in the item the first attempt made (or anew,
// when that item was deleted meanwhile).
template <typename Item>
void storeOrUpdate(VaultRepository& vault, const Item& item, bool madeBefore, void (VaultRepository::*add)(const Item&),
                   void (VaultRepository::*update)(const Item&))
{
    // Without an earlier attempt there is nothing to update, so the item goes straight to the add
    // at the end.
    if (madeBefore) {
        try {
            (vault.*update)(item);
            return;
        } catch (const KeychainError& error) {
            // Only "not found" falls through to the add, which then reuses the same id. Any other
            // vault error is passed on, since adding after it could hide the real cause.
            if (error.code() != KeychainErrorCode::itemNotFound)
                throw;
        }
    }
    (vault.*add)(item);
}

QString localPath(const QString& pathOrUrl)
{
    const QUrl url(pathOrUrl);
    return url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
}

} // namespace

// Cuts a decrypted vault export down to the items in the given folder, so that the preview and the
// later import work from the same data. Throws Error when the text is not an export in one of the
// two known formats. With three items, two of them in the folder, keptNames has two entries and
// leftOut is 1.
WorkspaceSyncBundlePreview workspaceSyncBundleItemsInFolder(const QByteArray& plaintext, const QString& folder)
{
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(plaintext, &parseError);
    // Text that does not parse gives a null document, which is no object either, so this one test
    // covers both cases.
    if (!document.isObject())
        throw Error(QStringLiteral("The bundle does not hold a Kestrow vault export."));
    QJsonObject object = document.object();
    const QString format = object.value(QStringLiteral("format")).toString();
    QStringList lists;
    // The two formats differ in where the items are: a full export has one list per item type, the
    // other a single list.
    if (format == u"kestrow.vault.export.all")
        lists = {QStringLiteral("passwords"), QStringLiteral("apiKeys"), QStringLiteral("certificates"),
                 QStringLiteral("secureNotes"), QStringLiteral("sshKeys")};
    else if (format == u"kestrow.vault.export")
        lists = {QStringLiteral("items")};
    else
        throw Error(QStringLiteral("The bundle does not hold a Kestrow vault export."));
    WorkspaceSyncBundlePreview preview;
    for (const QString& key : lists) {
        QJsonArray kept;
        // A list that is absent or not an array reads as an empty array, so it adds nothing to the
        // counts.
        for (const QJsonValue& value : object.value(key).toArray()) {
            const QJsonObject item = value.toObject();
            const QJsonValue itemFolder = item.value(QStringLiteral("folderPath"));
            // A missing or non-text folder becomes nullopt, which keeps "no folder" apart from an
            // empty folder name.
            const std::optional<QString> path =
                itemFolder.isString() ? std::optional<QString>(itemFolder.toString()) : std::nullopt;
            if (VaultRepository::isInFolder(path, folder)) {
                kept.append(item);
                preview.keptNames.append(item.value(QStringLiteral("name")).toString());
            } else {
                ++preview.leftOut;
            }
        }
        // Only lists that were present are replaced, so the export gains no new keys. Fields
        // outside the lists are carried over untouched.
        if (object.contains(key))
            object.insert(key, kept);
    }
    preview.export_ = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return preview;
}

WorkspaceSyncWizardViewModel::WorkspaceSyncWizardViewModel(std::shared_ptr<const WorkspaceWizardServices> services,
                                                           QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    connect(&m_bundleWatcher, &QFutureWatcher<BundleOutcome>::finished, this,
            &WorkspaceSyncWizardViewModel::bundleOpened);
    m_notifier.reset();
}

WorkspaceSyncWizardViewModel::~WorkspaceSyncWizardViewModel()
{
    // The worker uses its own copies, but the wait keeps it from running on after the view model
    // is gone.
    m_bundleWatcher.waitForFinished();
    wipeTypedSecrets();
}

// Replaces the state before notifying, so whoever reads in response already sees the new values.
void WorkspaceSyncWizardViewModel::store(WorkspaceSyncWizardState state)
{
    m_state = std::move(state);
    m_notifier.notify();
}

QString WorkspaceSyncWizardViewModel::reviewCommand(const WorkspaceSyncWizardState& state) const
{
    // One line of text for the failure messages. The runs themselves pass the words as a list and
    // do not use this string.
    return syncArguments(state.kestrowFolder).join(u' ');
}

void WorkspaceSyncWizardViewModel::forgetBundle()
{
    // Marks an opening that is still running as outdated: if it started at generation 4 and this
    // makes it 5, bundleOpened() sees the difference and does not use the result.
    ++m_bundleGeneration;
    // The export holds decrypted items, so its bytes are wiped before the object is released.
    if (m_bundle)
        crypto::secureWipe(m_bundle->export_);
    m_bundle.reset();
    m_applyAwaitsBundle = false;
}

void WorkspaceSyncWizardViewModel::wipeTypedSecrets()
{
    // The values have to be wiped in place before clear(), which only releases them.
    // m_createdItems is not touched here, so a retry after reopening the wizard still finds the
    // items it made.
    for (QString& value : m_secretValues)
        wipe(value);
    m_secretValues.clear();
    wipe(m_bundlePassword);
    m_bundlePath.reset();
    forgetBundle();
}

void WorkspaceSyncWizardViewModel::openWizard(const QString& root, const std::optional<QString>& folder)
{
    WorkspaceSyncWizardState state;
    state.id = QUuid::createUuid();
    // Cleaning the path makes "/work/app/" and "/work/app" the same root. The keys in
    // m_createdItems start with it, so both spellings must find the same entries.
    state.root = QDir::cleanPath(root);
    state.kestrowFolder = folder;
    state.isLoading = true;
    // Leftovers of an earlier wizard go before the new state is published.
    wipeTypedSecrets();
    // Stored before the run starts, because the result handler compares its answer with m_state.
    store(state);
    startReview(state);
}

void WorkspaceSyncWizardViewModel::startReview(const WorkspaceSyncWizardState& started)
{
    QStringList words{QStringLiteral("workspace")};
    words += syncArguments(started.kestrowFolder);
    // The guarded pointer turns null when the view model is destroyed, so a late answer is
    // dropped. The copy of the starting state tells the handler which run it belongs to.
    QPointer<WorkspaceSyncWizardViewModel> self(this);
    m_services->runTool(started.root, words, [self, started](const WorkspaceRunResult& result) {
        if (self)
            self->handleReviewResult(result, started);
    });
}

void WorkspaceSyncWizardViewModel::refreshReview()
{
    if (!m_state)
        return;
    // The same copy is stored and handed to the run, so the answer can be matched with the state
    // that asked for it.
    WorkspaceSyncWizardState state = startingRun(*m_state, &WorkspaceSyncWizardState::isLoading);
    store(state);
    startReview(state);
}

void WorkspaceSyncWizardViewModel::cancel()
{
    // Refused during an apply, since the tool may already be changing the workspace.
    if (!m_state || m_state->isApplying)
        return;
    dismiss();
}

void WorkspaceSyncWizardViewModel::dismiss()
{
    // Cleared before the notification, so readers find the wizard closed and the secrets gone.
    m_state.reset();
    wipeTypedSecrets();
    m_notifier.notify();
}

void WorkspaceSyncWizardViewModel::handleReviewResult(const WorkspaceRunResult& result,
                                                      const WorkspaceSyncWizardState& started)
{
    // The wizard may have been closed or opened anew since the run began; such an answer must not
    // change the current state.
    if (!owns(started))
        return;
    WorkspaceSyncWizardState state = *m_state;
    if (!result.succeeded) {
        if (reportsMissingWorkspace(result)) {
            if (onMissingWorkspace)
                onMissingWorkspace();
            return;
        }
        state.isLoading = false;
        // A failed review leaves no plan behind, so nothing outdated can be applied.
        state.plan.reset();
        state.errorMessage = workspaceRunFailureMessage(QStringLiteral("Workspace vault sync review failed"),
                                                        result.errorText, reviewCommand(started));
        store(state);
        m_services->showStatus(QStringLiteral("Workspace vault sync review failed."));
        return;
    }
    try {
        // If decoding throws, this assignment does not happen and the copy keeps the plan it had.
        // The handler below then adds the raw output to the error.
        state.plan = R::applyingDefaultActions(WorkspaceSyncPlanPayload::decode(result.output.toUtf8()));
        state.isLoading = false;
        state.errorMessage.reset();
        store(state);
        m_services->showStatus(QStringLiteral("Workspace vault sync review ready."));
    } catch (const std::exception& error) {
        state.isLoading = false;
        state.errorMessage = workspacePreviewReadFailureMessage(QStringLiteral("Could not read workspace sync review"),
                                                                errorTextOf(error), reviewCommand(started));
        state.resultOutput = result.output;
        store(state);
        m_services->showStatus(QStringLiteral("Workspace vault sync review failed."));
    }
}

// --- Apply ---------------------------------------------------------------------------------

bool WorkspaceSyncWizardViewModel::needsBundle(const WorkspaceSyncPlanPayload& plan) const
{
    // Unticked rows do not count, so an import action left on one does not ask for a bundle.
    return std::any_of(plan.rows.begin(), plan.rows.end(), [](const WorkspaceSyncRowPayload& row) {
        return row.selected && row.action == WorkspaceSyncAction::importEncrypted;
    });
}

void WorkspaceSyncWizardViewModel::apply()
{
    if (!m_state || !m_state->plan || m_state->isApplying || m_state->isLoading)
        return;
    WorkspaceSyncWizardState state = *m_state;
    // The same checks as in applyEnabled() are repeated here, so a call that does not come through
    // the button gets a message instead of an empty run.
    if (R::hasNoActionableSelection(*state.plan)) {
        state.errorMessage = QStringLiteral(
            "Select at least one workspace row before applying sync. Choose a non-skip action for selected rows.");
        store(state);
        return;
    }
    if (R::hasUnavailableSelectedAction(*state.plan)) {
        state.errorMessage = QStringLiteral(
            "Choose an available action before applying sync. Create is only available for password or API key rows.");
        store(state);
        return;
    }
    // The state is marked as applying before any vault work, which blocks a second apply() and
    // cancel() until the run ends or fails.
    state = startingRun(state, &WorkspaceSyncWizardState::isApplying);
    store(state);
    const WorkspaceSyncPlanPayload plan = *state.plan;
    if (needsBundle(plan)) {
        if (!m_bundlePath)
            return startFailure(state,
                                WorkspaceSyncApplyError(WorkspaceSyncApplyErrorCode::missingEncryptedBundle).message());
        if (m_bundlePassword.isEmpty())
            return startFailure(
                state, WorkspaceSyncApplyError(WorkspaceSyncApplyErrorCode::missingEncryptedPassword).message());
        if (!m_bundle) {
            // Nothing is imported before the user has seen what the bundle brings.
            m_applyAwaitsBundle = true;
            // If an opening is already running, this call starts no second one; the flag set above
            // makes bundleOpened() answer for this apply when the running one ends.
            openBundle();
            return;
        }
    }
    continueApply(plan, state);
}

// The vault comes before the tool: items are created or imported first, then the selection is
// written and the tool started. An error in either of the first two steps ends here without a tool
// run. Vault items made by then stay.
void WorkspaceSyncWizardViewModel::continueApply(const WorkspaceSyncPlanPayload& plan,
                                                 const WorkspaceSyncWizardState& started)
{
    WorkspaceSyncPlanPayload prepared;
    QString path;
    try {
        // Works on a copy, so the plan in m_state keeps its ticks and actions and a failed apply
        // can be repeated as it stands.
        prepared = prepareVaultItems(plan, started);
        path = m_services->writeSelectionFile(QStringLiteral("kestrow-workspace-sync-selection-"),
                                              WorkspaceSyncSelectionPayload::fromPlan(prepared).encode());
    } catch (const std::exception& error) {
        return startFailure(started, errorTextOf(error));
    }
    QStringList words{QStringLiteral("workspace")};
    words += syncApplyArguments(started.kestrowFolder, path);
    QPointer<WorkspaceSyncWizardViewModel> self(this);
    // Held separately so that the selection file can still be removed when the view model no
    // longer exists at the end of the run.
    const auto services = m_services;
    m_services->runTool(started.root, words, [self, services, path, started](const WorkspaceRunResult& result) {
        if (self)
            self->handleApplyResult(result, path, started);
        else if (services->removeSelectionFile)
            services->removeSelectionFile(path);
    });
}

WorkspaceSyncPlanPayload WorkspaceSyncWizardViewModel::prepareVaultItems(WorkspaceSyncPlanPayload plan,
                                                                         const WorkspaceSyncWizardState& started)
{
    if (needsBundle(plan)) {
        if (!m_services->vault)
            throw Error(QStringLiteral("The vault is not available."));
        // One import serves all rows that ask for it. The bundle is present at this point because
        // apply() goes on with such a row only once m_bundle is set. Existing items are kept, so
        // repeating the import does not replace them.
        m_services->vault->importData(m_bundle->export_, VaultImportConflictPolicy::keepExisting);
    }
    for (WorkspaceSyncRowPayload& row : plan.rows) {
        if (!row.selected)
            continue;
        if (row.action == WorkspaceSyncAction::create)
            createReplacementItem(row, started.root);
        if (row.action == WorkspaceSyncAction::create || row.action == WorkspaceSyncAction::importEncrypted) {
            // These rows are done once the vault has the item, as the workspace keeps its
            // reference, so the tool gets them as skipped. Of three ticked rows, one create, one
            // import and one other, only the last stays ticked.
            row.selected = false;
            row.action = WorkspaceSyncAction::skip;
        }
    }
    return plan;
}

// Stores the typed value as a new vault item, or updates the one an earlier attempt made for this
// row. Throws when the value is missing, the type cannot be typed in, or there is no vault;
// continueApply() turns that into the message shown.
void WorkspaceSyncWizardViewModel::createReplacementItem(const WorkspaceSyncRowPayload& row, const QString& root)
{
    // Spaces and line breaks around a pasted value are dropped, so "  abc\n" is stored as "abc"
    // and a value of only spaces counts as missing.
    QString value = m_secretValues.value(row.id).trimmed();
    if (value.isEmpty())
        throw WorkspaceSyncApplyError(WorkspaceSyncApplyErrorCode::missingSecretValue, row.envName);
    if (!R::isInlineCreatable(row)) {
        wipe(value);
        throw WorkspaceSyncApplyError(WorkspaceSyncApplyErrorCode::unsupportedInlineCreate, row.itemType);
    }
    if (!m_services->vault) {
        wipe(value);
        throw Error(QStringLiteral("The vault is not available."));
    }
    QByteArray secret = value.toUtf8();
    wipe(value);
    // Row ids are kept apart by workspace. The line break marks the end of the root, which
    // handleApplyResult() relies on when it removes entries by prefix.
    const QString key = root + u'\n' + row.id;
    const std::optional<QUuid> earlier =
        m_createdItems.contains(key) ? std::optional<QUuid>(m_createdItems.value(key)) : std::nullopt;
    // A retry keeps the id of the first attempt, so the row does not end up with two items.
    const QUuid id = earlier.value_or(QUuid::createUuid());
    VaultRepository& vault = *m_services->vault;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    try {
        // The else branch can assume an API key, because isInlineCreatable() above let only the
        // two types through. Allowing a third type there needs its own branch here.
        if (row.itemType == u"password") {
            PasswordItem fields;
            fields.id = id;
            fields.name = row.itemName;
            fields.username = row.envName;
            fields.password = secret;
            fields.folderPath = row.folderPath;
            fields.createdAt = fields.modifiedAt = now;
            storeOrUpdate(vault, PasswordItem::make(fields), earlier.has_value(), &VaultRepository::addPassword,
                          &VaultRepository::updatePassword);
        } else {
            APIKeyItem fields;
            fields.id = id;
            fields.name = row.itemName;
            fields.key = secret;
            fields.folderPath = row.folderPath;
            fields.createdAt = fields.modifiedAt = now;
            storeOrUpdate(vault, APIKeyItem::make(fields), earlier.has_value(), &VaultRepository::addAPIKey,
                          &VaultRepository::updateAPIKey);
        }
    } catch (...) {
        crypto::secureWipe(secret);
        throw;
    }
    crypto::secureWipe(secret);
    // Recorded only after the vault accepted the item, so an attempt that failed is not mistaken
    // for an item to update.
    m_createdItems.insert(key, id);
}

// Ends an apply that failed before the tool was started. Clearing isApplying makes apply() and
// cancel() usable again, while the plan and the typed values stay for another try.
void WorkspaceSyncWizardViewModel::startFailure(const WorkspaceSyncWizardState& started, const QString& errorText)
{
    if (!owns(started))
        return;
    WorkspaceSyncWizardState state = *m_state;
    state.isApplying = false;
    state.errorMessage = workspaceRunStartFailureMessage(kStartFailureTitle, errorText, reviewCommand(started));
    store(state);
    m_services->showStatus(QStringLiteral("Workspace vault sync failed. See details for next steps."));
}

void WorkspaceSyncWizardViewModel::handleApplyResult(const WorkspaceRunResult& result, const QString& selectionPath,
                                                     const WorkspaceSyncWizardState& started)
{
    // Done before the ownership check, so the file goes away even if this wizard has been replaced
    // in the meantime.
    if (m_services->removeSelectionFile)
        m_services->removeSelectionFile(selectionPath);
    if (!owns(started))
        return;
    WorkspaceSyncWizardState state = *m_state;
    state.isApplying = false;
    if (!result.succeeded) {
        if (reportsMissingWorkspace(result)) {
            if (onMissingWorkspace)
                onMissingWorkspace();
            return;
        }
        state.errorMessage = workspaceRunFailureMessage(QStringLiteral("Workspace vault sync failed"), result.errorText,
                                                        reviewCommand(started));
        store(state);
        m_services->showStatus(QStringLiteral("Workspace vault sync failed."));
        return;
    }
    // With the line break at the end, the prefix for /work/app does not match entries of
    // /work/app2. The tool has succeeded, so a later create in this workspace starts with a new
    // item.
    const QString prefix = started.root + u'\n';
    m_createdItems.removeIf([&](const auto& entry) { return entry.key().startsWith(prefix); });
    // Called directly because m_state still has isApplying set, which would make cancel() return
    // without closing.
    dismiss();
    m_services->showStatus(QStringLiteral("Workspace vault sync applied."));
    if (m_services->refreshWorkspaces)
        m_services->refreshWorkspaces();
}

// --- The bundle --------------------------------------------------------------------------

void WorkspaceSyncWizardViewModel::setBundlePath(const QString& path)
{
    const QString local = localPath(path);
    // Choosing the same file again keeps the opened bundle; only a different path invalidates it.
    if (local.isEmpty() || m_bundlePath == local)
        return;
    forgetBundle();
    m_bundlePath = local;
    m_notifier.notify();
}

void WorkspaceSyncWizardViewModel::setBundlePassword(const QString& password)
{
    if (password == m_bundlePassword)
        return;
    // An opened bundle belongs to the password it was opened with, so a changed password discards
    // it and outdates any opening in progress.
    forgetBundle();
    wipe(m_bundlePassword);
    m_bundlePassword = ownCopy(password);
    m_notifier.notify();
}

void WorkspaceSyncWizardViewModel::openBundle()
{
    if (!m_state || !m_bundlePath || m_bundlePassword.isEmpty() || m_bundleOpening)
        return;
    m_bundleOpening = true;
    // Remembers which file and password this opening stands for, so bundleOpened() can tell
    // whether they are still the current ones.
    m_openingGeneration = m_bundleGeneration;
    m_notifier.notify();
    // The folder reported by the plan is preferred; before there is a plan, the one the wizard was
    // opened with is used, or an empty name.
    const QString folder =
        m_state->plan ? m_state->plan->workspace.kestrowFolder : m_state->kestrowFolder.value_or(QString());
    // The key derivation takes about a second of one core: never on the GUI thread.
    m_bundleWatcher.setFuture(QtConcurrent::run(
        [read = m_services->readBundle, path = *m_bundlePath, password = ownCopy(m_bundlePassword), folder]() mutable {
            // Runs on a worker thread with captured copies only, so edits to the path or password
            // meanwhile do not reach it. The lambda is mutable because it wipes its copy of the
            // password at the end.
            BundleOutcome outcome;
            try {
                QByteArray sealed = read(path);
                QByteArray plaintext = ExportEncryptor::decrypt(sealed, password);
                outcome.preview = workspaceSyncBundleItemsInFolder(plaintext, folder);
                crypto::secureWipe(plaintext);
            } catch (const std::exception& error) {
                // The error travels back as text in the outcome; without a preview, bundleOpened()
                // treats it as a failure.
                outcome.failure = errorTextOf(error);
            }
            wipe(password);
            return outcome;
        }));
}

void WorkspaceSyncWizardViewModel::bundleOpened()
{
    BundleOutcome outcome = m_bundleWatcher.result();
    m_bundleOpening = false;
    // Reads and clears the flag in one step, so no branch below can leave it set for a later
    // opening.
    const bool continuing = std::exchange(m_applyAwaitsBundle, false);
    // The file or the password changed meanwhile: this result is for neither.
    if (!m_state || m_openingGeneration != m_bundleGeneration) {
        // This happens when the password changed during an opening and apply() was called before
        // it ended: the old result arrives while the new apply waits, so that apply has to be
        // ended here.
        if (continuing && m_state)
            startFailure(*m_state,
                         QStringLiteral("The bundle or its password changed while it was opened; apply again."));
        if (outcome.preview)
            crypto::secureWipe(outcome.preview->export_);
        m_notifier.notify();
        return;
    }
    if (!outcome.preview) {
        if (continuing)
            return startFailure(*m_state, outcome.failure);
        // Nobody was applying, so only the error is added and the rest of the state stays as it
        // is.
        WorkspaceSyncWizardState state = *m_state;
        state.errorMessage = workspaceRunStartFailureMessage(kStartFailureTitle, outcome.failure, reviewCommand(state));
        store(state);
        return;
    }
    m_bundle = std::move(outcome.preview);
    if (continuing) {
        WorkspaceSyncWizardState state = *m_state;
        // The apply stops here so that the preview can be read. The next apply() finds m_bundle
        // set and goes straight to continueApply().
        state.isApplying = false;
        store(state);
        m_services->showStatus(QStringLiteral("Review the items the bundle brings, then apply sync again."));
        return;
    }
    m_notifier.notify();
}

} // namespace kestrow::wizards
