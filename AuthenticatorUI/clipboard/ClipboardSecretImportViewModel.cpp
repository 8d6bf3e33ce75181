/*
 * Drives the clipboard import panel: it parses the pasted text into candidates, lets the user
 * choose which to store, as what and where, and then stores them. User choices are kept per
 * candidate position beside the parsed list, and effectiveCandidate() combines the two whenever a
 * value is needed. Duplicates are found by looking that combined candidate up in the index from
 * the last vault load, with the current folder and tags, so a change of destination rebuilds the
 * selection. storeSelectedSecrets() writes the items, records references and failures, and then
 * prepares the workspace follow-up plans. While the app is locked, the rows and the folder menu
 * are empty and neither loading nor storing runs.
 */
#include "AuthenticatorUI/clipboard/ClipboardSecretImportViewModel.h"

#include "AuthenticatorUI/clipboard/SystemClipboard.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "core/Text.h"
#include "core/VaultEnvironmentTags.h"
#include "workspace/WorkspaceItemReference.h"

#include <QLocale>
#include <QMetaProperty>
#include <QVariantMap>

#include <algorithm>

namespace kestrow {

namespace {

using Kind = SecretTextImportKind;
using Action = ClipboardSecretImportSaveAction;

// Seven days in seconds: 7 * 24 * 60 * 60 = 604800.
constexpr qint64 kDefaultExpirySeconds = 7 * 24 * 60 * 60;

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::apiKey:
        return QStringLiteral("API Key");
    case Kind::password:
        return QStringLiteral("Password");
    case Kind::secureNote:
        return QStringLiteral("Secure Note");
    }
    return {};
}

} // namespace

// Parses the text but does not read the vault, so every candidate starts out selected;
// loadVaultContext() later takes out those that already exist. A parse error leaves the candidate
// list empty and sets the message shown instead.
ClipboardSecretImportViewModel::ClipboardSecretImportViewModel(
    QString sourceText, std::optional<QString> preferredFolderPath,
    QList<ClipboardSecretImportWorkspaceContext> workspaceContexts, VaultRepository& vault, SystemClipboard& clipboard,
    AppLockService* lock, Clock clock, QObject* parent)
    : QObject(parent),
      m_writer(vault),
      m_clipboard(clipboard),
      m_lock(lock),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_destination(std::move(workspaceContexts), std::move(preferredFolderPath))
{
    m_expiryDate = m_clock().addSecs(kDefaultExpirySeconds);
    try {
        m_candidates = SecretTextImportParser::parse(sourceText).candidates;
        for (int i = 0; i < m_candidates.size(); ++i)
            m_selected.insert(i);
    } catch (const SecretTextImportError& error) {
        m_parseMessage = error.code() == SecretTextImportErrorCode::tooLarge
                             ? QStringLiteral("Clipboard text is too large.")
                             : QStringLiteral("Clipboard is empty.");
    }
    // A lone note gets its parsed name as the starting value of the name field, so the user can
    // edit the title. effectiveCandidate() treats it as renamed only when the text differs from
    // the parsed name.
    if (isSingleSecureNoteImport())
        m_providedSecretName = m_candidates.front().name;
    if (m_lock) {
        // If the panel was opened while locked, loadVaultContext() returned without loading, so
        // the first unlock does it here. Other lock changes only notify, which empties or refills
        // the rows.
        connect(m_lock, &AppLockService::isLockedChanged, this, [this] {
            if (!isLocked() && !m_vaultContextLoaded)
                loadVaultContext();
            notifyChanged();
        });
    }
    m_notifier.reset();
}

void ClipboardSecretImportViewModel::notifyChanged()
{
    m_notifier.notify();
}

// Without a lock service the view model counts as unlocked.
bool ClipboardSecretImportViewModel::isLocked() const
{
    return m_lock && m_lock->isLocked();
}

// --- Derived values --------------------------------------------------------------------------

bool ClipboardSecretImportViewModel::isSingleSecureNoteImport() const
{
    return m_candidates.size() == 1 && m_candidates.front().kind == Kind::secureNote;
}

// An empty selection needs no name, so a nameless candidate blocks storing only while it is
// selected.
bool ClipboardSecretImportViewModel::anySelectedRequiresName() const
{
    return std::any_of(m_selected.cbegin(), m_selected.cend(),
                       [this](int i) { return i >= 0 && i < m_candidates.size() && m_candidates[i].requiresName; });
}

std::optional<QString> ClipboardSecretImportViewModel::trimmedSecretName() const
{
    QString name = text::trimmed(m_providedSecretName);
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

std::optional<QString> ClipboardSecretImportViewModel::trimmedUsername() const
{
    QString name = text::trimmed(m_providedUsername);
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

// A nameless candidate takes the kind chosen beside the name field, a note stays a note even if an
// override is recorded for its position, and the rest use their override or else the parsed kind.
SecretTextImportKind ClipboardSecretImportViewModel::effectiveKind(int position) const
{
    const SecretTextImportCandidate& candidate = m_candidates[position];
    if (candidate.requiresName)
        return m_providedSecretKind;
    if (candidate.kind == Kind::secureNote)
        return Kind::secureNote;
    return m_kindOverrides.value(position, candidate.kind);
}

// Builds the candidate as it would be stored, without touching the parsed one, so undoing a choice
// gives the original back. This is what both the duplicate check and the store work from, which
// keeps them in agreement on name and kind.
SecretTextImportCandidate ClipboardSecretImportViewModel::effectiveCandidate(int position) const
{
    const SecretTextImportCandidate& candidate = m_candidates[position];
    const std::optional<QString> name = trimmedSecretName();
    if (candidate.requiresName && name) {
        std::optional<QString> username;
        // The typed username wins, then the parsed one, then the name. With a blank username
        // field, no parsed username and the name "mail", the username becomes "mail".
        if (m_providedSecretKind == Kind::password)
            username = trimmedUsername() ? trimmedUsername() : candidate.username ? candidate.username : name;
        return SecretTextImportCandidate::make(m_providedSecretKind, *name, username, candidate.secret, false);
    }
    const Kind kind = effectiveKind(position);
    // The kind is unchanged, so the parsed candidate is good as it is, except for a lone note
    // whose title was edited. A blank title does not count as an edit and keeps the parsed name.
    if (kind == candidate.kind) {
        if (isSingleSecureNoteImport() && name && *name != candidate.name)
            return SecretTextImportCandidate::make(kind, *name, candidate.username, candidate.secret, false);
        return candidate;
    }
    // The kind was switched by the user. An API key "TOKEN" turned into a password gets the
    // username "TOKEN" if it has none, while a password turned into an API key loses its username.
    const std::optional<QString> username =
        kind == Kind::password ? std::optional(candidate.username.value_or(candidate.name)) : std::nullopt;
    return SecretTextImportCandidate::make(kind, candidate.name, username, candidate.secret, false);
}

QString ClipboardSecretImportViewModel::candidateDisplayName(int position) const
{
    const SecretTextImportCandidate& candidate = m_candidates[position];
    if (candidate.requiresName)
        return trimmedSecretName().value_or(QStringLiteral("Unnamed secret"));
    if (isSingleSecureNoteImport())
        return trimmedSecretName().value_or(candidate.name);
    return candidate.name;
}

// Looked up afresh on each call, so the answer follows edits to the name or kind at once. The
// folder and tags are part of the lookup: the same name in another folder is not a duplicate.
QList<ClipboardSecretImportExistingItemIndex::Entry> ClipboardSecretImportViewModel::matches(int position) const
{
    const SecretTextImportCandidate candidate = effectiveCandidate(position);
    return m_existingItemIndex.matchingEntries(
        candidate.kind, candidate.name, normalizedFolderPath(m_destination.folderPath()), environmentTagsForSaving());
}

// Decides from the current matches first and the recorded choice second, so a choice made before
// an edit cannot cause a wrong update. With one match, a recorded create resolves to skip, and
// only an explicit updateExisting updates. With two or more there is no telling which item is
// meant, so the candidate is skipped whatever was chosen.
ClipboardSecretImportSaveAction ClipboardSecretImportViewModel::resolvedSaveAction(int position) const
{
    const qsizetype count = matches(position).size();
    if (count > 1)
        return Action::skip;
    if (count == 1)
        return m_saveActions.value(position, Action::skip) == Action::updateExisting ? Action::updateExisting
                                                                                     : Action::skip;
    return Action::create;
}

bool ClipboardSecretImportViewModel::isSecretNameMissing() const
{
    return anySelectedRequiresName() && !trimmedSecretName();
}

// A failed vault load blocks storing because duplicates cannot be told, and existing results block
// it so that the same selection is not stored twice. A workspace save also needs a folder.
bool ClipboardSecretImportViewModel::canStore() const
{
    return !isLocked() && m_vaultLoadError.isEmpty() && !m_isSaving && !m_selected.isEmpty() &&
           !isSecretNameMissing() && !(isWorkspaceSaveActive() && !selectedWorkspaceFolderPath()) && !hasSaveResults();
}

// --- What the sections show ------------------------------------------------------------------

QVariantList ClipboardSecretImportViewModel::candidates() const
{
    QVariantList rows;
    // While locked no rows are given out, so names and redacted secrets leave the panel until the
    // unlock notifies again.
    if (isLocked())
        return rows;
    for (int i = 0; i < m_candidates.size(); ++i) {
        const SecretTextImportCandidate& candidate = m_candidates[i];
        const qsizetype found = matches(i).size();
        // The kind picker is hidden for notes, whose kind is fixed, and for nameless candidates,
        // whose kind is chosen beside the name field. An actionIndex of 1 means update; 0 covers
        // both skip and create, so it says something only when hasExistingMatch is true.
        rows.append(QVariantMap{
            {QStringLiteral("position"), i},
            {QStringLiteral("displayName"), candidateDisplayName(i)},
            {QStringLiteral("redactedSecret"), candidate.redactedSecret},
            {QStringLiteral("selected"), m_selected.contains(i)},
            {QStringLiteral("showsKindPicker"), !candidate.requiresName && candidate.kind != Kind::secureNote},
            {QStringLiteral("kindText"), kindText(effectiveKind(i))},
            {QStringLiteral("kindIndex"), kindIndex(effectiveKind(i))},
            {QStringLiteral("hasExistingMatch"), found > 0},
            {QStringLiteral("hasAmbiguousMatch"), found > 1},
            {QStringLiteral("actionIndex"), resolvedSaveAction(i) == Action::updateExisting ? 1 : 0},
        });
    }
    return rows;
}

QString ClipboardSecretImportViewModel::selectionCountText() const
{
    return QStringLiteral("%1 of %2 selected").arg(m_selected.size()).arg(m_candidates.size());
}

QVariantList ClipboardSecretImportViewModel::folderMenu() const
{
    return isLocked() ? QVariantList() : m_destination.folderMenu();
}

// Notes are stored without an expiry, so the option shows once a selected candidate is something
// else. The parsed kind is enough here, as kind overrides only switch between API key and
// password.
bool ClipboardSecretImportViewModel::showsExpiry() const
{
    return std::any_of(m_selected.cbegin(), m_selected.cend(), [this](int i) {
        return i >= 0 && i < m_candidates.size() && m_candidates[i].kind != Kind::secureNote;
    });
}

QString ClipboardSecretImportViewModel::expiryDateText() const
{
    // Converted to local time before the date is taken, since the day can differ: 23:30 UTC is
    // already the next day at UTC+2.
    return QLocale().toString(m_expiryDate.toLocalTime().date(), QLocale::ShortFormat);
}

bool ClipboardSecretImportViewModel::showsEnvPatchToggle() const
{
    // The first check has to stay in front: selectedWorkspace() returns a null pointer when no
    // workspace is selected.
    return isWorkspaceSaveActive() && !m_destination.selectedWorkspace()->envFiles.isEmpty();
}

QString ClipboardSecretImportViewModel::resultsHeader() const
{
    const qsizetype count = m_savedReferences.size();
    if (count == 0)
        return QStringLiteral("No items were stored");
    // One reference gives "Stored 1 item in Kestrow", three give "Stored 3 items in Kestrow".
    return QStringLiteral("Stored %1 item%2 in Kestrow").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

QStringList ClipboardSecretImportViewModel::failureLines() const
{
    QStringList lines;
    for (const auto& failure : m_failedSaves)
        lines.append(failure.name + QStringLiteral(": ") + failure.message);
    return lines;
}

QVariantList ClipboardSecretImportViewModel::savedReferenceRows() const
{
    QVariantList rows;
    for (const auto& reference : m_savedReferences) {
        // The tags are those the writer reported, so an updated item shows the tags it already
        // had. The text is left empty for a plain vault store, and an item without tags is shown
        // as belonging to the default environment.
        const QStringList tags = VaultEnvironmentTags::normalize(reference.environments);
        rows.append(QVariantMap{
            {QStringLiteral("name"), reference.name},
            {QStringLiteral("uri"), reference.uri},
            {QStringLiteral("environmentText"),
             m_destination.saveToWorkspace()
                 ? QStringLiteral("Environment association: ") +
                       (tags.isEmpty() ? QStringLiteral("Default environment") : tags.join(QStringLiteral(", ")))
                 : QString()},
        });
    }
    return rows;
}

// --- Setters ---------------------------------------------------------------------------------

void ClipboardSecretImportViewModel::setSaveToWorkspace(bool on)
{
    // Leaving early when nothing changed matters, because the refresh below throws away the user's
    // ticks and duplicate choices.
    if (!m_destination.setSaveToWorkspace(on))
        return;
    refreshCandidateSelection();
    notifyChanged();
}

void ClipboardSecretImportViewModel::setFolderPath(const QString& path)
{
    // Setting the same path again must not reset the selection, which a real folder change does
    // because it can change which candidates are duplicates.
    if (path == m_destination.folderPath())
        return;
    m_destination.setFolderPath(path);
    refreshCandidateSelection();
    notifyChanged();
}

void ClipboardSecretImportViewModel::setProvidedSecretKind(SecretKind kind)
{
    m_providedSecretKind = kind == SecretKind::APIKey ? Kind::apiKey : Kind::password;
    notifyChanged();
}

// The selection is not rebuilt while the name is edited, so ticks stay as they are. Duplicates are
// still caught, because the rows and the store ask matches() again with the new name.
void ClipboardSecretImportViewModel::setProvidedSecretName(const QString& name)
{
    if (name == m_providedSecretName)
        return;
    m_providedSecretName = name;
    notifyChanged();
}

void ClipboardSecretImportViewModel::setProvidedUsername(const QString& name)
{
    if (name == m_providedUsername)
        return;
    m_providedUsername = name;
    notifyChanged();
}

void ClipboardSecretImportViewModel::setEnableCLI(bool on)
{
    m_enableCLI = on;
    notifyChanged();
}

void ClipboardSecretImportViewModel::setHasExpiry(bool on)
{
    m_hasExpiry = on;
    notifyChanged();
}

void ClipboardSecretImportViewModel::setExpiryDate(const QDateTime& date)
{
    // The picker allows only dates from now on.
    m_expiryDate = std::max(date, m_clock());
    notifyChanged();
}

void ClipboardSecretImportViewModel::stepExpiryDays(int days)
{
    // Goes through setExpiryDate(), so stepping back stops at the present: from three days ahead,
    // a step of -7 gives the current time, not four days ago.
    setExpiryDate(m_expiryDate.addDays(days));
}

void ClipboardSecretImportViewModel::setClearClipboard(bool on)
{
    m_clearClipboard = on;
    notifyChanged();
}

void ClipboardSecretImportViewModel::setWorkspaceEnvPatchEnabled(bool on)
{
    m_isWorkspaceEnvPatchEnabled = on;
    m_destination.reconcileFolderPath();
    notifyChanged();
}

void ClipboardSecretImportViewModel::setWorkspaceEnvBindingEnabled(bool on)
{
    m_isWorkspaceEnvBindingEnabled = on;
    m_destination.reconcileFolderPath();
    notifyChanged();
}

void ClipboardSecretImportViewModel::setEnvFileIndex(int index)
{
    if (index < 0 || index >= envFiles().size())
        return;
    m_destination.setEnvFileIndex(index);
    notifyChanged();
}

// --- Rules -----------------------------------------------------------------------------------

void ClipboardSecretImportViewModel::loadVaultContext()
{
    if (isLocked())
        return;
    // Set before the attempt, so a later unlock does not start another load by itself, whether
    // this one succeeds or throws.
    m_vaultContextLoaded = true;
    ClipboardImportVaultSnapshot snapshot;
    try {
        snapshot = m_writer.load();
    } catch (const std::exception& error) {
        // Nothing is known of the vault, so no duplicate can be told: storing would add a second
        // copy of what is there. The error shows and Store waits for a load that works.
        m_destination.clearKnownFolders();
        m_vaultLoadError = QStringLiteral("The vault could not be loaded: ") + clipboardImportFailureText(error);
        notifyChanged();
        return;
    }
    // Clearing the error of an earlier attempt is what lets canStore() and storeSelectedSecrets()
    // go ahead again.
    m_vaultLoadError.clear();
    m_destination.setKnownFolders(std::move(snapshot.folders));
    m_existingItemIndex = std::move(snapshot.existingItems);
    // The order matters: the folder is reconciled against the folders just loaded, and the
    // selection is then rebuilt from the new index and the reconciled folder.
    m_destination.reconcileFolderPath();
    refreshCandidateSelection();
    notifyChanged();
}

void ClipboardSecretImportViewModel::requestUnlock()
{
    if (m_lock)
        m_lock->requestUnlock();
}

// Starts the choices over: candidates without a match are selected to be created, matched ones are
// deselected and set to skip, so nothing existing is updated unless the user asks. Kind overrides
// and the typed name are kept. It does not notify, so callers do that after it.
void ClipboardSecretImportViewModel::refreshCandidateSelection()
{
    m_selected.clear();
    m_saveActions.clear();
    for (int i = 0; i < m_candidates.size(); ++i) {
        const bool matched = !matches(i).isEmpty();
        if (!matched)
            m_selected.insert(i);
        m_saveActions.insert(i, matched ? Action::skip : Action::create);
    }
}

// Selecting everything also opts in to updating duplicates. A candidate with no match is selected
// and resolves to create, one with a single match is selected as an update, and one with two or
// more stays unselected as skip.
void ClipboardSecretImportViewModel::selectAllCandidates()
{
    m_selected.clear();
    for (int i = 0; i < m_candidates.size(); ++i) {
        const qsizetype count = matches(i).size();
        if (count <= 1)
            m_selected.insert(i);
        if (count >= 1)
            m_saveActions.insert(i, count == 1 ? Action::updateExisting : Action::skip);
    }
    notifyChanged();
}

void ClipboardSecretImportViewModel::clearCandidateSelection()
{
    m_selected.clear();
    for (int i = 0; i < m_candidates.size(); ++i) {
        // Unmatched candidates keep their recorded action, since being unselected already keeps
        // them out of the store.
        if (!matches(i).isEmpty())
            m_saveActions.insert(i, Action::skip);
    }
    notifyChanged();
}

void ClipboardSecretImportViewModel::setCandidateSelected(int position, bool selected)
{
    if (position < 0 || position >= m_candidates.size())
        return;
    const qsizetype count = matches(position).size();
    if (selected) {
        // An ambiguous candidate cannot be ticked: the request only records skip, and the
        // notification below lets the view show it unticked again.
        if (count > 1) {
            m_saveActions.insert(position, Action::skip);
        } else {
            m_selected.insert(position);
            if (count == 1)
                m_saveActions.insert(position, Action::updateExisting);
        }
    } else {
        m_selected.remove(position);
        if (count > 0)
            m_saveActions.insert(position, Action::skip);
    }
    notifyChanged();
}

// Choosing the parsed kind removes the override instead of storing it, so the map holds only real
// differences. The selection stays as it is, while resolvedSaveAction() checks for duplicates
// under the new kind.
void ClipboardSecretImportViewModel::setCandidateKind(int position, SecretKind chosen)
{
    if (position < 0 || position >= m_candidates.size())
        return;
    const Kind kind = chosen == SecretKind::APIKey ? Kind::apiKey : Kind::password;
    if (kind == m_candidates[position].kind)
        m_kindOverrides.remove(position);
    else
        m_kindOverrides.insert(position, kind);
    notifyChanged();
}

// Keeps the tick and the action in step: skip deselects the candidate, update selects it. The
// store needs both, since it passes over unselected positions before it looks at the action.
void ClipboardSecretImportViewModel::setCandidateAction(int position, DuplicateAction chosen)
{
    if (position < 0 || position >= m_candidates.size())
        return;
    const Action action = chosen == DuplicateAction::UpdateExisting ? Action::updateExisting : Action::skip;
    m_saveActions.insert(position, action);
    if (action == Action::skip)
        m_selected.remove(position);
    else
        m_selected.insert(position);
    notifyChanged();
}

// As in the next two methods, the folder is part of the duplicate lookup, so the selection is
// rebuilt after the destination has changed and not before.
void ClipboardSecretImportViewModel::chooseNoFolder()
{
    m_destination.chooseNoFolder();
    refreshCandidateSelection();
    notifyChanged();
}

void ClipboardSecretImportViewModel::chooseNewFolder()
{
    m_destination.chooseNewFolder();
    refreshCandidateSelection();
    notifyChanged();
}

void ClipboardSecretImportViewModel::chooseFolder(const QString& path)
{
    m_destination.chooseFolder(path);
    refreshCandidateSelection();
    notifyChanged();
}

void ClipboardSecretImportViewModel::selectWorkspace(int index)
{
    if (index < 0 || index >= m_destination.contexts().size())
        return;
    m_destination.selectWorkspace(index);
    // The plans were made for the root of the workspace selected before, so they are dropped
    // rather than offered for the new one.
    m_followUp.reset();
    refreshCandidateSelection();
    notifyChanged();
}

void ClipboardSecretImportViewModel::selectDefaultEnvironment()
{
    m_destination.selectDefaultEnvironment();
    refreshCandidateSelection();
    notifyChanged();
}

// The tags take part in the duplicate lookup, so a candidate that matched under one set may be new
// under another, and the selection is rebuilt.
void ClipboardSecretImportViewModel::toggleEnvironmentTag(const QString& name)
{
    m_destination.toggleEnvironmentTag(name);
    refreshCandidateSelection();
    notifyChanged();
}

// --- Storing ---------------------------------------------------------------------------------

void ClipboardSecretImportViewModel::storeSelectedSecrets()
{
    // Repeats only part of canStore(); a missing name or workspace folder is checked further down,
    // where it produces a message instead of silently doing nothing.
    if (m_isSaving || isLocked() || !m_vaultLoadError.isEmpty() || hasSaveResults())
        return;
    m_isSaving = true;
    m_errorMessage.reset();
    // Each way out after m_isSaving is set has to go through this, or the flag stays true and
    // blocks later stores.
    const auto finish = [this] {
        m_isSaving = false;
        notifyChanged();
    };
    if (isSecretNameMissing()) {
        m_errorMessage = QStringLiteral("Enter a secret name.");
        return finish();
    }
    if (isWorkspaceSaveActive() && !selectedWorkspaceFolderPath()) {
        m_errorMessage = QStringLiteral("Choose a workspace folder.");
        return finish();
    }
    const std::optional<QString> folder = m_destination.storeFolder();
    // The folder, flag, expiry and tags are fixed once for the whole run; the time is left empty
    // here and filled in for each item in the loop.
    const ClipboardImportStoreOptions options{
        folder, {}, m_enableCLI, m_hasExpiry ? std::optional(m_expiryDate) : std::nullopt, environmentTagsForSaving()};
    QList<ClipboardSecretImportSavedReference> references;
    QList<ClipboardSecretImportSaveFailure> failures;
    // Walks the candidates by position rather than the selection itself, so items are stored and
    // listed in the order they had in the clipboard text.
    for (int position = 0; position < m_candidates.size(); ++position) {
        if (!m_selected.contains(position))
            continue;
        const SecretTextImportCandidate candidate = effectiveCandidate(position);
        const Action action = resolvedSaveAction(position);
        // A selected candidate can still resolve to skip, for example when an edited name now
        // matches an existing item and no update was chosen.
        if (action == Action::skip)
            continue;
        // Caught per item so that one failure does not stop the rest: if the second of three
        // throws, the result is two references and one failure line.
        try {
            ClipboardImportStoreOptions now = options;
            now.now = m_clock();
            const QStringList tags = m_writer.store(candidate, action, now, m_existingItemIndex);
            // The placeholder is used only for display; the reference itself is made from the
            // candidate's actual name.
            references.append({candidate.name.isEmpty() ? QStringLiteral("Unnamed secret") : candidate.name,
                               WorkspaceItemReference::make(candidate.kind, candidate.name, folder),
                               VaultEnvironmentTags::normalize(tags)});
        } catch (const std::exception& error) {
            failures.append({QUuid::createUuid(), candidate.name, clipboardImportFailureText(error)});
        }
    }
    // Everything was unselected or skipped. The saved results are left untouched, so the user can
    // change the choices and store again.
    if (references.isEmpty() && failures.isEmpty()) {
        m_errorMessage = QStringLiteral("Select at least one new item or choose Update existing for duplicate items.");
        return finish();
    }
    m_savedReferences = references;
    m_failedSaves = failures;
    // The signal is sent only when at least one item was stored, so the request to clear the
    // clipboard does not go out after a run in which every write failed.
    if (!references.isEmpty())
        emit saved(m_clearClipboard);
    // Both plans are built from m_savedReferences, which therefore has to be assigned first. With
    // no stored items they come out empty.
    prepareWorkspaceEnvPatchPlan();
    prepareWorkspaceEnvBindingPlan();
    finish();
}

// Also serves as the replan step of applyWorkspaceEnvPatch(), so it reads the destination and the
// references anew on each call.
void ClipboardSecretImportViewModel::prepareWorkspaceEnvPatchPlan()
{
    m_followUp.preparePatch(isWorkspaceSaveActive() && m_isWorkspaceEnvPatchEnabled, m_destination.workspaceRootPath(),
                            m_destination.chosenEnvFile(), m_savedReferences);
}

void ClipboardSecretImportViewModel::prepareWorkspaceEnvBindingPlan()
{
    m_followUp.prepareBindings(isWorkspaceSaveActive() && m_isWorkspaceEnvBindingEnabled,
                               m_destination.workspaceRootPath(), m_savedReferences);
}

void ClipboardSecretImportViewModel::applyWorkspaceEnvPatch()
{
    if (!envPatchPlan())
        return;
    // The callback runs only if the env file changed since the preview; the user then sees the new
    // plan and has to apply it again.
    m_followUp.applyPatch([this] { prepareWorkspaceEnvPatchPlan(); });
    notifyChanged();
}

void ClipboardSecretImportViewModel::applyWorkspaceEnvBindings()
{
    if (!envBindingPlan())
        return;
    m_followUp.applyBindings([this] { prepareWorkspaceEnvBindingPlan(); });
    notifyChanged();
}

void ClipboardSecretImportViewModel::copyAllReferencePaths()
{
    QStringList lines;
    // One line per stored item in the form name=uri, ready to be pasted as env rows. Nothing is
    // copied when there are no references, so the clipboard keeps its content.
    for (const auto& reference : m_savedReferences)
        lines.append(reference.name + u'=' + reference.uri);
    if (!lines.isEmpty())
        m_clipboard.copyText(lines.join(u'\n'), QStringLiteral("References"));
}

void ClipboardSecretImportViewModel::copyReferencePath(int index)
{
    // The index comes from the view and is ignored when it lies outside the list.
    if (index >= 0 && index < m_savedReferences.size())
        m_clipboard.copyText(m_savedReferences[index].uri, QStringLiteral("Reference"));
}

} // namespace kestrow
