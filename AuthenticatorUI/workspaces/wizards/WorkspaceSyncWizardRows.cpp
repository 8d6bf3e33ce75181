// What the vault sync review shows, built from the plan on every read, and the row edits.
#include "AuthenticatorUI/workspaces/wizards/WorkspaceSyncWizardViewModel.h"

#include "AuthenticatorUI/workspaces/wizards/WorkspaceSyncPlanRules.h"
#include "AuthenticatorUI/workspaces/wizards/internal/WipedText.h"

#include <QFileInfo>

namespace kestrow::wizards {

namespace {

namespace R = WorkspaceSyncPlanRules;

// The fixed presentation of one status group. groups() matches rows on the status and hands the
// other members to the view as strings.
struct GroupLook {
    WorkspaceSyncStatus status;
    const char* title;
    const char* symbol;
    const char* tint;
    const char* explanation;
};

// The order here is the order in which groups() lists the groups. Each status stands here once, so
// a row lands in at most one group. A status without an entry would leave its rows out of groups()
// while rowCountLine() still counts them, so a new status needs a line here too.
constexpr GroupLook kGroups[] = {
    {WorkspaceSyncStatus::missingLocally, "Missing locally", "tray.and.arrow.down", "warning",
     "Defined by the workspace, but missing from this computer's vault. If a temporary secret expired, create or "
     "import a replacement."},
    {WorkspaceSyncStatus::localExtra, "Local extras", "plus.circle", "accent",
     "In your vault but not tracked by the workspace. Add to config to bind it, or skip to ignore."},
    {WorkspaceSyncStatus::configMismatch, "Config mismatches", "exclamationmark.arrow.triangle.2.circlepath", "warning",
     "The reference points at the wrong folder or item. Repair to point it back at this workspace."},
    {WorkspaceSyncStatus::satisfied, "Satisfied", "checkmark.circle.fill", "success", ""},
    {WorkspaceSyncStatus::unverified, "Unverified", "questionmark.circle", "warning",
     "Could not verify against the vault. Refresh the review."},
    {WorkspaceSyncStatus::external, "External references", "arrow.up.right.square", "textSecondary",
     "Intentionally points outside this workspace folder tree. Sync leaves this reference unchanged."},
};

// Picks the extra input for a row from its action and type. The tick plays no part, so an unticked
// row with the create action still gets its editor word.
QString editorOf(const WorkspaceSyncRowPayload& row)
{
    // Create takes a typed value only for the types isInlineCreatable() accepts. A certificate row
    // set to create gets "info", which leads to an explanation instead of a secret field.
    if (row.action == WorkspaceSyncAction::create)
        return R::isInlineCreatable(row) ? QStringLiteral("secret") : QStringLiteral("info");
    if (row.action == WorkspaceSyncAction::importEncrypted)
        return QStringLiteral("bundle");
    // Every other action, and a row without one, needs no input, so the word stays empty.
    return {};
}

// Flattens one row into the map the view reads. It is rebuilt on each call to groups(), so nothing
// in it has to be kept in step with the plan.
QVariantMap rowMap(const WorkspaceSyncRowPayload& row)
{
    QVariantList options;
    // Stays -1 when the row has no action, or has one its status does not offer, which means that
    // no picker entry is current.
    int current = -1;
    // The unfiltered list is used on purpose: an action the row cannot take stays visible with
    // "enabled" false, and the positions depend on the status alone.
    const QList<WorkspaceSyncAction> actions = R::statusActions(row.status);
    for (int i = 0; i < actions.size(); ++i) {
        options.append(QVariantMap{{QStringLiteral("action"), WorkspaceSyncWire::actionText(actions[i])},
                                   {QStringLiteral("title"), R::pickerTitle(actions[i])},
                                   {QStringLiteral("enabled"), R::allowsAction(actions[i], row)}});
        // The index counts disabled entries too, because it points into the full options list. If
        // the row's action is third in a list whose first entry is disabled, the index is still 2.
        if (actions[i] == row.action)
            current = i;
    }
    const bool locked = WorkspaceSyncWire::isActionLocked(row.status);
    // The expected and vault lines are null strings when the row has no such reference, so a
    // prefix never appears without a value behind it. The detail line joins type and name, for
    // example "password · Main database".
    return {
        {QStringLiteral("id"), row.id},
        {QStringLiteral("envName"), row.envName},
        {QStringLiteral("detail"), row.itemType + QStringLiteral(" \u00B7 ") + row.itemName},
        {QStringLiteral("folderPath"), row.folderPath},
        {QStringLiteral("expectedLine"),
         row.expectedReference ? QStringLiteral("Expected: ") + *row.expectedReference : QString()},
        {QStringLiteral("vaultLine"), row.localReference ? QStringLiteral("Vault: ") + *row.localReference : QString()},
        {QStringLiteral("selected"), row.selected},
        {QStringLiteral("locked"), locked},
        {QStringLiteral("action"), WorkspaceSyncWire::actionText(row.action)},
        {QStringLiteral("actionIndex"), current},
        {QStringLiteral("options"), options},
        {QStringLiteral("editor"), editorOf(row)},
        {QStringLiteral("accessibleName"), QStringLiteral("Include ") + row.envName},
    };
}

} // namespace

// The common path for edits to the plan. It changes a copy of the whole state and stores it in one
// piece, so readers are notified once, after the edit is complete. Without a state or a plan the
// edit is not run at all. An edit that matches no row still stores and notifies.
void WorkspaceSyncWizardViewModel::editPlan(const std::function<void(WorkspaceSyncPlanPayload&)>& edit)
{
    if (!m_state || !m_state->plan)
        return;
    WorkspaceSyncWizardState state = *m_state;
    edit(*state.plan);
    store(state);
}

void WorkspaceSyncWizardViewModel::setRowSelected(const QString& id, bool selected)
{
    // Capturing by reference is fine here and in the setters below because editPlan() calls the
    // function before it returns and does not keep it.
    editPlan([&](WorkspaceSyncPlanPayload& plan) { R::setRowSelected(plan, id, selected); });
}

void WorkspaceSyncWizardViewModel::setRowAction(const QString& id, const QString& actionWord)
{
    // The view sends actions as words. A word that names no action gives an empty optional, and
    // the plan is left alone without a notification.
    const std::optional<WorkspaceSyncAction> action = WorkspaceSyncWire::actionFromText(actionWord);
    if (action)
        editPlan([&](WorkspaceSyncPlanPayload& plan) { R::setRowAction(plan, id, *action); });
}

void WorkspaceSyncWizardViewModel::selectRows(const QString& statusWord)
{
    // Status words are parsed in the same way as action words: an unknown one selects nothing.
    const std::optional<WorkspaceSyncStatus> status = WorkspaceSyncWire::statusFromText(statusWord);
    if (status)
        editPlan([&](WorkspaceSyncPlanPayload& plan) { R::selectRows(plan, *status); });
}

void WorkspaceSyncWizardViewModel::clearSelection()
{
    editPlan([](WorkspaceSyncPlanPayload& plan) { R::clearSelection(plan); });
}

void WorkspaceSyncWizardViewModel::setSelectedAction(const QString& actionWord)
{
    // Parsed once before the edit, so either the whole selection is handed the action or nothing
    // is touched. Which ticked rows accept it is decided in the plan rules.
    const std::optional<WorkspaceSyncAction> action = WorkspaceSyncWire::actionFromText(actionWord);
    if (action)
        editPlan([&](WorkspaceSyncPlanPayload& plan) { R::setActionForSelectedRows(plan, *action); });
}

void WorkspaceSyncWizardViewModel::setSecretValue(const QString& id, const QString& value)
{
    // After dismiss() has cleared the typed values, a late edit from the view must not put a
    // secret back, so values are taken only while a wizard is open.
    if (!m_state)
        return;
    // The lookup adds an entry for a new id. An earlier value is wiped before it is replaced, and
    // the new one is stored as a separate copy so that wiping it later does not depend on the
    // caller's string. Unlike the plan edits, this sends no notification.
    QString& stored = m_secretValues[id];
    wipeText(stored);
    stored = ownTextCopy(value);
}

QString WorkspaceSyncWizardViewModel::secretValue(const QString& id) const
{
    // An id with nothing typed gives an empty string and, unlike operator[], adds no entry.
    return m_secretValues.value(id);
}

QString WorkspaceSyncWizardViewModel::vaultFolderLine() const
{
    // The parentheses are needed: + binds tighter than && and ?:, so without them the label would
    // become part of the condition.
    return QStringLiteral("Vault folder: ") +
           (m_state && m_state->plan ? m_state->plan->workspace.kestrowFolder : QString());
}

QString WorkspaceSyncWizardViewModel::rowCountLine() const
{
    // Counts every row of the plan, whatever its status or tick, and shows 0 while there is no
    // plan.
    return QStringLiteral("Workspace review rows: ") +
           QString::number(m_state && m_state->plan ? m_state->plan->rows.size() : 0);
}

bool WorkspaceSyncWizardViewModel::showsNoActionHint() const
{
    // The dereference relies on hasRows() being false without a state and a plan, as it does in
    // the other readers below. An empty plan therefore shows no hint, although Apply stays subject
    // to the same check.
    return hasRows() && R::hasNoActionableSelection(*m_state->plan);
}

bool WorkspaceSyncWizardViewModel::showsUnavailableHint() const
{
    return hasRows() && R::hasUnavailableSelectedAction(*m_state->plan);
}

// Builds the grouped list by going through all rows once per entry of kGroups. Rows keep their
// plan order inside a group. A plan with satisfied, missing, satisfied gives the missing group
// with one row first, then the satisfied group with two.
QVariantList WorkspaceSyncWizardViewModel::groups() const
{
    QVariantList groups;
    if (!hasRows())
        return groups;
    for (const GroupLook& look : kGroups) {
        QVariantList rows;
        for (const WorkspaceSyncRowPayload& row : m_state->plan->rows) {
            if (row.status == look.status)
                rows.append(rowMap(row));
        }
        // A group without rows is left out, so the view never gets a bare heading.
        if (rows.isEmpty())
            continue;
        groups.append(QVariantMap{{QStringLiteral("status"), WorkspaceSyncWire::statusText(look.status)},
                                  {QStringLiteral("title"), QString::fromUtf8(look.title)},
                                  {QStringLiteral("symbol"), QString::fromUtf8(look.symbol)},
                                  {QStringLiteral("tint"), QString::fromUtf8(look.tint)},
                                  {QStringLiteral("explanation"), QString::fromUtf8(look.explanation)},
                                  {QStringLiteral("rows"), rows}});
    }
    return groups;
}

bool WorkspaceSyncWizardViewModel::selectMissingEnabled() const
{
    // True as soon as one row has the status, even if all such rows are ticked already.
    return hasRows() && std::any_of(m_state->plan->rows.begin(), m_state->plan->rows.end(),
                                    [](const auto& row) { return row.status == WorkspaceSyncStatus::missingLocally; });
}

bool WorkspaceSyncWizardViewModel::selectExtrasEnabled() const
{
    return hasRows() && std::any_of(m_state->plan->rows.begin(), m_state->plan->rows.end(),
                                    [](const auto& row) { return row.status == WorkspaceSyncStatus::localExtra; });
}

bool WorkspaceSyncWizardViewModel::clearSelectionEnabled() const
{
    // Ticks on locked rows do not count, so a plan whose only ticked rows are locked leaves the
    // button disabled.
    return hasRows() && std::any_of(m_state->plan->rows.begin(), m_state->plan->rows.end(), [](const auto& row) {
               return row.selected && !WorkspaceSyncWire::isActionLocked(row.status);
           });
}

QVariantList WorkspaceSyncWizardViewModel::bulkChoices() const
{
    QVariantList choices;
    if (!hasRows())
        return choices;
    // The rules already reduce this to what every ticked, unlocked row can take. The titles come
    // from actionDisplayName(), not from pickerTitle() as in the row pickers, so the two menus may
    // word an action differently.
    for (WorkspaceSyncAction action : R::bulkActionChoices(*m_state->plan))
        choices.append(QVariantMap{{QStringLiteral("action"), WorkspaceSyncWire::actionText(action)},
                                   {QStringLiteral("title"), WorkspaceSyncWire::actionDisplayName(action)}});
    return choices;
}

QString WorkspaceSyncWizardViewModel::bundleFileName() const
{
    // Shows the last part of the path only: /home/me/team.kestrow becomes team.kestrow.
    return m_bundlePath ? QFileInfo(*m_bundlePath).fileName() : QString();
}

QString WorkspaceSyncWizardViewModel::bundlePreviewText() const
{
    // Checked first, because an earlier preview can still be held while the bundle is being opened
    // again.
    if (m_bundleOpening)
        return QStringLiteral("Opening the bundle\u2026");
    if (!m_bundle)
        return {};
    const QString folder = m_state && m_state->plan ? m_state->plan->workspace.kestrowFolder : QString();
    // The folder and the names go in through one two-argument arg() call. Chained calls would
    // replace a "%3" that happens to stand in the folder name. Two kept items under Work/app read
    // "Will import 2 item(s) under Work/app: A, B."
    QString text = m_bundle->keptNames.isEmpty() ? QStringLiteral("The bundle holds no items under ") + folder + u'.'
                                                 : QStringLiteral("Will import %1 item(s) under %2: %3.")
                                                       .arg(m_bundle->keptNames.size())
                                                       .arg(folder, m_bundle->keptNames.join(QStringLiteral(", ")));
    // Added after either sentence, so a bundle with nothing for this folder still says how many
    // items it held elsewhere.
    if (m_bundle->leftOut > 0)
        text += QStringLiteral(" %1 item(s) outside the workspace folder are left out.").arg(m_bundle->leftOut);
    return text;
}

bool WorkspaceSyncWizardViewModel::applyEnabled() const
{
    // The state and plan tests must come first, since the rest dereferences them. A missing
    // bundle, password or secret value does not disable the button; those are reported once
    // apply() runs.
    return m_state && m_state->plan && !m_state->isLoading && !m_state->isApplying && !m_bundleOpening &&
           !R::hasNoActionableSelection(*m_state->plan) && !R::hasUnavailableSelectedAction(*m_state->plan);
}

QVariantMap WorkspaceSyncWizardViewModel::texts() const
{
    // Fixed wording that reads no state. The noActionHint and unavailableHint sentences are also
    // written out in apply() as error messages, so a change to one needs the same change there.
    return {
        {QStringLiteral("title"), QStringLiteral("Sync workspace vault folder")},
        {QStringLiteral("loadingTitle"), QStringLiteral("Building sync review")},
        {QStringLiteral("loadingDetail"),
         QStringLiteral("Comparing .kestrow/workspace.json with the vault workspace folder.")},
        {QStringLiteral("sourceTitle"), QStringLiteral("Source of truth")},
        {QStringLiteral("sourceDetail"),
         QStringLiteral(
             "Your Kestrow vault holds the real secrets. workspace.json stores only references, never secret "
             "values. Rows are missing when those secrets aren't in this computer's vault yet.")},
        {QStringLiteral("bundleNote"),
         QStringLiteral(
             "This review resolves specific env bindings. To import a whole .kestrow bundle into your vault, "
             "open it with Kestrow from your file manager instead.")},
        {QStringLiteral("rowsTitle"), QStringLiteral("Vault sync review")},
        {QStringLiteral("selectMissing"), QStringLiteral("Select all missing")},
        {QStringLiteral("selectExtras"), QStringLiteral("Select local extras")},
        {QStringLiteral("clearSelection"), QStringLiteral("Clear selection")},
        {QStringLiteral("setAction"), QStringLiteral("Set selected action")},
        {QStringLiteral("selectRowsFirst"), QStringLiteral("Select rows first")},
        {QStringLiteral("noActionHint"),
         QStringLiteral(
             "Select at least one workspace row before applying sync. Choose a non-skip action for selected rows.")},
        {QStringLiteral("unavailableHint"), QStringLiteral("Choose an available action before applying sync. Create is "
                                                           "only available for password or API key rows.")},
        {QStringLiteral("emptyTitle"),
         QStringLiteral("No workspace bindings or vault items were found for this workspace folder.")},
        {QStringLiteral("emptyDetail"),
         QStringLiteral(
             "To create the first binding, copy a secret and save it from the menu bar with Save to workspace on, "
             "or run kestrow workspace env add <NAME> <kestrow://...> for an existing CLI-enabled item.")},
        {QStringLiteral("actionLabel"), QStringLiteral("Action")},
        {QStringLiteral("secretPlaceholder"), QStringLiteral("Secret value")},
        {QStringLiteral("secretCaption"),
         QStringLiteral("Create a replacement secret. Kestrow will keep the existing workspace reference.")},
        {QStringLiteral("createInfo"),
         QStringLiteral("Import encrypted bundle or choose an existing vault item for this item type.")},
        {QStringLiteral("chooseBundle"), QStringLiteral("Choose encrypted bundle")},
        {QStringLiteral("chooseBundleTitle"), QStringLiteral("Choose encrypted Kestrow workspace bundle")},
        {QStringLiteral("choose"), QStringLiteral("Choose")},
        {QStringLiteral("bundlePassword"), QStringLiteral("Bundle password")},
        {QStringLiteral("openBundle"), QStringLiteral("Open bundle")},
        {QStringLiteral("bundleCaption"),
         QStringLiteral("Import a replacement secret. Kestrow will keep the existing workspace reference.")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("refresh"), QStringLiteral("Refresh review")},
        {QStringLiteral("apply"), QStringLiteral("Apply sync")},
    };
}

} // namespace kestrow::wizards
