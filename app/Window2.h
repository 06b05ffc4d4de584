#pragma once

#include <QDialog>
#include <QString>
#include <QDateTime>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <QtGlobal>

class QLabel;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;
class urltimer;

// The questionnaire window, opened modally at the end of an installation. One
// tick after it opens it loads the post-installation address completed with
// the time, the platform and the media id; it closes on the tick after a page
// without "corvane=" in its address has loaded, or on "Je ne veux pas répondre".
//
// The view is locked down: https pages only, an off-the-record profile, no
// permission granted, no download, no new window.
class Window2 : public QDialog {
    Q_OBJECT
public:
    explicit Window2(QWidget *parent = nullptr);
    ~Window2() override;

    // The view; null once the window has closed (its page is gone then).
    QWebEngineView *HTMLViewer1() const { return fHTMLViewer1; }
    QLabel *Label1() const { return fLabel1; }
    QPushButton *PushButton1() const { return fPushButton1; }

    void HTMLViewer1_Open() {}
    void HTMLViewer1_DocumentComplete(const QString &url);
    void PushButton1_Action();
    void Event_Open();
    void Event_Activate() {}
    void vie();

    // The address as the window asks the view to load it (tests, and the
    // view's first load).
    QString addressToLoad() const;

    // Fields.
    QString furl;
    urltimer *furltimer = nullptr;
    bool fshouldclose = false;
    qint64 fmediaid = 0;
    QString fpostinstallurl;

    // Seam for tests: the clock of the "timemachine" value.
    std::function<QDateTime()> fnow;

    // Every way of closing ends here: the page stops at once.
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Layout();
    void CreateControls();
    void placeControls();
    void stopPage();

    QWebEngineProfile *fprofile = nullptr;
    QWebEngineView *fHTMLViewer1 = nullptr;
    QPointer<QWebEngineView> fclosedview;  // going away after the close
    QLabel *fLabel1 = nullptr;
    QPushButton *fPushButton1 = nullptr;
};
