#pragma once

// The shared test helpers (tests/support) for tests that hold paths and
// bytes as Qt types.

#include "TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QtCore/qtestsupport_core.h>

#include <utility>

namespace qttest {

// A private temporary folder whose path comes as a QString.
class TempFolder : public testsupport::TempFolder {
public:
    using testsupport::TempFolder::TempFolder;
    QString path() const { return QString::fromStdString(testsupport::TempFolder::path().string()); }
    QString filePath(const QString &name) const { return path() + QLatin1Char('/') + name; }
};

// The whole file; empty when it cannot be read.
inline QByteArray readFile(const QString &path) {
    return QByteArray::fromStdString(testsupport::readFile(path.toStdString()));
}

// Replaces the file's content; throws when it cannot be written.
inline void writeFile(const QString &path, const QByteArray &bytes) {
    testsupport::writeFile(path.toStdString(), std::string_view(bytes.constData(), size_t(bytes.size())));
}

// Handles events until `done` holds; false when it still does not after the
// plain deadline (testsupport::deadline), which only a hang reaches.
template <typename Predicate>
[[nodiscard]] bool waitFor(Predicate &&done) {
    return QTest::qWaitFor(std::forward<Predicate>(done), static_cast<int>(testsupport::deadline().count()));
}

// The plain deadline in milliseconds, for Qt's own waits
// (QTest::qWaitForWindowExposed, QTest::qWaitForWindowActive).
inline int deadlineMs() { return static_cast<int>(testsupport::deadline().count()); }

}  // namespace qttest
