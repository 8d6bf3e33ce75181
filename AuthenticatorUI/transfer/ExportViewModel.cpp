/*
 * Drives an export sheet through phases held as strings: editing, then confirmPlain and
 * approvingPlain for an unsealed export, working while a worker thread seals, choosingFile for a
 * save, and closed at the end. The methods check the phase before they act, which makes late
 * answers and repeated calls harmless. The source data stays in the object until close() or
 * destruction, so a failed attempt can start again from editing. A share writes a private
 * temporary copy that lives no longer than the sheet.
 */
#include "AuthenticatorUI/transfer/ExportViewModel.h"

#include "AuthenticatorUI/transfer/internal/TransferText.h"

#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrow::transfer {

namespace {

// A file manager that stays silent this long counts as not having shown the copy, and the message
// then keeps the full path.
constexpr int kFileManagerTimeoutMs = 5000;

// Writes `bytes` to a new file at `path`, 0600; an existing file or a link there fails.
bool writeNewPrivateFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the call fail if the name already exists, so the bytes never go into a file
    // somebody else created with other permissions.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(native.constData());
            return false;
        }
        // write() may take fewer bytes than asked: of 10000 bytes it may accept 4096, and the next
        // round then offers the remaining 5904.
        written += n;
    }
    // Both results count, since a write error can surface as late as the flush or the close; the
    // descriptor is closed even when fsync fails.
    const bool synced = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !synced) {
        ::unlink(native.constData());
        return false;
    }
    return true;
}

} // namespace

ExportViewModel::ExportViewModel(QByteArray data, QString fileNamePrefix, bool requiresEncryption, bool allowsSharing,
                                 QObject* parent)
    : QObject(parent),
      m_data(std::move(data)),
      m_prefix(std::move(fileNamePrefix)),
      m_requiresEncryption(requiresEncryption),
      m_allowsSharing(allowsSharing),
      m_encryptExport(requiresEncryption),
      m_showInFolder(&ExportViewModel::showInFileManager)
{
    connect(&m_watcher, &QFutureWatcher<exportRules::Sealed>::finished, this, [this] { prepared(m_watcher.result()); });
    m_notifier.reset();
}

ExportViewModel::~ExportViewModel()
{
    // Wipes the same secrets as close() but emits nothing, as the object is already going away.
    wipeText(m_password);
    wipeText(m_confirmation);
    crypto::secureWipe(m_data);
    crypto::secureWipe(m_prepared);
    removeShareCopy();
}

void ExportViewModel::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_notifier.notify();
}

QString ExportViewModel::subtitle() const
{
    return m_requiresEncryption ? QStringLiteral("Choose a password before sharing this folder")
                                : QStringLiteral("Choose how to save your backup");
}

void ExportViewModel::setEncryptExport(bool encrypt)
{
    if (encrypt == m_encryptExport || m_phase != QLatin1String("editing"))
        return;
    // The fields keep what was typed, so turning sealing on again shows them as they were.
    m_encryptExport = encrypt;
    m_notifier.notify();
}

void ExportViewModel::setExportPassword(const QString& password)
{
    if (password == m_password)
        return;
    // The old text is overwritten before the assignment lets go of its buffer.
    wipeText(m_password);
    m_password = password;
    emit exportPasswordChanged();
    m_notifier.notify();
}

void ExportViewModel::setExportPasswordConfirm(const QString& confirmation)
{
    if (confirmation == m_confirmation)
        return;
    wipeText(m_confirmation);
    m_confirmation = confirmation;
    emit exportPasswordConfirmChanged();
    m_notifier.notify();
}

QString ExportViewModel::passwordProblem() const
{
    if (!encryptionInEffect())
        return {};
    // A mismatch is reported ahead of a short password, and an empty confirmation is no problem
    // yet: "abc" with nothing confirmed gives the length text, "abc" against "abd" gives the
    // mismatch. canExport() stays false in both cases.
    if (!m_confirmation.isEmpty() && m_confirmation != m_password)
        return QStringLiteral("Passwords don't match");
    if (!m_password.isEmpty() && !exportRules::passwordLongEnough(m_password))
        return exportRules::shortPasswordText();
    return {};
}

bool ExportViewModel::canExport() const
{
    if (m_phase != QLatin1String("editing"))
        return false;
    return !encryptionInEffect() || (exportRules::passwordLongEnough(m_password) && m_password == m_confirmation);
}

QString ExportViewModel::fileName() const
{
    // While a file is being chosen, the ending follows what prepare() recorded, so it matches the
    // bytes already held even if the fields change. Prefix "backup" on 5 March 2024 gives
    // backup-2024-03-05.kestrow when sealed.
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    return exportRules::fileName(m_prefix, now.date(),
                                 m_phase == QLatin1String("choosingFile") ? m_sealedRequest : encryptionInEffect());
}

QString ExportViewModel::proposedFileUrl() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder + QLatin1Char('/') + fileName()).toString();
}

QString ExportViewModel::question() const
{
    return m_phase == QLatin1String("confirmPlain") ? exportRules::plainExportQuestion() : QString();
}

void ExportViewModel::saveToFile()
{
    request(Action::save);
}

void ExportViewModel::shareExport()
{
    if (m_allowsSharing)
        request(Action::share);
}

void ExportViewModel::request(Action action)
{
    if (!canExport())
        return;
    // Kept for prepared(), which runs after the sealing and decides by it between the save panel
    // and a share.
    m_action = action;
    m_saveError.clear();
    if (!encryptionInEffect()) {
        setPhase(QStringLiteral("confirmPlain"));
        return;
    }
    prepare();
}

void ExportViewModel::confirm()
{
    if (m_phase != QLatin1String("confirmPlain"))
        return;
    if (!m_ownerCheck) {
        prepare();
        return;
    }
    // The phase has to change before the owner is asked: a check that answers at once would
    // otherwise find confirmPlain and its answer would be dropped.
    setPhase(QStringLiteral("approvingPlain"));
    // The answer may come after this object is destroyed, hence the guarded pointer instead of a
    // bare `this`.
    m_ownerCheck(exportRules::plainExportOwnerReason(), [self = QPointer(this)](bool approved) {
        // A sheet closed meanwhile stays closed.
        if (!self || self->m_phase != QLatin1String("approvingPlain"))
            return;
        if (approved) {
            self->prepare();
            return;
        }
        self->m_saveError = exportRules::plainExportRefusedText();
        self->setPhase(QStringLiteral("editing"));
    });
}

void ExportViewModel::cancelQuestion()
{
    if (m_phase == QLatin1String("confirmPlain"))
        setPhase(QStringLiteral("editing"));
}

void ExportViewModel::prepare()
{
    m_sealedRequest = encryptionInEffect();
    QByteArray data = m_data;
    // seal() wipes what it is given. The worker gets a buffer of its own so that m_data survives
    // for another attempt.
    data.detach();
    // An empty password tells seal() to export plainly. A sealed request cannot end up there by
    // accident, because canExport() has already required the minimum length.
    QString password = m_sealedRequest ? m_password : QString();
    setPhase(QStringLiteral("working"));
    // The task owns its data and password and does not touch this object, so the sheet can close
    // while it runs; the result comes back through the watcher.
    m_watcher.setFuture(QtConcurrent::run([data = std::move(data), password = std::move(password)]() mutable {
        return exportRules::seal(std::move(data), std::move(password));
    }));
}

void ExportViewModel::prepared(exportRules::Sealed sealed)
{
    if (m_phase != QLatin1String("working")) { // closed while sealing
        crypto::secureWipe(sealed.bytes);
        return;
    }
    if (!sealed.error.isEmpty()) {
        m_encryptionError = sealed.error;
        setPhase(QStringLiteral("editing"));
        return;
    }
    if (m_action == Action::save) {
        // Held as prepared now: edits while the save panel is open do not change what is written.
        m_prepared = std::move(sealed.bytes);
        setPhase(QStringLiteral("choosingFile"));
        return;
    }
    // The copy is on disk by the time share() returns, so the bytes can be wiped at once. The
    // sheet goes back to editing and stays open, because closing it would remove the copy.
    share(sealed.bytes);
    crypto::secureWipe(sealed.bytes);
    setPhase(QStringLiteral("editing"));
}

void ExportViewModel::saveTo(const QString& pathOrUrl)
{
    if (m_phase != QLatin1String("choosingFile"))
        return;
    const QString path = localPath(pathOrUrl);
    // A choice that yields no path is treated like a cancelled panel and closes the sheet.
    if (path.isEmpty()) {
        saveCancelled();
        return;
    }
    try {
        files::writeFileAtomically(path, m_prepared, files::kPrivateFileMode);
    } catch (const Error& failure) {
        // Only the prepared bytes are dropped. m_data and the password remain, so the next save
        // seals afresh.
        crypto::secureWipe(m_prepared);
        m_prepared.clear();
        m_saveError = QStringLiteral("The file could not be saved: ") + failure.message();
        setPhase(QStringLiteral("editing"));
        return;
    }
    close();
    emit dismissed();
}

void ExportViewModel::saveCancelled()
{
    if (m_phase != QLatin1String("choosingFile"))
        return;
    close();
    emit dismissed();
}

void ExportViewModel::cancel()
{
    if (m_phase == QLatin1String("closed"))
        return;
    close();
    emit dismissed();
}

void ExportViewModel::share(const QByteArray& bytes)
{
    // One shared copy exists at a time; a new share removes the one before it.
    removeShareCopy();
    m_shareMessage.clear();
    const QString root =
        m_shareRoot.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : m_shareRoot;
    if (root.isEmpty())
        return;
    QByteArray pattern = QFile::encodeName(root + QStringLiteral("/kestrow-share-XXXXXX"));
    // mkdtemp() replaces the X characters in place, so `pattern` holds the real directory name
    // from here on.
    if (::mkdtemp(pattern.data()) == nullptr) // 0700
        return;
    const QString directory = QFile::decodeName(pattern);
    const QString path =
        directory + QLatin1Char('/') +
        exportRules::fileName(m_prefix, (m_clock ? m_clock() : QDateTime::currentDateTime()).date(), m_sealedRequest);
    if (!writeNewPrivateFile(path, bytes)) {
        QDir().rmdir(directory);
        return;
    }
    // Recorded only once the file is complete; removeShareCopy() relies on these two fields to
    // find what it has to delete.
    m_shareDirectory = directory;
    m_sharedPath = path;
    const QString copyIsRemoved = QStringLiteral(" It is removed when this sheet closes.");
    m_shareMessage = QStringLiteral("A copy is at ") + path + QLatin1Char('.') + copyIsRemoved;
    m_notifier.notify();
    QPointer<ExportViewModel> self(this);
    m_showInFolder(path, [self, path, copyIsRemoved](bool shown) {
        // The path comparison drops an answer about an earlier copy that has since been replaced
        // or removed. When nothing was shown, the message with the full path stands.
        if (!self || self->m_sharedPath != path || !shown)
            return;
        self->m_shareMessage = QStringLiteral("Your file manager shows the copy, ") + QFileInfo(path).fileName() +
                               QLatin1Char('.') + copyIsRemoved;
        self->m_notifier.notify();
    });
}

void ExportViewModel::removeShareCopy()
{
    // The file goes first because rmdir() removes only an empty directory. With both fields empty
    // nothing happens, so repeated calls are fine.
    if (!m_sharedPath.isEmpty())
        QFile::remove(m_sharedPath);
    if (!m_shareDirectory.isEmpty())
        QDir().rmdir(m_shareDirectory);
    m_sharedPath.clear();
    m_shareDirectory.clear();
}

void ExportViewModel::close()
{
    // Read before the wipe, so that a change is signalled only for a field that held text.
    const bool typedPassword = !m_password.isEmpty();
    const bool typedConfirmation = !m_confirmation.isEmpty();
    wipeText(m_password);
    wipeText(m_confirmation);
    crypto::secureWipe(m_data);
    m_data.clear();
    crypto::secureWipe(m_prepared);
    m_prepared.clear();
    removeShareCopy();
    m_shareMessage.clear();
    if (typedPassword)
        emit exportPasswordChanged();
    if (typedConfirmation)
        emit exportPasswordConfirmChanged();
    // Set last, so observers told of the closed phase find the secrets and the copy already gone.
    // A sealing result that arrives later sees this phase and is wiped in prepared().
    setPhase(QStringLiteral("closed"));
}

void ExportViewModel::setPhase(const QString& phase)
{
    m_phase = phase;
    m_notifier.notify();
}

// Calls `done` once: immediately with false when there is no session bus, otherwise from the event
// loop when the reply, an error or the timeout arrives.
void ExportViewModel::showInFileManager(const QString& path, std::function<void(bool shown)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs));
    // The watcher is its own context and deletes itself after the answer, so the call does not
    // depend on the view model still existing; share() guards against that in its callback.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         done(!finished->isError());
                         finished->deleteLater();
                     });
}

} // namespace kestrow::transfer
