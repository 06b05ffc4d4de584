#pragma once

#include "URLConnection.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class mythread;

// The installation-code dialog, shown modally by the tick at etapeAskCode. On
// success it writes the 41-character code into the main window's hidden label
// `codedinstallation` (handed in as `target`); it leaves it empty otherwise.
//
// The user types the 4-character code (or the full one); OK asks the
// short-code service for the full code. Only a 41-character code is handed
// back; otherwise the dialog stays open with the service's text. While that
// request waits, the program keeps serving its events: OK cannot send a
// second one, and Cancel (also Escape and the close box) cuts it.
class getinstallationcode : public QDialog {
    Q_OBJECT
public:
    getinstallationcode(mythread &worker, URLConnection &connection, QLabel &target, QWidget *parent = nullptr);
    ~getinstallationcode() override;

    QLabel *Label2() const { return fLabel2; }
    QLineEdit *codedinstallation() const { return fcodedinstallation; }
    QLabel *Label3() const { return fLabel3; }
    QPushButton *PushButton1() const { return fPushButton1; }
    QPushButton *PushButton2() const { return fPushButton2; }
    QLabel *status() const { return fstatus; }

    // Shown and waited for as a modal window is (the caller gets the result
    // once it has closed), but the other windows keep their input: the main
    // window's Quit ends the program at once, also while the request waits.
    // At this stage the main window's request controls are disabled and its
    // tick is not re-entered, so nothing else there can act.
    int exec() override;
    // Cancel, Escape and the close box: a request under way is cut first.
    void reject() override;

    void codedinstallation_TextChange();
    void PushButton1_Action();
    void PushButton2_Action();
    void setstatus(const QString &text);
    void enabledisable();

private:
    void Layout();
    void CreateControls();

    mythread &fworker;
    URLConnection &fconnection;
    QLabel &ftarget;
    QLabel *fLabel2 = nullptr;
    QLineEdit *fcodedinstallation = nullptr;
    QLabel *fLabel3 = nullptr;
    QPushButton *fPushButton1 = nullptr;
    QPushButton *fPushButton2 = nullptr;
    QLabel *fstatus = nullptr;
    URLConnection::Cut *fasking = nullptr;  // the long-code request while it waits
};
