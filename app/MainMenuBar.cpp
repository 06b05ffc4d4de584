/*
 * Builds the menu bar with a file menu and an edit menu. Each edit item calls editFocused with a
 * command name, and that command goes to whichever widget has the focus when the item fires. The
 * quit action is one object shared by the whole process. Menus and items are found again by their
 * object names.
 */
#include "MainMenuBar.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace {

// The standard editing command `command` on the control in front.
void editFocused(const char *command) {
    // The focus widget is looked up when the item fires, not when it is built. With no focused
    // widget, the command does nothing.
    QWidget *focus = QApplication::focusWidget();
    if (!focus) return;
    const QByteArray name(command);
    if (name == "clear") {
        // "Effacer" removes the selection, never the whole text.
        if (auto *line = qobject_cast<QLineEdit *>(focus)) {
            if (!line->isReadOnly() && line->hasSelectedText()) line->del();
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus)) {
            if (!plain->isReadOnly()) plain->textCursor().removeSelectedText();
        } else if (auto *rich = qobject_cast<QTextEdit *>(focus)) {
            if (!rich->isReadOnly()) rich->textCursor().removeSelectedText();
        }
        return;
    }
    // Every command other than "clear" is called as a method of that name through the meta-object
    // system. If the widget has no such method, the call fails and its result is not checked.
    QMetaObject::invokeMethod(focus, command);
}

}  // namespace

MainMenuBar::MainMenuBar(QWidget *parent) : QMenuBar(parent) {
    Untitled0();
    Untitled1();
}

void MainMenuBar::Untitled0() {
    QMenu *file = addMenu(QStringLiteral("Fichier"));
    file->setObjectName(QStringLiteral("FileMenu"));
    file->addAction(quitAction());
}

QAction *MainMenuBar::quitAction() {
    // The pointer is static and the action's parent is the application, so every call returns the
    // same action. If that action is deleted, the pointer turns null and the next call makes a new
    // one.
    static QPointer<QAction> quit;
    if (!quit) {
        quit = new QAction(QStringLiteral("&Quit"), QCoreApplication::instance());
        quit->setObjectName(QStringLiteral("FileQuit"));
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        quit->setMenuRole(QAction::QuitRole);
    }
    return quit;
}

void MainMenuBar::Untitled1() {
    QMenu *edit = addMenu(QStringLiteral("Édition"));
    edit->setObjectName(QStringLiteral("EditMenu"));
    addItem(edit, QStringLiteral("EditUndo"), QStringLiteral("Annuler"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo");
    edit->addSeparator()->setObjectName(QStringLiteral("EditSeparator1"));
    addItem(edit, QStringLiteral("EditCut"), QStringLiteral("Couper"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    addItem(edit, QStringLiteral("EditCopy"), QStringLiteral("Copier"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    addItem(edit, QStringLiteral("EditPaste"), QStringLiteral("Coller"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    addItem(edit, QStringLiteral("EditClear"), QStringLiteral("Effacer"), QKeySequence(), "clear");
    edit->addSeparator()->setObjectName(QStringLiteral("EditSeparator2"));
    addItem(edit, QStringLiteral("EditSelectAll"), QStringLiteral("Tout Selectionner"),
            QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll");
}

QAction *MainMenuBar::addItem(QMenu *menu, const QString &name, const QString &caption, const QKeySequence &shortcut,
                              const char *editSlot) {
    QAction *action = menu->addAction(caption);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    // Every editSlot passed in is a string literal, so the captured pointer stays valid. Using the
    // action as the context ties the connection's lifetime to the action.
    connect(action, &QAction::triggered, action, [editSlot] { editFocused(editSlot); });
    return action;
}

QMenu *MainMenuBar::menuNamed(const QString &name) const { return findChild<QMenu *>(name); }

// Only the items directly inside each top-level menu are searched, not submenus. The first match
// wins, and nullptr means no item has that name.
QAction *MainMenuBar::itemNamed(const QString &name) const {
    for (QAction *menuAction : actions()) {
        QMenu *menu = menuAction->menu();
        if (!menu) continue;
        for (QAction *item : menu->actions()) {
            if (item->objectName() == name) return item;
        }
    }
    return nullptr;
}
