#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QStringList>

namespace kestrow {

// What the approval context panel shows: which kind of requester asks, and for what, one
// sentence a row. The texts come from the host; this model only splits and styles them.
class BridgeApprovalContextPanelViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The approval panel is made by the host, not by QML")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString prompt READ prompt CONSTANT)
    Q_PROPERTY(QString systemImageName READ systemImageName CONSTANT)
    // The symbol drawn in the icon circle: the request's own where the symbol map has it.
    Q_PROPERTY(QString symbol READ symbol CONSTANT)
    Q_PROPERTY(QColor accentColor READ accentColor CONSTANT)
    Q_PROPERTY(QStringList promptSentences READ promptSentences CONSTANT)
    Q_PROPERTY(QString requestedAccessLabel READ requestedAccessLabel CONSTANT)
    Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
    Q_PROPERTY(QString accessibleDescription READ accessibleDescription CONSTANT)

public:
    // The design system's accents the panel uses, one per kind of requester.
    enum class Accent { password, warning, success };
    Q_ENUM(Accent)

    static constexpr int kWidth = 480;
    static constexpr int kMargin = 16; // from the top right corner of the usable screen area

    BridgeApprovalContextPanelViewModel(QString title, QString subtitle, QString prompt, QString systemImageName,
                                        Accent accent, QString confirmLabel, QObject* parent = nullptr);

    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    QString prompt() const { return m_prompt; }
    QString systemImageName() const { return m_systemImageName; }
    QString symbol() const;
    Accent accent() const { return m_accent; }
    QColor accentColor() const { return accentColor(m_accent); }
    QStringList promptSentences() const { return promptSentences(m_prompt); }
    QString requestedAccessLabel() const { return QStringLiteral("Requested access"); }
    QString confirmLabel() const { return m_confirmLabel; }
    // "<subtitle> <prompt> <confirm label>", read by assistive technology for the whole panel.
    QString accessibleDescription() const;

    static QColor accentColor(Accent accent);
    // The prompt's sentences, each trimmed, empty ones dropped; the untrimmed prompt alone when
    // none remain.
    static QStringList promptSentences(const QString& prompt);

private:
    QString m_title;
    QString m_subtitle;
    QString m_prompt;
    QString m_systemImageName;
    Accent m_accent;
    QString m_confirmLabel;
};

} // namespace kestrow
