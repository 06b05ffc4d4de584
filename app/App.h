#pragma once

#include <QApplication>
#include <QString>

#include <optional>

class Window1;

// The application object: version data and the open-URL event, through which
// a link of the service's web site hands the media id and the one-time code
// to the main window (it fills the two fields and starts nothing).
class App : public QApplication {
    Q_OBJECT
public:
    App(int &argc, char **argv);

    static constexpr int majorVersion = 2;
    static constexpr int minorVersion = 0;
    static constexpr int bugVersion = 4;
    static constexpr int stageCode = 0;
    static constexpr int nonReleaseVersion = 0;
    static QString shortVersion();
    static QString longVersion();

    // The open-URL handler: only the event class "GURL" (any letter case) is
    // handled; `url` is the event's direct parameter. The event id is not
    // examined. Returns whether the event was handled.
    virtual bool Event_HandleAppleEvent(const QString &url, const QString &eventClass, const QString &eventID);

    // What a link carries: each item present in the URL, the last one of a
    // name winning. An absent item leaves its field alone.
    struct OpenUrlItems {
        std::optional<QString> mediaid;
        std::optional<QString> otp;
    };
    static OpenUrlItems parseOpenUrl(const QString &url);
    // Puts the items into the window's media-id and one-time-code fields.
    static void applyOpenUrl(Window1 &window, const QString &url);

    // Each "%" and two hexadecimal digits becomes that byte; the result is
    // read as UTF-8. A "%" without two hex digits stays as it is.
    static QString percentDecode(const QString &text);
};
