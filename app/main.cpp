#include "App.h"
#include "OpenUrlHandoff.h"
#include "Window1.h"

#include <QTimer>

#include <cstdio>

int main(int argc, char **argv) {
    // `keyfetch URL` (from a link of the service's web site): when the program
    // already runs, the URL goes to it and this start ends here.
    const QString url = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    OpenUrlHandoff handoff;
    switch (handoff.start(url)) {
        case OpenUrlHandoff::Start::HandedOver: return 0;
        case OpenUrlHandoff::Start::Failed:
            std::fprintf(stderr, "keyfetch: keyfetch is already running and did not take the link.\n");
            return 1;
        case OpenUrlHandoff::Start::First: break;
    }

    // The questionnaire's web view shares OpenGL contexts with the windows.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    App app(argc, argv);
    // Hand-overs are acknowledged from now on, whatever the window does; each
    // URL reaches the window when its event loop is free.
    QObject::connect(&handoff, &OpenUrlHandoff::received, &app, [&app](const QString &handed) {
        Window1 *window = Window1::instance();
        window->raise();
        window->activateWindow();
        if (!handed.isEmpty()) app.Event_HandleAppleEvent(handed, QStringLiteral("GURL"), QStringLiteral("GURL"));
    });
    handoff.serve();

    Window1::instance();
    if (!url.isEmpty()) {
        // Delivered once the window has opened, as the system's event would be.
        QTimer::singleShot(
            0, &app, [&app, url] { app.Event_HandleAppleEvent(url, QStringLiteral("GURL"), QStringLiteral("GURL")); });
    }
    return app.exec();
}
