#include "App.h"
#include "OpenUrlHandoff.h"
#include "ProgramEnd.h"
#include "SecretText.h"
#include "Window1.h"

#include <QTimer>

#include <cstdio>

int main(int argc, char **argv) {
    // `keyfetch URL` (from a link of the service's web site): the link carries
    // the media id and the one-time code, and the command line can be read by
    // every local user, so the link is taken from it before anything else
    // runs. Such a start never becomes the program: it hands the link to the
    // running program (launching it first when none runs) and ends here, so
    // that whoever opened the link gets control back at once.
    SecretText link = OpenUrlHandoff::takeLink(argc, argv);
    QString url = QString::fromLocal8Bit(link.view());
    link = SecretText();
    OpenUrlHandoff handoff;
    switch (url.isEmpty() ? handoff.start(url) : handoff.startWithLink(url, argv[0])) {
        case OpenUrlHandoff::Start::HandedOver: SecretText::wipeEverywhere(url); return 0;
        case OpenUrlHandoff::Start::Failed:
            SecretText::wipeEverywhere(url);
            std::fprintf(stderr, "keyfetch: %s\n", qPrintable(handoff.failure()));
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
