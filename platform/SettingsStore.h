#pragma once

#include "platform/Paths.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// The settings domain "app.kestrow", shared by the windowed application and the background
// roles: an INI file $XDG_CONFIG_HOME/Kestrow/app.kestrow.conf (platform/SettingsIniFile.h).
// The store reads the file itself, never following a link, never waiting on a FIFO and never
// past kMaxFileSize: any program of the user can put something else at the path, and a file
// that is not a regular file of ours within the bound is reported and read as no settings.
//
// An INI file keeps no types, and other processes (or a user with an editor) may have written a
// value in another form, so reads convert the way users of the original defaults system expect:
//   bool:    a stored bool as is; a number is true when non-zero; text is true when, after
//            leading whitespace, it starts with Y, y, T or t ("YES", "true"), or with an optional
//            sign and zeros followed by a digit 1-9 ("1", "+02"); any other text is false.
//   integer: a number truncated toward zero; a bool as 0 or 1; text is read from its leading
//            whitespace, optional sign and decimal digits ("30", " 30s" -> 30), no digits -> 0.
//   double:  as integer, but the text prefix may carry a fraction and exponent ("1.5e2").
//   string:  text as is; a number or bool as its text form.
// The `...Value` forms give the default for an absent key (false, 0, 0.0, empty) exactly as the
// original accessors do; the `optional...` forms tell absence apart.
class SettingsStore final {
public:
    // A process that shares the file with a writer in another process (the bridge host, the SSH
    // agent) re-reads the file before every read so it never acts on a stale value. "Re-read"
    // means the file is looked at before every read and read again whenever its identity (inode,
    // size, change times) moved, or its last change lies too recently before the look for those
    // to tell a later rewrite from it.
    enum class ReadMode { cached, reReadBeforeEveryRead };

    // While one lives on a thread, a store in the re-reading mode looks at its file once on that
    // thread, at the first read; the later reads on that thread take what the store holds
    // without looking again. One request runs inside one, so it looks once however many
    // settings it reads, and the next request looks again. Scopes nest (the outermost one
    // counts); another thread never sees them. Create them on the stack only.
    class LookOncePerScope final {
    public:
        LookOncePerScope();
        ~LookOncePerScope();
        LookOncePerScope(const LookOncePerScope&) = delete;
        LookOncePerScope& operator=(const LookOncePerScope&) = delete;
    };

    static constexpr const char* kDomain = "app.kestrow";
    // Far above any settings file this system writes (a few kilobytes).
    static constexpr qsizetype kMaxFileSize = 1024 * 1024;

    explicit SettingsStore(const Paths& paths, ReadMode mode = ReadMode::cached);
    SettingsStore(const QString& filePath, ReadMode mode);
    ~SettingsStore();

    QString filePath() const;

    bool contains(const QString& key) const;
    std::optional<QVariant> object(const QString& key) const;

    bool boolValue(const QString& key) const { return optionalBool(key).value_or(false); }
    qint64 integerValue(const QString& key) const { return optionalInteger(key).value_or(0); }
    double doubleValue(const QString& key) const { return optionalDouble(key).value_or(0.0); }
    QString stringValue(const QString& key) const { return optionalString(key).value_or(QString()); }

    std::optional<bool> optionalBool(const QString& key) const;
    std::optional<qint64> optionalInteger(const QString& key) const;
    std::optional<double> optionalDouble(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;
    std::optional<QStringList> optionalStringList(const QString& key) const;

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Writes pending changes and picks up changes other processes made.
    void sync();

    // The conversions above, on a value already read; exposed for their tests.
    static std::optional<bool> toBool(const QVariant& value);
    static std::optional<qint64> toInteger(const QVariant& value);
    static std::optional<double> toDouble(const QVariant& value);

private:
    struct Freshness;

    std::optional<QVariant> read(const QString& key) const;
    // In the re-reading mode, reads the file again unless the look says it is the version read
    // last time. Called with the freshness mutex held.
    void refreshLocked() const;
    // Reads the file into m_values (none when it is missing or not one to trust).
    void loadLocked() const;
    // Reads the file afresh under its lock, applies `change` and writes the file back.
    void writeLocked(const std::function<void(QMap<QString, QVariant>&)>& change);

    QString m_path;
    mutable QMap<QString, QVariant> m_values;
    mutable bool m_loaded = false;
    ReadMode m_mode;
    // The file as last read, and the mutex that serialises every use of the settings object
    // (stores are shared by threads: the host's handler and the keychain stores' sync switch).
    std::unique_ptr<Freshness> m_freshness;
};

} // namespace kestrow
