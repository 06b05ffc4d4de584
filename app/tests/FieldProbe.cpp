// Linked into a copy of keyfetch (keyfetch_field_probe) for the tests of a
// start from a link: the program that such a start launches runs in a process
// of its own, whose window a test cannot look into. Every text that its
// media-id field takes is appended, as a line "<pid> <text>", to the file
// named by KEYFETCH_TEST_FIELD_LOG. The one-time code's field is never written.

#include "Window1.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <unistd.h>

namespace {

void appendLine(const QString &path, const QString &text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QByteArray::number(::getpid()) + ' ' + text.toUtf8() + '\n');
}

// Runs when the application object is made: the window exists once main()
// enters its event loop, where the field is watched from the start.
void watchMediaIdField() {
    const QString path = qEnvironmentVariable("KEYFETCH_TEST_FIELD_LOG");
    if (path.isEmpty()) return;
    QTimer::singleShot(0, QCoreApplication::instance(), [path] {
        QLineEdit *field = Window1::instance()->mediaid;
        appendLine(path, field->text());
        QObject::connect(field, &QLineEdit::textChanged, [path](const QString &text) { appendLine(path, text); });
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchMediaIdField)
