#include "App.h"
#include "OpenUrlHandoff.h"
#include "ProgramEnd.h"
#include "SecretText.h"
#include "Window1.h"

#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    // `keyfetch URL` (from a link of the service's web site): when the program
    // already runs, the URL goes to it and this start ends here. The link
    // carries the media id and the one-time code: once read, the argument is
    // overwritten in place, so that the command line that every local user
    // can read shows neither.
    QString url;
    if (argc > 1) {
        url = QString::fromLocal8Bit(argv[1]);
        std::memset(argv[1], 0, std::strlen(argv[1]));
    }
    OpenUrlHandoff handoff;
    switch (handoff.start(url)) {
        case OpenUrlHandoff::Start::HandedOver: SecretText::wipeEverywhere(url); return 0;
        case OpenUrlHandoff::Start::Failed:
            SecretText::wipeEverywhere(url);
            std::fprintf(stderr, "keyfetch: keyfetch is already running and did not take the link.\n");
            return 1;
        case OpenUrlHandoff::Start::First: break;
    }

    // The questionnaire's web view shares OpenGL contexts with the windows.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    App app(argc, argv);
    ProgramEnd::catchSignals();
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
        // Delivered once the window has opened, as the system's event would
        // be; the link's text (shared by `url` and this copy) is wiped then.
        QTimer::singleShot(0, &app, [&app, link = std::move(url)]() mutable {
            app.Event_HandleAppleEvent(link, QStringLiteral("GURL"), QStringLiteral("GURL"));
            SecretText::wipeEverywhere(link);
        });
    }
    return app.exec();
}
