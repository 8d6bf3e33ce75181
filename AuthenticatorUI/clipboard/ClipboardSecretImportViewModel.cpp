#include "AuthenticatorUI/clipboard/ClipboardSecretImportViewModel.h"

#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "core/Text.h"
#include "core/VaultEnvironmentTags.h"
#include "workspace/WorkspaceItemReference.h"

#include <QDir>
#include <QLocale>
#include <QVariantMap>

#include <algorithm>

namespace kestrow {

namespace {

using Kind = SecretTextImportKind;
using Action = ClipboardSecretImportSaveAction;

constexpr qint64 kDefaultExpirySeconds = 7 * 24 * 60 * 60;

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::apiKey: return QStringLiteral("API Key");
    case Kind::password: return QStringLiteral("Password");
    case Kind::secureNote: return QStringLiteral("Secure Note");
    }
    return {};
}

QString failureText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

// What every item stored fresh from the clipboard shares, whatever its kind: a new id, the chosen
// folder, both times, the command-line flag and the environment tags.
template <typename Item>
Item newItem(const std::optional<QString>& folder, const QDateTime& now, bool cliEnabled, const QStringList& tags)
{
    Item item;
    item.id = QUuid::createUuid();
    item.folderPath = folder;
    item.createdAt = now;
    item.modifiedAt = now;
    item.isCliEnabled = cliEnabled;
    item.environments = tags;
    return item;
}

bool startsWithWorkspaces(const std::optional<QString>& path)
{
    return path && path->startsWith(u"Workspaces/");
}

} // namespace

QString ClipboardSecretImportWorkspaceContext::id() const
{
    return QDir::cleanPath(root.adjusted(QUrl::NormalizePathSegments).toLocalFile());
}

ClipboardSecretImportViewModel::ClipboardSecretImportViewModel(
    QString sourceText, std::optional<QString> preferredFolderPath,
    QList<ClipboardSecretImportWorkspaceContext> workspaceContexts, VaultRepository& vault, AppLockService* lock,
    Clock clock, QObject* parent)
    : QObject(parent), m_vault(vault), m_lock(lock),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_contexts(std::move(workspaceContexts))
{
    m_expiryDate = m_clock().addSecs(kDefaultExpirySeconds);
    try {
        m_candidates = SecretTextImportParser::parse(sourceText).candidates;
        for (int i = 0; i < m_candidates.size(); ++i)
            m_selected.insert(i);
    } catch (const SecretTextImportError& error) {
        m_parseMessage = error.code() == SecretTextImportErrorCode::tooLarge ? QStringLiteral("Clipboard text is too large.")
                                                                             : QStringLiteral("Clipboard is empty.");
    }
    const ClipboardSecretImportWorkspaceContext* first = m_contexts.isEmpty() ? nullptr : &m_contexts.front();
    m_folderPath = preferredFolderPath ? *preferredFolderPath : first ? first->folderPath : QString();
    if (first) {
        m_saveToWorkspace = true;
        m_selectedWorkspaceRootPath = first->id();
        m_selectedEnvironmentTags = activeEnvironmentTags(first->activeEnvironment);
        if (!first->envFiles.isEmpty())
            m_selectedWorkspaceEnvFile = first->envFiles.front();
    }
    if (isSingleSecureNoteImport())
        m_providedSecretName = m_candidates.front().name;
    if (m_lock) {
        connect(m_lock, &AppLockService::isLockedChanged, this, [this] {
            if (!isLocked() && !m_vaultContextLoaded)
                loadVaultContext();
            emit changed();
        });
    }
}

bool ClipboardSecretImportViewModel::isLocked() const { return m_lock && m_lock->isLocked(); }

// --- Derived values --------------------------------------------------------------------------

const ClipboardSecretImportWorkspaceContext* ClipboardSecretImportViewModel::selectedWorkspace() const
{
    if (m_contexts.isEmpty())
        return nullptr;
    if (m_selectedWorkspaceRootPath) {
        for (const auto& context : m_contexts) {
            if (context.id() == *m_selectedWorkspaceRootPath)
                return &context;
        }
    }
    return &m_contexts.front();
}

bool ClipboardSecretImportViewModel::isSingleSecureNoteImport() const
{
    return m_candidates.size() == 1 && m_candidates.front().kind == Kind::secureNote;
}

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

QStringList ClipboardSecretImportViewModel::environmentTagsForSaving() const
{
    if (!isWorkspaceSaveActive())
        return {};
    return VaultEnvironmentTags::normalize(m_selectedEnvironmentTags);
}

SecretTextImportKind ClipboardSecretImportViewModel::effectiveKind(int position) const
{
    const SecretTextImportCandidate& candidate = m_candidates[position];
    if (candidate.requiresName)
        return m_providedSecretKind;
    if (candidate.kind == Kind::secureNote)
        return Kind::secureNote;
    return m_kindOverrides.value(position, candidate.kind);
}

SecretTextImportCandidate ClipboardSecretImportViewModel::effectiveCandidate(int position) const
{
    const SecretTextImportCandidate& candidate = m_candidates[position];
    const std::optional<QString> name = trimmedSecretName();
    if (candidate.requiresName && name) {
        std::optional<QString> username;
        if (m_providedSecretKind == Kind::password)
            username = trimmedUsername() ? trimmedUsername() : candidate.username ? candidate.username : name;
        return SecretTextImportCandidate::make(m_providedSecretKind, *name, username, candidate.secret, false);
    }
    const Kind kind = effectiveKind(position);
    if (kind == candidate.kind) {
        if (isSingleSecureNoteImport() && name && *name != candidate.name)
            return SecretTextImportCandidate::make(kind, *name, candidate.username, candidate.secret, false);
        return candidate;
    }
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

QList<ClipboardSecretImportExistingItemIndex::Entry> ClipboardSecretImportViewModel::matches(int position) const
{
    const SecretTextImportCandidate candidate = effectiveCandidate(position);
    return m_existingItemIndex.matchingEntries(candidate.kind, candidate.name, normalizedFolderPath(m_folderPath),
                                               environmentTagsForSaving());
}

ClipboardSecretImportSaveAction ClipboardSecretImportViewModel::resolvedSaveAction(int position) const
{
    const qsizetype count = matches(position).size();
    if (count > 1)
        return Action::skip;
    if (count == 1)
        return m_saveActions.value(position, Action::skip) == Action::updateExisting ? Action::updateExisting : Action::skip;
    return Action::create;
}

ClipboardImportFolderOptions ClipboardSecretImportViewModel::vaultFolderOptions() const
{
    QStringList folders;
    for (const QString& folder : m_knownFolders) {
        if (!startsWithWorkspaces(normalizedFolderPath(folder)))
            folders.append(folder);
    }
    return makeClipboardImportFolderOptions(folders);
}

ClipboardImportFolderOptions ClipboardSecretImportViewModel::workspaceFolderOptions() const
{
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    return makeClipboardImportFolderOptions(m_knownFolders,
                                            workspace ? normalizedFolderPath(workspace->folderPath) : std::nullopt);
}

ClipboardImportFolderOptions ClipboardSecretImportViewModel::activeFolderOptions() const
{
    return isWorkspaceSaveActive() ? workspaceFolderOptions() : vaultFolderOptions();
}

std::optional<QString> ClipboardSecretImportViewModel::selectedWorkspaceFolderPath() const
{
    if (!isWorkspaceSaveActive())
        return std::nullopt;
    const std::optional<QString> folder = normalizedFolderPath(m_folderPath);
    if (folder && workspaceFolderOptions().paths.contains(*folder))
        return folder;
    return std::nullopt;
}

std::optional<QString> ClipboardSecretImportViewModel::defaultWorkspaceFolderPath() const
{
    if (const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace()) {
        if (auto folder = normalizedFolderPath(workspace->folderPath))
            return folder;
    }
    const QStringList paths = workspaceFolderOptions().paths;
    return paths.isEmpty() ? std::nullopt : std::optional(paths.front());
}

bool ClipboardSecretImportViewModel::isWorkspaceFolderNew() const
{
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    if (!isWorkspaceSaveActive() || !workspace)
        return false;
    const std::optional<QString> own = normalizedFolderPath(workspace->folderPath);
    if (!own || selectedWorkspaceFolderPath() != own)
        return false;
    return std::none_of(m_knownFolders.cbegin(), m_knownFolders.cend(),
                        [&](const QString& known) { return normalizedFolderPath(known) == own; });
}

bool ClipboardSecretImportViewModel::isSecretNameMissing() const
{
    return anySelectedRequiresName() && !trimmedSecretName();
}

bool ClipboardSecretImportViewModel::canStore() const
{
    return !isLocked() && m_vaultLoadError.isEmpty() && !m_isSaving && !m_selected.isEmpty() && !isSecretNameMissing() &&
           !(isWorkspaceSaveActive() && !selectedWorkspaceFolderPath()) && !hasSaveResults();
}

// --- What the sections show ------------------------------------------------------------------

QVariantList ClipboardSecretImportViewModel::candidates() const
{
    QVariantList rows;
    if (isLocked())
        return rows;
    for (int i = 0; i < m_candidates.size(); ++i) {
        const SecretTextImportCandidate& candidate = m_candidates[i];
        const qsizetype found = matches(i).size();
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

QStringList ClipboardSecretImportViewModel::workspaceNames() const
{
    QStringList names;
    for (const auto& context : m_contexts)
        names.append(context.name);
    return names;
}

int ClipboardSecretImportViewModel::workspaceIndex() const
{
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    return workspace ? static_cast<int>(workspace - m_contexts.constData()) : -1;
}

QString ClipboardSecretImportViewModel::environmentLabel() const
{
    const QStringList tags = environmentTagsForSaving();
    return tags.isEmpty() ? QStringLiteral("Default environment") : tags.join(QStringLiteral(", "));
}

QVariantList ClipboardSecretImportViewModel::environmentOptions() const
{
    QVariantList rows;
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    if (!workspace)
        return rows;
    const QStringList chosen = environmentTagsForSaving();
    for (const QString& name : environmentAssociationOptions(workspace->availableEnvironments, workspace->activeEnvironment))
        rows.append(QVariantMap{{QStringLiteral("name"), name},
                                {QStringLiteral("checked"), VaultEnvironmentTags::contains(name, chosen)}});
    return rows;
}

QString ClipboardSecretImportViewModel::folderMenuTitle() const
{
    if (m_isCreatingNewFolder)
        return QStringLiteral("New folder…");
    const std::optional<QString> folder = normalizedFolderPath(m_folderPath);
    const ClipboardImportFolderOptions options = activeFolderOptions();
    if (folder && (!isWorkspaceSaveActive() || options.paths.contains(*folder)))
        return folder->split(u'/').join(QStringLiteral(" / "));
    if (!folder && !isWorkspaceSaveActive())
        return QStringLiteral("None");
    return options.paths.isEmpty() ? QStringLiteral("No workspace folders") : QStringLiteral("Choose workspace folder");
}

void ClipboardSecretImportViewModel::appendFolderLevel(QVariantList& rows, const ClipboardImportFolderOptions& options,
                                                       const std::optional<QString>& parent, int depth) const
{
    const std::optional<QString> selected = m_isCreatingNewFolder ? std::nullopt : normalizedFolderPath(m_folderPath);
    for (const QString& child : childFolderPaths(parent, options.menuPaths)) {
        // A branch that is not itself a folder is a heading: its children are the choices.
        rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("folder")},
                                {QStringLiteral("label"), lastFolderComponent(child)},
                                {QStringLiteral("path"), child},
                                {QStringLiteral("depth"), depth},
                                {QStringLiteral("selectable"), options.paths.contains(child)},
                                {QStringLiteral("checked"), selected == child}});
        appendFolderLevel(rows, options, child, depth + 1);
    }
}

QVariantList ClipboardSecretImportViewModel::folderMenu() const
{
    QVariantList rows;
    if (isLocked())
        return rows;
    const ClipboardImportFolderOptions options = activeFolderOptions();
    if (!isWorkspaceSaveActive()) {
        rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("none")}, {QStringLiteral("label"), QStringLiteral("None")},
                                {QStringLiteral("path"), QString()}, {QStringLiteral("depth"), 0},
                                {QStringLiteral("selectable"), true},
                                {QStringLiteral("checked"), !m_isCreatingNewFolder && m_folderPath.isEmpty()}});
        rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("new")}, {QStringLiteral("label"), QStringLiteral("New folder…")},
                                {QStringLiteral("path"), QString()}, {QStringLiteral("depth"), 0},
                                {QStringLiteral("selectable"), true}, {QStringLiteral("checked"), m_isCreatingNewFolder}});
        if (!childFolderPaths(std::nullopt, options.menuPaths).isEmpty())
            rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("divider")}, {QStringLiteral("label"), QString()},
                                    {QStringLiteral("path"), QString()}, {QStringLiteral("depth"), 0},
                                    {QStringLiteral("selectable"), false}, {QStringLiteral("checked"), false}});
    }
    appendFolderLevel(rows, options, std::nullopt, 0);
    return rows;
}

bool ClipboardSecretImportViewModel::showsExpiry() const
{
    return std::any_of(m_selected.cbegin(), m_selected.cend(), [this](int i) {
        return i >= 0 && i < m_candidates.size() && m_candidates[i].kind != Kind::secureNote;
    });
}

QString ClipboardSecretImportViewModel::expiryDateText() const
{
    return QLocale().toString(m_expiryDate.toLocalTime().date(), QLocale::ShortFormat);
}

bool ClipboardSecretImportViewModel::showsEnvPatchToggle() const
{
    return isWorkspaceSaveActive() && !selectedWorkspace()->envFiles.isEmpty();
}

QStringList ClipboardSecretImportViewModel::envFiles() const
{
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    return workspace ? workspace->envFiles : QStringList();
}

std::optional<QString> ClipboardSecretImportViewModel::chosenEnvFile() const
{
    if (m_selectedWorkspaceEnvFile)
        return m_selectedWorkspaceEnvFile;
    const QStringList files = envFiles();
    return files.isEmpty() ? std::nullopt : std::optional(files.front());
}

int ClipboardSecretImportViewModel::envFileIndex() const
{
    const std::optional<QString> file = chosenEnvFile();
    return file ? static_cast<int>(envFiles().indexOf(*file)) : -1;
}

QString ClipboardSecretImportViewModel::resultsHeader() const
{
    const qsizetype count = m_savedReferences.size();
    if (count == 0)
        return QStringLiteral("No items were stored");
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
        const QStringList tags = VaultEnvironmentTags::normalize(reference.environments);
        rows.append(QVariantMap{
            {QStringLiteral("name"), reference.name},
            {QStringLiteral("uri"), reference.uri},
            {QStringLiteral("environmentText"),
             m_saveToWorkspace ? QStringLiteral("Environment association: ") +
                                     (tags.isEmpty() ? QStringLiteral("Default environment") : tags.join(QStringLiteral(", ")))
                               : QString()},
        });
    }
    return rows;
}

// --- Setters ---------------------------------------------------------------------------------

void ClipboardSecretImportViewModel::setSaveToWorkspace(bool on)
{
    if (on == m_saveToWorkspace || (on && m_contexts.isEmpty()))
        return;
    m_saveToWorkspace = on;
    handleSaveToWorkspaceChange();
    emit changed();
}

void ClipboardSecretImportViewModel::setFolderPath(const QString& path)
{
    if (path == m_folderPath)
        return;
    m_folderPath = path;
    refreshCandidateSelection();
    emit changed();
}

void ClipboardSecretImportViewModel::setProvidedSecretKind(int index)
{
    m_providedSecretKind = index == 1 ? Kind::apiKey : Kind::password;
    emit changed();
}

void ClipboardSecretImportViewModel::setProvidedSecretName(const QString& name)
{
    if (name == m_providedSecretName)
        return;
    m_providedSecretName = name;
    emit changed();
}

void ClipboardSecretImportViewModel::setProvidedUsername(const QString& name)
{
    if (name == m_providedUsername)
        return;
    m_providedUsername = name;
    emit changed();
}

void ClipboardSecretImportViewModel::setEnableCLI(bool on)
{
    m_enableCLI = on;
    emit changed();
}

void ClipboardSecretImportViewModel::setHasExpiry(bool on)
{
    m_hasExpiry = on;
    emit changed();
}

void ClipboardSecretImportViewModel::setExpiryDate(const QDateTime& date)
{
    // The picker allows only dates from now on.
    m_expiryDate = std::max(date, m_clock());
    emit changed();
}

void ClipboardSecretImportViewModel::stepExpiryDays(int days) { setExpiryDate(m_expiryDate.addDays(days)); }

void ClipboardSecretImportViewModel::setClearClipboard(bool on)
{
    m_clearClipboard = on;
    emit changed();
}

void ClipboardSecretImportViewModel::setWorkspaceEnvPatchEnabled(bool on)
{
    m_isWorkspaceEnvPatchEnabled = on;
    reconcileFolderPath();
    emit changed();
}

void ClipboardSecretImportViewModel::setWorkspaceEnvBindingEnabled(bool on)
{
    m_isWorkspaceEnvBindingEnabled = on;
    reconcileFolderPath();
    emit changed();
}

void ClipboardSecretImportViewModel::setEnvFileIndex(int index)
{
    const QStringList files = envFiles();
    if (index < 0 || index >= files.size())
        return;
    m_selectedWorkspaceEnvFile = files[index];
    emit changed();
}

// --- Rules -----------------------------------------------------------------------------------

void ClipboardSecretImportViewModel::loadVaultContext()
{
    if (isLocked())
        return;
    m_vaultContextLoaded = true;
    try {
        m_vault.loadVaultState();
    } catch (const std::exception& error) {
        // Nothing is known of the vault, so no duplicate can be told: storing would add a second
        // copy of what is there. The error shows and Store waits for a load that works.
        m_knownFolders.clear();
        m_vaultLoadError = QStringLiteral("The vault could not be loaded: ") + failureText(error);
        emit changed();
        return;
    }
    m_vaultLoadError.clear();
    QStringList folders;
    for (VaultItemType type : {VaultItemType::password, VaultItemType::apiKey, VaultItemType::secureNote}) {
        for (const QString& folder : m_vault.folders().value(type)) {
            if (!folders.contains(folder))
                folders.append(folder);
        }
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return text::localizedCaseInsensitiveLess(a, b); });
    m_knownFolders = folders;

    QList<ClipboardSecretImportExistingItemIndex::Entry> entries;
    for (const PasswordMetadata& item : m_vault.passwords())
        entries.append({Kind::password, item.name, item.folderPath, item.id, VaultEnvironmentTags::normalize(item.environments)});
    for (const APIKeyMetadata& item : m_vault.apiKeys())
        entries.append({Kind::apiKey, item.name, item.folderPath, item.id, VaultEnvironmentTags::normalize(item.environments)});
    for (const SecureNoteMetadata& item : m_vault.notes())
        entries.append({Kind::secureNote, item.title, item.folderPath, item.id, VaultEnvironmentTags::normalize(item.environments)});
    m_existingItemIndex = ClipboardSecretImportExistingItemIndex(entries);
    reconcileFolderPath();
    refreshCandidateSelection();
    emit changed();
}

void ClipboardSecretImportViewModel::requestUnlock()
{
    if (m_lock)
        m_lock->requestUnlock();
}

void ClipboardSecretImportViewModel::reconcileFolderPath()
{
    const bool active = isWorkspaceSaveActive();
    if (active && m_isCreatingNewFolder)
        m_isCreatingNewFolder = false;
    if (m_isCreatingNewFolder)
        return;
    const std::optional<QString> folder = normalizedFolderPath(m_folderPath);
    if (folder && !active) {
        if (startsWithWorkspaces(folder)) {
            const QStringList paths = vaultFolderOptions().paths;
            m_folderPath = paths.isEmpty() ? QString() : paths.front();
        }
        return;
    }
    if (folder && workspaceFolderOptions().paths.contains(*folder))
        return;
    if (active)
        m_folderPath = defaultWorkspaceFolderPath().value_or(QString());
}

void ClipboardSecretImportViewModel::handleSaveToWorkspaceChange()
{
    reconcileFolderPath();
    if (m_saveToWorkspace) {
        if (const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace())
            m_selectedEnvironmentTags = activeEnvironmentTags(workspace->activeEnvironment);
    }
    refreshCandidateSelection();
}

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
    emit changed();
}

void ClipboardSecretImportViewModel::clearCandidateSelection()
{
    m_selected.clear();
    for (int i = 0; i < m_candidates.size(); ++i) {
        if (!matches(i).isEmpty())
            m_saveActions.insert(i, Action::skip);
    }
    emit changed();
}

void ClipboardSecretImportViewModel::setCandidateSelected(int position, bool selected)
{
    if (position < 0 || position >= m_candidates.size())
        return;
    const qsizetype count = matches(position).size();
    if (selected) {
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
    emit changed();
}

void ClipboardSecretImportViewModel::setCandidateKind(int position, int index)
{
    if (position < 0 || position >= m_candidates.size())
        return;
    const Kind kind = index == 1 ? Kind::apiKey : Kind::password;
    if (kind == m_candidates[position].kind)
        m_kindOverrides.remove(position);
    else
        m_kindOverrides.insert(position, kind);
    emit changed();
}

void ClipboardSecretImportViewModel::setCandidateAction(int position, int index)
{
    if (position < 0 || position >= m_candidates.size())
        return;
    const Action action = index == 1 ? Action::updateExisting : Action::skip;
    m_saveActions.insert(position, action);
    if (action == Action::skip)
        m_selected.remove(position);
    else
        m_selected.insert(position);
    emit changed();
}

void ClipboardSecretImportViewModel::chooseNoFolder()
{
    m_isCreatingNewFolder = false;
    m_folderPath.clear();
    refreshCandidateSelection();
    emit changed();
}

void ClipboardSecretImportViewModel::chooseNewFolder()
{
    m_isCreatingNewFolder = true;
    m_folderPath.clear();
    refreshCandidateSelection();
    emit changed();
}

void ClipboardSecretImportViewModel::chooseFolder(const QString& path)
{
    m_isCreatingNewFolder = false;
    m_folderPath = path;
    refreshCandidateSelection();
    emit changed();
}

void ClipboardSecretImportViewModel::selectWorkspace(int index)
{
    if (index < 0 || index >= m_contexts.size())
        return;
    const ClipboardSecretImportWorkspaceContext& context = m_contexts[index];
    m_selectedWorkspaceRootPath = context.id();
    m_selectedEnvironmentTags = activeEnvironmentTags(context.activeEnvironment);
    m_selectedWorkspaceEnvFile = context.envFiles.isEmpty() ? std::nullopt : std::optional(context.envFiles.front());
    m_folderPath = context.folderPath;
    m_envPatchPlan.reset();
    m_envPatchMessage.reset();
    m_envBindingPlan.reset();
    m_envBindingMessage.reset();
    reconcileFolderPath();
    refreshCandidateSelection();
    emit changed();
}

void ClipboardSecretImportViewModel::selectDefaultEnvironment()
{
    m_selectedEnvironmentTags.clear();
    refreshCandidateSelection();
    emit changed();
}

void ClipboardSecretImportViewModel::toggleEnvironmentTag(const QString& name)
{
    if (VaultEnvironmentTags::contains(name, m_selectedEnvironmentTags)) {
        m_selectedEnvironmentTags = removingEnvironmentTag(m_selectedEnvironmentTags, name);
    } else if (name.compare(VaultEnvironmentTags::allTag(), Qt::CaseInsensitive) == 0) {
        m_selectedEnvironmentTags = {VaultEnvironmentTags::allTag()};
    } else {
        m_selectedEnvironmentTags = removingAllTag(m_selectedEnvironmentTags);
        m_selectedEnvironmentTags.append(name);
    }
    refreshCandidateSelection();
    emit changed();
}

// --- Storing ---------------------------------------------------------------------------------

void ClipboardSecretImportViewModel::storeSelectedSecrets()
{
    if (m_isSaving || isLocked() || !m_vaultLoadError.isEmpty() || hasSaveResults())
        return;
    m_isSaving = true;
    m_errorMessage.reset();
    const auto finish = [this] {
        m_isSaving = false;
        emit changed();
    };
    if (isSecretNameMissing()) {
        m_errorMessage = QStringLiteral("Enter a secret name.");
        return finish();
    }
    if (isWorkspaceSaveActive() && !selectedWorkspaceFolderPath()) {
        m_errorMessage = QStringLiteral("Choose a workspace folder.");
        return finish();
    }
    const std::optional<QString> folder =
        isWorkspaceSaveActive() ? selectedWorkspaceFolderPath() : normalizedFolderPath(m_folderPath);
    QList<ClipboardSecretImportSavedReference> references;
    QList<ClipboardSecretImportSaveFailure> failures;
    for (int position = 0; position < m_candidates.size(); ++position) {
        if (!m_selected.contains(position))
            continue;
        const SecretTextImportCandidate candidate = effectiveCandidate(position);
        const Action action = resolvedSaveAction(position);
        if (action == Action::skip)
            continue;
        try {
            const QStringList tags = storeCandidate(candidate, folder, action);
            references.append({candidate.name.isEmpty() ? QStringLiteral("Unnamed secret") : candidate.name,
                               WorkspaceItemReference::make(candidate.kind, candidate.name, folder),
                               VaultEnvironmentTags::normalize(tags)});
        } catch (const std::exception& error) {
            failures.append({QUuid::createUuid(), candidate.name, failureText(error)});
        }
    }
    if (references.isEmpty() && failures.isEmpty()) {
        m_errorMessage = QStringLiteral("Select at least one new item or choose Update existing for duplicate items.");
        return finish();
    }
    m_savedReferences = references;
    m_failedSaves = failures;
    if (!references.isEmpty())
        emit saved(m_clearClipboard);
    prepareWorkspaceEnvPatchPlan();
    prepareWorkspaceEnvBindingPlan();
    finish();
}

QStringList ClipboardSecretImportViewModel::storeCandidate(const SecretTextImportCandidate& candidate,
                                                           const std::optional<QString>& folder, Action action)
{
    const QByteArray secret = candidate.secret.toUtf8();
    const QDateTime now = m_clock();
    const std::optional<QDateTime> expiry = m_hasExpiry ? std::optional(m_expiryDate) : std::nullopt;
    if (action == Action::updateExisting) {
        const auto found = m_existingItemIndex.matchingEntries(candidate.kind, candidate.name, folder, environmentTagsForSaving());
        if (found.size() == 1) {
            const QUuid id = found.front().itemID;
            const auto has = [&](const auto& list) {
                return std::any_of(list.cbegin(), list.cend(), [&](const auto& item) { return item.id == id; });
            };
            QStringList tags;
            // A password's or API key's own settings stay; its expiry is replaced only when one is
            // set here, and then it does not auto-destroy.
            const auto updated = [&](auto item, const auto& stored) {
                item.folderPath = folder;
                item.modifiedAt = now;
                item.isCliEnabled = m_enableCLI || stored.isCliEnabled;
                if (expiry) {
                    item.expiresAt = expiry;
                    item.autoDestroyOnExpiry = false;
                }
                tags = stored.environments;
                return item;
            };
            // The stored record is read inside the write, so what another writer changed meanwhile
            // in the fields this import does not own is kept, the item's auto-destroy among them
            // unless an expiry is set here.
            if (candidate.kind == Kind::password && has(m_vault.passwords())) {
                m_vault.updatePasswordFrom(id, [&](const PasswordMetadata& stored) {
                    PasswordItem item = updated(stored.makeItem(secret), stored);
                    item.username = candidate.username.value_or(stored.username);
                    return item;
                });
                return tags;
            }
            if (candidate.kind == Kind::apiKey && has(m_vault.apiKeys())) {
                m_vault.updateAPIKeyFrom(
                    id, [&](const APIKeyMetadata& stored) { return updated(stored.makeItem(secret), stored); });
                return tags;
            }
            if (candidate.kind == Kind::secureNote && has(m_vault.notes())) {
                m_vault.updateNoteFrom(id, [&](const SecureNoteMetadata& stored) {
                    SecureNoteItem item;
                    item.id = stored.id;
                    item.title = stored.title;
                    item.content = secret;
                    item.folderPath = folder;
                    item.createdAt = stored.createdAt;
                    item.modifiedAt = now;
                    item.isFavorite = stored.isFavorite;
                    item.isCliEnabled = m_enableCLI || stored.isCliEnabled;
                    item.isScraped = stored.isScraped;
                    item.scrapeMachineName = stored.scrapeMachineName;
                    item.scrapeMachineId = stored.scrapeMachineId;
                    item.environments = stored.environments;
                    tags = stored.environments;
                    return item;
                });
                return tags;
            }
        }
    }
    const QStringList tags = environmentTagsForSaving();
    switch (candidate.kind) {
    case Kind::password: {
        auto item = newItem<PasswordItem>(folder, now, m_enableCLI, tags);
        item.name = candidate.name;
        item.username = candidate.username.value_or(candidate.name);
        item.password = secret;
        item.expiresAt = expiry;
        m_vault.addPassword(PasswordItem::make(item));
        break;
    }
    case Kind::apiKey: {
        auto item = newItem<APIKeyItem>(folder, now, m_enableCLI, tags);
        item.name = candidate.name;
        item.key = secret;
        item.expiresAt = expiry;
        m_vault.addAPIKey(APIKeyItem::make(item));
        break;
    }
    case Kind::secureNote: {
        auto item = newItem<SecureNoteItem>(folder, now, m_enableCLI, tags);
        item.title = candidate.name;
        item.content = secret;
        m_vault.addNote(SecureNoteItem::make(item));
        break;
    }
    }
    return tags;
}

QString ClipboardSecretImportViewModel::workspaceRootPath() const
{
    const ClipboardSecretImportWorkspaceContext* workspace = selectedWorkspace();
    return workspace ? workspace->root.toLocalFile() : QString();
}

void ClipboardSecretImportViewModel::prepareWorkspaceEnvPatchPlan()
{
    m_envPatchPlan.reset();
    m_envPatchMessage.reset();
    const std::optional<QString> file = chosenEnvFile();
    if (!m_saveToWorkspace || !m_isWorkspaceEnvPatchEnabled || !selectedWorkspace() || !file || m_savedReferences.isEmpty())
        return;
    QSet<QString> names;
    for (const auto& reference : m_savedReferences)
        names.insert(reference.name);
    try {
        ClipboardWorkspaceEnvPatchPlan plan =
            ClipboardWorkspaceEnvPatch::makePlan(workspaceRootPath(), *file, m_savedReferences, names);
        if (plan.replacements.isEmpty())
            m_envPatchMessage = QStringLiteral("No matching KEY=value rows were found in ") + *file + u'.';
        else
            m_envPatchPlan = std::move(plan);
    } catch (const std::exception& error) {
        m_envPatchMessage = failureText(error);
    }
}

void ClipboardSecretImportViewModel::prepareWorkspaceEnvBindingPlan()
{
    m_envBindingPlan.reset();
    m_envBindingMessage.reset();
    if (!m_saveToWorkspace || !m_isWorkspaceEnvBindingEnabled || !selectedWorkspace() || m_savedReferences.isEmpty())
        return;
    try {
        ClipboardWorkspaceEnvBindingPlan plan = ClipboardWorkspaceEnvBinding::makePlan(workspaceRootPath(), m_savedReferences);
        if (plan.bindings.isEmpty())
            m_envBindingMessage = QStringLiteral("No saved item names are valid environment variable names.");
        else
            m_envBindingPlan = std::move(plan);
    } catch (const std::exception& error) {
        m_envBindingMessage = failureText(error);
    }
}

void ClipboardSecretImportViewModel::applyWorkspaceEnvPatch()
{
    if (!m_envPatchPlan)
        return;
    try {
        ClipboardWorkspaceEnvPatch::apply(*m_envPatchPlan);
        m_envPatchMessage = QStringLiteral("Updated ") + m_envPatchPlan->envFileRelativePath + u'.';
        m_envPatchPlan.reset();
    } catch (const ClipboardWorkspaceEnvPatchError& error) {
        const QString message = error.message();
        // The file changed since the preview: plan again from what it holds now and show that.
        if (error.code() == ClipboardWorkspaceEnvPatchErrorCode::envFileChanged)
            prepareWorkspaceEnvPatchPlan();
        m_envPatchMessage = message;
    } catch (const std::exception& error) {
        m_envPatchMessage = failureText(error);
    }
    emit changed();
}

void ClipboardSecretImportViewModel::applyWorkspaceEnvBindings()
{
    if (!m_envBindingPlan)
        return;
    try {
        ClipboardWorkspaceEnvBinding::apply(*m_envBindingPlan);
        m_envBindingMessage = QStringLiteral("Updated .kestrow/workspace.json.");
        m_envBindingPlan.reset();
    } catch (const ClipboardWorkspaceEnvBindingError& error) {
        const QString message = error.message();
        if (error.code() == ClipboardWorkspaceEnvBindingErrorCode::workspaceConfigChanged)
            prepareWorkspaceEnvBindingPlan();
        m_envBindingMessage = message;
    } catch (const std::exception& error) {
        m_envBindingMessage = failureText(error);
    }
    emit changed();
}

void ClipboardSecretImportViewModel::copyAllReferencePaths()
{
    QStringList lines;
    for (const auto& reference : m_savedReferences)
        lines.append(reference.name + u'=' + reference.uri);
    if (!lines.isEmpty())
        design::ClipboardService::shared().copyText(lines.join(u'\n'), QStringLiteral("References"));
}

void ClipboardSecretImportViewModel::copyReferencePath(int index)
{
    if (index >= 0 && index < m_savedReferences.size())
        design::ClipboardService::shared().copyText(m_savedReferences[index].uri, QStringLiteral("Reference"));
}

} // namespace kestrow
