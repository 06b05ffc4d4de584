// Shows the main window for a moment and saves a picture of the screen:
//   xvfb-run -s "-screen 0 1280x800x24" keyfetch_screenshot out.png [url]
// (not a test; for looking at the window by eye). Also prints how long the
// start-up took until the window was open and until its first tick.
#include "App.h"
#include "Window1.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv) {
    QElapsedTimer startup;
    startup.start();
    App app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("keyfetch.png");
    Window1 *window = Window1::instance();
    window->move(0, 0);
    const qint64 opened = startup.elapsed();
    auto *watch = new QTimer(&app);
    QObject::connect(watch, &QTimer::timeout, &app, [&, watch, opened] {
        if (window->heure->text().isEmpty()) return;
        std::printf("window open after %lld ms, first tick after %lld ms\n", opened, startup.elapsed());
        watch->stop();
    });
    watch->start(2);
    if (argc > 2) app.Event_HandleAppleEvent(QString::fromLocal8Bit(argv[2]), QStringLiteral("GURL"), QString());
    QTimer::singleShot(2500, &app, [&] {
        QScreen *screen = window->screen();
        screen->grabWindow(0).save(out);
        std::exit(0);
    });
    return app.exec();
}
