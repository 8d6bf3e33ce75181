// kestrow-screenshots: draws every screen and component state of the gallery, in light and dark,
// into the directory given (default build/screenshots). Exits non-zero when a screen failed to
// load or logged a QML warning.
// Usage: kestrow-screenshots [directory] [filter] [i/n]
#include "app/gallery/ScreenGallery.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString directory = args.value(1, QStringLiteral("build/screenshots"));
    const QString filter = args.value(2);
    // "i/n": this process draws the i-th of n shares of the gallery (scripts/screenshots runs n).
    int shard = 0;
    int shards = 1;
    if (args.size() > 3) {
        const QStringList parts = args.at(3).split(QLatin1Char('/'));
        bool shardOk = false;
        bool shardsOk = false;
        if (parts.size() == 2) {
            shard = parts[0].toInt(&shardOk);
            shards = parts[1].toInt(&shardsOk);
        }
        if (!shardOk || !shardsOk || shards < 1 || shard < 0 || shard >= shards) {
            std::fprintf(stderr, "kestrow-screenshots: the share is i/n with 0 <= i < n, not '%s'\n",
                         qPrintable(args.at(3)));
            return 2;
        }
    }
    int failures = 0;
    for (const kestrow::ScreenGallery::Shot& shot : kestrow::ScreenGallery::render(directory, filter, shard, shards)) {
        if (!shot.problems.isEmpty()) {
            ++failures;
            std::fprintf(stderr, "FAILED %s\n", qPrintable(shot.name));
            for (const QString& problem : shot.problems)
                std::fprintf(stderr, "  %s\n", qPrintable(problem));
        }
        if (!shot.file.isEmpty())
            std::printf("%s\n", qPrintable(shot.file));
    }
    return failures == 0 ? 0 : 1;
}
