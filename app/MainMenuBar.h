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

    // Menu or item by its name (FileMenu, FileQuit, EditMenu, EditUndo, ...).
    QMenu *menuNamed(const QString &name) const;
    QAction *itemNamed(const QString &name) const;

private:
    void Untitled0();
    void Untitled1();
    QAction *addItem(QMenu *menu, const QString &name, const QString &caption,
                     const QKeySequence &shortcut, const char *editSlot);
};
