#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kestrow {

class SettingsStore;

// The width of a browser's list column, one setting for both browsers (the vault's and the
// authenticator's): `kestrow.listColumnWidth`, 480 when absent, always shown within 440 to 500.
// The rule lives here once; a screen makes one of these where it lays out its column.
class ListColumnWidth : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(double minimum READ minimum CONSTANT)
    Q_PROPERTY(double maximum READ maximum CONSTANT)

public:
    static constexpr const char* kKey = "kestrow.listColumnWidth";
    static constexpr double kDefault = 480.0;
    static constexpr double kMinimum = 440.0;
    static constexpr double kMaximum = 500.0;

    // Over the user's settings file; a stored width out of range is clamped and written back
    // at once, the way the screen does each time it is shown.
    explicit ListColumnWidth(QObject* parent = nullptr);
    // Over the given store (tests, and screens that hold one already).
    explicit ListColumnWidth(std::shared_ptr<SettingsStore> defaults, QObject* parent = nullptr);
    ~ListColumnWidth() override;

    // Within the range; anything that is no finite number is the default.
    static double clamp(double width);
    // The stored width as shown: clamped, the default when absent.
    static double read(const SettingsStore& defaults);
    // Stores `width` clamped. Nothing is written when that is what is stored already.
    static void write(SettingsStore& defaults, double width);
    // A stored width out of range is replaced by its clamped value; an absent one stays absent.
    static void clampStored(SettingsStore& defaults);

    double value() const;
    void setValue(double width);
    static double minimum() { return kMinimum; }
    static double maximum() { return kMaximum; }

Q_SIGNALS:
    void valueChanged();

private:
    std::shared_ptr<SettingsStore> m_defaults;
};

} // namespace kestrow
