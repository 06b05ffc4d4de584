#pragma once

#include <QTimer>

class Window1;

// The main window's tick timer: every 1000 ms it runs the window's Vie.
class mytimer : public QTimer {
    Q_OBJECT
public:
    explicit mytimer(Window1 *window);
};
