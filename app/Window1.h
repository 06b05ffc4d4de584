#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QRect>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QAction;
class QMenu;
class MainMenuBar;
class URLConnection;
class Window2;
class mythread;
class mytimer;

// The main window: the request fields, the log and status line, and the
// one-second tick (Vie) that drives the whole key installation through the
// worker's stage number. Everything here runs on the user-interface thread;
// the worker only ever uses URLConnection1 and the free ExtractXMLBlock.
class Window1 : public QMainWindow {
    Q_OBJECT
public:
    explicit Window1(QWidget *parent = nullptr);
    ~Window1() override;

    // The single main window, made, shown and opened on first use.
    static Window1 *instance();

    // Fields.
    mytimer *fmytimer = nullptr;
    // The one HTTP client; declared before the worker, which uses it and is
    // therefore stopped first.
    std::unique_ptr<URLConnection> URLConnection1;
    std::unique_ptr<mythread> fmythread;
    qint64 fetape = 0;
    QDateTime fdebutwait;
    bool fcanenable = false;
    QString fumid;
    // The questionnaire window last opened (set by opennavigator, which gives
    // it this window as parent so that it goes away with it).
    Window2 *fhtmlwindow = nullptr;

    // Controls, named as on screen.
    QLabel *Label1 = nullptr;
    QLineEdit *mediaid = nullptr;
    QLabel *status = nullptr;
    QPushButton *PushButtonok = nullptr;
    QPushButton *PushButton2 = nullptr;
    QPlainTextEdit *logfield = nullptr;
    QLabel *heure = nullptr;
    QLabel *versioninfos = nullptr;
    QLabel *compteur = nullptr;
    QLabel *status1 = nullptr;
    QCheckBox *checkfdebug = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *otp = nullptr;
    QLabel *Labelotp = nullptr;
    QCheckBox *checkdejacode = nullptr;
    QLabel *codedinstallation = nullptr;
    QCheckBox *checkoksupport = nullptr;
    QLabel *Label7 = nullptr;

    // Menu items of the window's menu bar, looked up by name.
    QMenu *EditMenu() const;
    QAction *EditSelectAll() const;
    QAction *EditSeparator2() const;
    QAction *EditClear() const;
    QAction *EditPaste() const;
    QAction *EditCopy() const;
    QAction *EditCut() const;
    QAction *EditSeparator1() const;
    QAction *EditUndo() const;
    QMenu *FileMenu() const;
    QAction *FileQuit() const;

    // Control handlers.
    void mediaid_TextChange();
    void PushButtonok_Action();
    void PushButton2_Action();
    void checkfdebug_Action();
    void otp_TextChange();
    void checkdejacode_Action() {}
    void checkoksupport_Action() {}

    // The tick.
    void Vie();

    // Answer parser (forwards to the free function, which reads no state).
    static bool ExtractXMLBlock(const QString &text, const QString &tag, qint64 n, QString &value);

    void setstatus(const QString &text);
    void AppendToLog(const QString &text);
    void enabledisablerequest(bool enabled);
    void clearfields();
    void enabledisable();
    void handlepushlog();

    // Wipes every code the program holds (the worker's two codes, the hidden
    // label); the quit runs it before the process ends.
    void wipeSecrets();

    bool checkfolders() const;
    void opennavigator();
    QString getlisteclefspresentes(qint64 selection) const;
    static bool isnumber(const QString &text);

    // Seams, replaced by tests: the clock of the tick, the end of the process,
    // the modal installation-code dialog and the questionnaire window.
    std::function<QDateTime()> fnow;
    std::function<void()> fquit;
    std::function<void()> faskcode;
    std::function<void()> fopennavigator;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
    struct Placement {
        QWidget *widget;
        QRect design;
        int anchors;
    };

    void Layout();
    void CreateControls();
    // The builders of CreateControls, one per area, in the order it calls them.
    void createMediaIdField(const QString &site);
    void createStatusLine();
    void createButtons();
    void createLogField();
    void createInfoLabels();
    void createLogHeader();
    void createIntroduction(const QString &site);
    void createOtpField();
    void createInstallOptions();
    void createClockCaption();
    void createKeyboardNavigation();
    void Event_Open();
    void place(QWidget *widget, const QRect &design, int anchors);
    void relayout();

    // The steps of the tick, one per stage.
    void vieStart();
    static QString workFolderText();
    void vieGetServicesDone();
    void vieRequest();
    void vieGetMadDone();
    void vieSmsChoice();
    void vieSendSmsDone();
    void vieAskCode();
    void vieGetSlicesDone();
    void vieUrlAckDone();
    void vieWaitStart(const QDateTime &now);
    void vieWaitRetry(const QDateTime &now);

    MainMenuBar *fmenubar = nullptr;
    QWidget *fpanel = nullptr;
    std::vector<Placement> fplacements;
    bool finvie = false;  // Vie is running (modal windows keep the timer going)
};
