// The notifier over a small owner: what it tells, and that a property named as a secret is never
// read by it, so no copy of a typed password outlives the owner's wipe.
#include "AuthenticatorUI/design/PropertyNotifier.h"

#include "testing/NotifySignals.h"

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <functional>

namespace kestrow::design {
namespace {

class Owner final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(int length READ length NOTIFY lengthChanged)
    Q_PROPERTY(QString password READ password NOTIFY passwordChanged)

public:
    Owner() { m_notifier.reset(); }

    QString name() const { return m_name; }
    int length() const { return int(m_password.size()); }
    QString password() const
    {
        ++passwordReads;
        return m_password;
    }

    void setName(const QString& name)
    {
        m_name = name;
        m_notifier.notify();
    }
    void setPassword(const QString& password)
    {
        m_password = password;
        emit passwordChanged();
        m_notifier.notify();
    }

    mutable int passwordReads = 0;

signals:
    void nameChanged();
    void lengthChanged();
    void passwordChanged();

private:
    QString m_name;
    QString m_password;
    PropertyNotifier m_notifier{this, staticMetaObject, {"password"}};
};

TEST(PropertyNotifier, TellsWhatMovedAndNeverReadsASecret)
{
    Owner owner;
    const struct {
        const char* what;
        std::function<void()> change;
        QStringList told;
    } steps[] = {
        {"a name", [&] { owner.setName(QStringLiteral("deploy")); }, {"name"}},
        {"the same name", [&] { owner.setName(QStringLiteral("deploy")); }, {}},
        // The owner tells its secret itself; the notifier tells what follows from it.
        {"a password", [&] { owner.setPassword(QStringLiteral("correct horse")); }, {"length", "password"}},
        {"another of the same length", [&] { owner.setPassword(QStringLiteral("CORRECT HORSE")); }, {"password"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(testing::notifiedProperties(&owner, step.change), step.told);
    }
    EXPECT_EQ(owner.passwordReads, 0);
}

} // namespace
} // namespace kestrow::design

#include "PropertyNotifierTest.moc"
