#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class mythread;
class URLConnection;

// The installation-code dialog, shown modally by the tick at etapeAskCode. On
// success it writes the 41-character code into the main window's hidden label
// `codedinstallation` (handed in as `target`); it leaves it empty otherwise.
//
// The user types the 4-character code (or the full one); OK asks the
// short-code service for the full code. Only a 41-character code is handed
// back; otherwise the dialog stays open with the service's text.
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
};
