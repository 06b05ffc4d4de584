#include "App.h"
#include "OpenUrlHandoff.h"
#include "ProgramEnd.h"
#include "SecretText.h"
#include "Window1.h"

#include <cstdio>

int main(int argc, char **argv) {
    // `keyfetch URL` (from a link of the service's web site): the link carries
    // the media id and the one-time code, and the command line can be read by
    // every local user, so the link is taken from it before anything else
    // runs. Such a start never becomes the program: it hands the link to the
    // running program (launching it first when none runs) and ends here, so
    // that whoever opened the link gets control back at once. Where no
    // hand-over can be had, it launches the program without the link and
    // ends all the same.
    SecretText link = OpenUrlHandoff::takeLink(argc, argv);
    QString url = QString::fromLocal8Bit(link.view());
    link = SecretText();
    OpenUrlHandoff handoff;
    const OpenUrlHandoff::Start started = url.isEmpty() ? handoff.start(url) : handoff.startWithLink(url, argv[0]);
    SecretText::wipeEverywhere(url);
    switch (started) {
        case OpenUrlHandoff::Start::HandedOver:
        case OpenUrlHandoff::Start::Launched: return 0;
        case OpenUrlHandoff::Start::Failed:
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
    return app.exec();
}
