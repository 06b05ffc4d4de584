#pragma once

#include <QMenuBar>

class QAction;
class QMenu;

// The menu bar: "Fichier" with the quit item and "Édition" with the usual
// editing commands, which act on the text control that has the focus.
class MainMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit MainMenuBar(QWidget *parent = nullptr);

    // The program's one Quit action (FileQuit, Ctrl+Q): the File menu shows
    // it and every other window of the program carries it (addAction), so
    // that Ctrl+Q quits from whichever window is in front. The main window
    // connects it to its quit.
    static QAction *quitAction();

    // Menu or item by its name (FileMenu, FileQuit, EditMenu, EditUndo, ...).
    QMenu *menuNamed(const QString &name) const;
    QAction *itemNamed(const QString &name) const;

private:
    void Untitled0();
    void Untitled1();
    QAction *addItem(QMenu *menu, const QString &name, const QString &caption, const QKeySequence &shortcut,
                     const char *editSlot);
};
