#pragma once

#include <QDialog>

class QLabel;
class mythread;
class URLConnection;

// The installation-code dialog, shown modally by the tick at etapeAskCode. On
// success it writes the 41-character code into the main window's hidden label
// `codedinstallation` (handed in as `target`); it leaves it empty otherwise.
class getinstallationcode : public QDialog {
    Q_OBJECT
public:
    getinstallationcode(mythread &worker, URLConnection &connection, QLabel &target,
                        QWidget *parent = nullptr);
    ~getinstallationcode() override;
};
