/*
 * Both waits run a nested event loop on the calling thread, so other handlers may run before they
 * return; waitUntil polls its condition between 20 ms turns.
 */
#include "AuthenticatorUI/design/gallery/GalleryWaits.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace kestrow::gallery {

void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& done, int bound)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < bound)
        settle(20);
    return done();
}

} // namespace kestrow::gallery
