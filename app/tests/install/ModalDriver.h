#pragma once

#include "Window2.h"
#include "getinstallationcode.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

// The installation-code dialog on screen, if any. It keeps the other windows
// usable, so it is no active modal widget.
inline getinstallationcode *shownCodeDialog() {
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<getinstallationcode *>(window); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// Answers the modal windows as a user would: types the short code and presses
// OK in the code dialog; in the questionnaire window, once the page has been
// asked for, notes its address and presses "Je ne veux pas répondre".
class ModalDriver : public QObject {
public:
    ModalDriver() {
        connect(&ftimer, &QTimer::timeout, this, [this] { step(); });
        ftimer.start(50);
    }
    int dialogs = 0;
    int questionnaires = 0;
    QString questionnaireAddress;

private:
    void step() {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = shownCodeDialog()) {
            ++dialogs;
            dialog->codedinstallation()->setText("AB12");
            dialog->PushButton1()->click();
        } else if (auto *questionnaire = qobject_cast<Window2 *>(modal)) {
            if (questionnaire->furl.isEmpty()) return;
            ++questionnaires;
            questionnaireAddress = questionnaire->furl;
            questionnaire->PushButton1()->click();
        }
    }
    QTimer ftimer;
};
