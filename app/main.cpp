#include "App.h"
#include "OpenUrlHandoff.h"
#include "Window1.h"

#include <QTimer>

int main(int argc, char **argv) {
    // `keyfetch URL` (from a link of the service's web site): when the program
    // already runs, the URL goes to it and this start ends here.
    const QString url = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (OpenUrlHandoff::sendToRunning(url))
        return 0;

    // The questionnaire's web view shares OpenGL contexts with the windows.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    App app(argc, argv);
    OpenUrlHandoff handoff;
    handoff.listen();

    Window1 *window = Window1::instance();
    QObject::connect(&handoff, &OpenUrlHandoff::received, &app, [&app, window](const QString &handed) {
        window->raise();
        window->activateWindow();
        if (!handed.isEmpty())
            app.Event_HandleAppleEvent(handed, QStringLiteral("GURL"), QStringLiteral("GURL"));
    });
    if (!url.isEmpty()) {
        // Delivered once the window has opened, as the system's event would be.
        QTimer::singleShot(0, &app, [&app, url] {
            app.Event_HandleAppleEvent(url, QStringLiteral("GURL"), QStringLiteral("GURL"));
        });
    }
    return app.exec();
}
