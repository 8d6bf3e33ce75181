// The Kestrow executable. This build carries Kestrow's libraries (one-time codes, the keychain
// store, the vault, the bridge protocol); the roles that serve them are not part of it yet, so the
// executable answers --version and --help and says so.
#include <QCoreApplication>
#include <QTextStream>

namespace {

void printUsage(QTextStream& out)
{
    out << "Usage: Kestrow [--help | --version]\n"
        << "\n"
        << "  -h, --help     show this help and exit\n"
        << "  -v, --version  show the version and exit\n"
        << "\n"
        << "The windowed application, the bridge host and the SSH agent are not in this build yet.\n";
    out.flush();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrow"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTROW_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        out << "Kestrow " << KESTROW_VERSION << Qt::endl
            << "The windowed application, the bridge host and the SSH agent are not in this build yet."
            << Qt::endl;
        return 0;
    }
    const QString& first = arguments.front();
    if (arguments.size() == 1 && (first == u"--help" || first == u"-h")) {
        printUsage(out);
        return 0;
    }
    if (arguments.size() == 1 && (first == u"--version" || first == u"-v")) {
        out << "Kestrow " << KESTROW_VERSION << Qt::endl;
        return 0;
    }
    // One line that names what was not understood, and where to look.
    for (const QString& argument : arguments) {
        if (argument != u"--help" && argument != u"-h" && argument != u"--version" && argument != u"-v") {
            err << "Kestrow: unknown " << (argument.startsWith(u'-') ? "option" : "argument") << " '"
                << argument << "' (try --help)" << Qt::endl;
            return 2;
        }
    }
    err << "Kestrow: give one of --help or --version (try --help)" << Qt::endl;
    return 2;
}
