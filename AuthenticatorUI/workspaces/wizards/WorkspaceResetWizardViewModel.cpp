/*
 * Resets a workspace in two tool runs: a dry run whose text becomes the preview, then the real
 * reset once the user has confirmed it. The wizard's run state lives in m_state, which is empty
 * while the wizard is closed; a change replaces or clears it and then notifies. Each run starts
 * after its state has been stored, and its result counts only while the id in m_state equals the
 * one captured at the start. The cards, the warning and the button rules are computed from the
 * stored preview text on each read, so they need no updating of their own.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceResetWizardViewModel.h"

#include "AuthenticatorUI/workspaces/wizards/internal/WizardRuns.h"

#include "workspace/WorkspaceResetPreviewSummary.h"

#include <QDir>
#include <QPointer>

namespace kestrow::wizards {

namespace {

// A card's line says what the reset will do to its section. An impact that says what it cannot
// do reads "Reset cannot ...", not "Reset will cannot ...".
QString impactText(const QString& impact)
{
    // The trailing space limits the match to the whole word at the start of the phrase.
    if (impact.startsWith(u"cannot "))
        return QStringLiteral("Reset ") + impact;
    return QStringLiteral("Reset will ") + impact;
}

// The dry run's phrase for managed env files that have no backup.
constexpr char16_t kOrphanPhrase[] = u"unusable kestrow:// references";
// Rows a card shows before the rest is folded into its "+ N more" text.
constexpr int kRowsShown = 5;

// The switch has no default, so a compiler that checks enum switches can point out a tint added
// later. Until it gets a case, such a tint is shown as "accent".
QString tintName(WorkspaceResetTint tint)
{
    switch (tint) {
    case WorkspaceResetTint::warning:
        return QStringLiteral("warning");
    case WorkspaceResetTint::success:
        return QStringLiteral("success");
    case WorkspaceResetTint::accent:
        break;
    }
    return QStringLiteral("accent");
}

} // namespace

WorkspaceResetWizardViewModel::WorkspaceResetWizardViewModel(std::shared_ptr<const WorkspaceWizardServices> services,
                                                             QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    m_notifier.reset();
}

// Takes the state by value, so callers can go on using their own copy, for instance to start a run
// with it, whatever listeners do to m_state during the notification.
void WorkspaceResetWizardViewModel::store(WorkspaceResetWizardState state)
{
    m_state = std::move(state);
    m_notifier.notify();
}

void WorkspaceResetWizardViewModel::openWizard(const QString& root)
{
    WorkspaceResetWizardState state;
    state.id = QUuid::createUuid();
    // Cleans the path once here, so "/a/b/../c/" becomes "/a/c" and both tool runs and the later
    // workspace selection use the same form.
    state.root = QDir::cleanPath(root);
    state.isLoading = true;
    m_rawExpanded = false;
    m_acknowledged = false;
    // Must come before the run starts: handlePreviewResult() compares ids with m_state and would
    // drop a result that arrived before this state was in place. The two flags are cleared first
    // so that one notification covers them too.
    store(state);
    startDryRun(state);
}

void WorkspaceResetWizardViewModel::cancel()
{
    // A reset that is already running cannot be cancelled from here. closeQuietly() has no such
    // check and closes the wizard in either case.
    if (!m_state || m_state->isApplying)
        return;
    closeQuietly();
}

void WorkspaceResetWizardViewModel::closeQuietly()
{
    if (!m_state)
        return;
    // The tool run is not stopped. Its result finds no state to match in owns() and is dropped.
    m_state.reset();
    m_notifier.notify();
}

void WorkspaceResetWizardViewModel::refreshPreview()
{
    if (!m_state)
        return;
    m_rawExpanded = false;
    // The acknowledgement was given for the old preview text, so the new one has to be
    // acknowledged afresh.
    m_acknowledged = false;
    WorkspaceResetWizardState state = startingRun(*m_state, &WorkspaceResetWizardState::isLoading);
    store(state);
    startDryRun(state);
}

void WorkspaceResetWizardViewModel::startDryRun(const WorkspaceResetWizardState& started)
{
    // The tool may finish after this object is gone. The QPointer then reads null and the result
    // is ignored.
    QPointer<WorkspaceResetWizardViewModel> self(this);
    m_services->runTool(started.root,
                        {QStringLiteral("workspace"), QStringLiteral("reset"), QStringLiteral("--dry-run")},
                        [self, started](const WorkspaceRunResult& result) {
                            if (self)
                                self->handlePreviewResult(result, started);
                        });
}

void WorkspaceResetWizardViewModel::confirm()
{
    if (!m_state || !m_state->previewOutput)
        return;
    // The button is off in these cases too; a keyboard shortcut or a stale click must not get
    // past them.
    if (m_state->isLoading || m_state->isApplying || (needsAcknowledgement() && !m_acknowledged))
        return;
    // The preview that was confirmed is not cleared here, and a failed reset does not clear it
    // either.
    WorkspaceResetWizardState state = startingRun(*m_state, &WorkspaceResetWizardState::isApplying);
    store(state);
    // A console command of this workspace (a reset started there, say) ends before this one runs.
    QPointer<WorkspaceResetWizardViewModel> self(this);
    // The wait for the console leaves time for the wizard to be closed or reopened for another
    // workspace. The check runs at the last moment, so --yes is not sent for a wizard that no
    // longer holds this state.
    const auto run = [self, state] {
        if (!self || !self->owns(state))
            return;
        self->m_services->runTool(state.root,
                                  {QStringLiteral("workspace"), QStringLiteral("reset"), QStringLiteral("--yes")},
                                  [self, state](const WorkspaceRunResult& result) {
                                      if (self)
                                          self->handleApplyResult(result, state);
                                  });
    };
    // Stopping the console is an optional service; without it the reset starts at once.
    if (m_services->afterConsoleStopped)
        m_services->afterConsoleStopped(state.root, run);
    else
        run();
}

void WorkspaceResetWizardViewModel::handlePreviewResult(const WorkspaceRunResult& result,
                                                        const WorkspaceResetWizardState& started)
{
    if (!owns(started))
        return;
    // Starts from the current state and not from the captured one, which serves here to recognise
    // the run.
    WorkspaceResetWizardState state = *m_state;
    state.isLoading = false;
    if (!result.succeeded) {
        // Without preview output confirm() does nothing and previewState() is "none", so a failed
        // dry run cannot be followed by a reset based on older text.
        state.previewOutput.reset();
        if (reportsMissingWorkspace(result)) {
            if (onMissingWorkspace)
                onMissingWorkspace();
            // The local copy is dropped unsaved, so a handler that closes the wizard does not have
            // its work undone by a later store().
            return;
        }
        state.errorMessage = workspaceRunFailureMessage(QStringLiteral("Workspace reset preview failed"),
                                                        result.errorText, QStringLiteral("reset --dry-run"));
        store(state);
        m_services->showStatus(QStringLiteral("Workspace reset preview failed."));
        return;
    }
    state.previewOutput = result.output;
    state.errorMessage.reset();
    store(state);
    m_services->showStatus(QStringLiteral("Workspace reset preview ready."));
}

void WorkspaceResetWizardViewModel::handleApplyResult(const WorkspaceRunResult& result,
                                                      const WorkspaceResetWizardState& started)
{
    if (!owns(started))
        return;
    WorkspaceResetWizardState state = *m_state;
    state.isApplying = false;
    if (!result.succeeded) {
        if (reportsMissingWorkspace(result)) {
            if (onMissingWorkspace)
                onMissingWorkspace();
            return;
        }
        // The advice quotes the dry run, which is safe to run again.
        state.errorMessage = workspaceRunFailureMessage(QStringLiteral("Workspace reset failed"), result.errorText,
                                                        QStringLiteral("reset --dry-run"));
        store(state);
        m_services->showStatus(QStringLiteral("Workspace reset failed."));
        return;
    }
    // Closes the wizard before the services are called. The root is still at hand below because
    // started is the copy held by the callback, not a view into m_state.
    m_state.reset();
    m_notifier.notify();
    if (m_services->selectWorkspace)
        m_services->selectWorkspace(started.root);
    m_services->showStatus(QStringLiteral("Workspace reset finished. Run Setup to manage this project again."));
    if (m_services->refreshWorkspaces)
        m_services->refreshWorkspaces();
}

bool WorkspaceResetWizardViewModel::needsAcknowledgement() const
{
    // Searches the untrimmed tool output with a case-sensitive match, so the result depends on the
    // tool's exact wording. With no preview there is nothing to acknowledge and it is false.
    return m_state && m_state->previewOutput && m_state->previewOutput->contains(QStringView(kOrphanPhrase));
}

bool WorkspaceResetWizardViewModel::showsWarning() const
{
    return m_state && !m_state->isLoading && needsAcknowledgement();
}

bool WorkspaceResetWizardViewModel::confirmEnabled() const
{
    // The same conditions as in confirm(); a change to one belongs in the other. A preview without
    // the orphan phrase can be confirmed with no acknowledgement.
    return m_state && !m_state->isLoading && !m_state->isApplying && m_state->previewOutput &&
           (!needsAcknowledgement() || m_acknowledged);
}

void WorkspaceResetWizardViewModel::setAcknowledged(bool acknowledged)
{
    // An unchanged value returns early, so a view that writes back what it has just read causes no
    // further notification.
    if (m_acknowledged == acknowledged)
        return;
    m_acknowledged = acknowledged;
    m_notifier.notify();
}

void WorkspaceResetWizardViewModel::setRawPreviewExpanded(bool expanded)
{
    if (m_rawExpanded == expanded)
        return;
    m_rawExpanded = expanded;
    m_notifier.notify();
}

QString WorkspaceResetWizardViewModel::rawPreview() const
{
    return m_state && m_state->previewOutput ? m_state->previewOutput->trimmed() : QString();
}

QString WorkspaceResetWizardViewModel::previewState() const
{
    // While a run is loading the answer is "none" even if an older preview is still stored.
    if (!m_state || m_state->isLoading || !m_state->previewOutput)
        return QStringLiteral("none");
    const QString trimmed = rawPreview();
    if (trimmed.isEmpty())
        return QStringLiteral("empty");
    // Text in which the parser finds no section is "raw", so unfamiliar tool output can still be
    // read before confirming.
    return WorkspaceResetPreviewSummary::parse(trimmed).sections.isEmpty() ? QStringLiteral("raw")
                                                                           : QStringLiteral("sections");
}

QVariantList WorkspaceResetWizardViewModel::sections() const
{
    QVariantList cards;
    if (previewState() != u"sections")
        return cards;
    for (const WorkspaceResetPreviewSummary::Section& section :
         WorkspaceResetPreviewSummary::parse(rawPreview()).sections) {
        // With 8 rows, 5 are shown, hidden is 3 and the text is "+ 3 more". With 5 rows hidden is
        // 0 and with 2 it is -3; both give an empty text.
        const qsizetype hidden = section.rows.size() - kRowsShown;
        cards.append(QVariantMap{
            {QStringLiteral("title"), section.title},
            {QStringLiteral("impact"), impactText(section.impact)},
            {QStringLiteral("rows"), QStringList(section.rows.mid(0, kRowsShown))},
            {QStringLiteral("moreText"),
             hidden > 0 ? QStringLiteral("+ ") + QString::number(hidden) + QStringLiteral(" more") : QString()},
            {QStringLiteral("systemImage"), section.systemImage},
            {QStringLiteral("tint"), tintName(section.tint)},
        });
    }
    return cards;
}

// Exposed as a CONSTANT property without a change signal, so nothing in here may depend on
// m_state.
QVariantMap WorkspaceResetWizardViewModel::texts() const
{
    return {
        {QStringLiteral("title"), QStringLiteral("Reset workspace setup")},
        {QStringLiteral("loadingTitle"), QStringLiteral("Building reset preview")},
        {QStringLiteral("loadingDetail"),
         QStringLiteral("Checking workspace metadata, managed env files, and agent rule artifacts.")},
        {QStringLiteral("previewTitle"), QStringLiteral("Preview")},
        {QStringLiteral("empty"), QStringLiteral("No reset changes detected.")},
        {QStringLiteral("rawHint"), QStringLiteral("Review the raw reset preview before confirming.")},
        {QStringLiteral("rawTitle"), QStringLiteral("Raw CLI preview")},
        {QStringLiteral("expanded"), QStringLiteral("Expanded")},
        {QStringLiteral("collapsed"), QStringLiteral("Collapsed")},
        {QStringLiteral("warningTitle"), QStringLiteral("Some .env files cannot be restored")},
        {QStringLiteral("warningDetail"),
         QStringLiteral(
             "No Kestrow scrape backup is available for one or more managed env files. After reset they will "
             "keep kestrow:// references with no plaintext values, leaving them unusable until you restore "
             "or re-create the values.")},
        {QStringLiteral("acknowledge"), QStringLiteral("I understand these .env files will be left unusable")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("refresh"), QStringLiteral("Refresh preview")},
        {QStringLiteral("confirm"), QStringLiteral("Confirm reset")},
    };
}

} // namespace kestrow::wizards
