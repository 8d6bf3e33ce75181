/*
 * Derives what the panel draws from the texts and accent given at construction. Nothing here
 * changes those stored values; the icon name, spoken description and colour are worked out again
 * on each read, and the prompt is split into sentences the same way.
 */
#include "AuthenticatorUI/approvals/BridgeApprovalContextPanelViewModel.h"

#include "AuthenticatorUI/design/SymbolIcons.h"
#include "AuthenticatorUI/design/Theme.h"

#include <QTextBoundaryFinder>

namespace kestrow {

BridgeApprovalContextPanelViewModel::BridgeApprovalContextPanelViewModel(QString title, QString subtitle,
                                                                         QString prompt, QString systemImageName,
                                                                         Accent accent, QString confirmLabel,
                                                                         QObject* parent)
    : QObject(parent),
      m_title(std::move(title)),
      m_subtitle(std::move(subtitle)),
      m_prompt(std::move(prompt)),
      m_systemImageName(std::move(systemImageName)),
      m_accent(accent),
      m_confirmLabel(std::move(confirmLabel))
{}

QString BridgeApprovalContextPanelViewModel::symbol() const
{
    // The exact name wins, so the prefix tests see only names the map does not have. A name such
    // as "key.unknown", if the map lacks it, becomes "key.fill"; one with neither prefix, or an
    // empty one, becomes "terminal".
    if (design::SymbolIcons::contains(m_systemImageName))
        return m_systemImageName;
    if (m_systemImageName.startsWith(QLatin1String("key")))
        return QStringLiteral("key.fill");
    if (m_systemImageName.startsWith(QLatin1String("bolt")))
        return QStringLiteral("bolt.shield");
    return QStringLiteral("terminal");
}

QString BridgeApprovalContextPanelViewModel::accessibleDescription() const
{
    return m_subtitle + QLatin1Char(' ') + m_prompt + QLatin1Char(' ') + m_confirmLabel;
}

QColor BridgeApprovalContextPanelViewModel::accentColor(Accent accent)
{
    const design::Theme& theme = design::Theme::instance();
    switch (accent) {
    case Accent::warning:
        return theme.color(QStringLiteral("warning"));
    case Accent::success:
        return theme.color(QStringLiteral("success"));
    case Accent::password:
        // Leaves the switch for the shared return below, which also gives a colour to a value
        // outside the enum.
        break;
    }
    return theme.color(QStringLiteral("password"));
}

QStringList BridgeApprovalContextPanelViewModel::promptSentences(const QString& prompt)
{
    QStringList sentences;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, prompt);
    qsizetype start = 0;
    // Each boundary ends one sentence and starts the next, and -1 means no more. "Allow it? It
    // ends." has boundaries at 10 and 18, giving "Allow it?" and "It ends.".
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QString sentence = prompt.mid(start, end - start).trimmed();
        if (!sentence.isEmpty())
            sentences.append(sentence);
        start = end;
    }
    if (sentences.isEmpty())
        sentences.append(prompt);
    return sentences;
}

} // namespace kestrow
