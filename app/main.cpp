// The Kestrow executable. This build carries Kestrow's libraries (one-time codes, the keychain
// store, the vault, the bridge protocol); the roles that serve them are not part of it yet, so the
// executable answers --version and --help and says so.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrow"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTROW_VERSION));
    QTextStream out(stdout);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.contains(QStringLiteral("--version"))) {
        out << "Kestrow " << KESTROW_VERSION << Qt::endl;
        return 0;
    }
    out << "Kestrow " << KESTROW_VERSION << Qt::endl
        << "The windowed application, the bridge host and the SSH agent are not in this build."
        << Qt::endl;
    return arguments.isEmpty() || arguments.contains(QStringLiteral("--help")) ? 0 : 2;
}
