#pragma once

#include <QTimer>

class Window2;

// The questionnaire window's own timer: calls the window's vie() every tick.
// It keeps running while the window is shown modally.
class urltimer : public QTimer {
    Q_OBJECT
public:
    explicit urltimer(Window2 *window);
    void Event_Action();

    Window2 *fwin = nullptr;
};
