/*
 * Sets up the application's name, version, desktop file name and icon. It also routes an open-URL
 * event's link into the main window's media-id and one-time-code fields.
 */
#include "App.h"

#include "Window1.h"

#include <QIcon>
#include <QLineEdit>

App::App(int &argc, char **argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("keyfetch"));
    setApplicationVersion(shortVersion());
    setDesktopFileName(QStringLiteral("keyfetch"));
    // The resource must be registered before setWindowIcon, because the ":/icons" path is looked
    // up inside it.
    Q_INIT_RESOURCE(keyfetch);
    setWindowIcon(QIcon(QStringLiteral(":/icons/keyfetch.svg")));
}

// With the constants 2, 0 and 4 this gives "2.0.4". stageCode and nonReleaseVersion are left out.
QString App::shortVersion() { return QStringLiteral("%1.%2.%3").arg(majorVersion).arg(minorVersion).arg(bugVersion); }

QString App::longVersion() { return QStringLiteral("V") + shortVersion() + QStringLiteral(" © 2026 Zorvanel"); }

bool App::Event_HandleAppleEvent(const QString &url, const QString &eventClass, const QString &) {
    if (eventClass.compare(QLatin1String("GURL"), Qt::CaseInsensitive) != 0) return false;
    applyOpenUrl(*Window1::instance(), url);
    return true;
}

void App::applyOpenUrl(Window1 &window, const QString &url) {
    const OpenUrlItems items = parseOpenUrl(url);
    if (items.mediaid) window.mediaid->setText(*items.mediaid);
    if (items.otp) window.otp->setText(*items.otp);
}
