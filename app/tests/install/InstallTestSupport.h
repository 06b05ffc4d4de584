#pragma once

// Shared set-up of the installation tests: one fake key service for the whole
// test program, throw-away key folders and work folder, and the settings
// (environment) that point keyfetch at them.

#include "FakeKeyService.h"
#include "QtTestSupport.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

namespace installtest {

// 41 characters, 33 of them other than "-".
inline const char *const kCode = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8";
inline const char *const kWrongCode = "ZBCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8";

// The service, started on first use and kept for the test program's life.
FakeKeyService &service();

// Key folders (made fresh), the work folder's TMPDIR and the cipher tool
// setting, all in environment variables read by Settings.
class Folders {
public:
    Folders();
    QString v1() const { return froot->path() + "/v1/"; }
    QString v1Secondary() const { return froot->path() + "/v1b/"; }
    QString v2() const { return froot->path() + "/home/Documents/ZORVANEL2/Clefs2/"; }
    QString home() const { return froot->path() + "/home"; }
    QString tmp() const { return froot->path() + "/tmp"; }
    QString work() const;  // the worker's private work folder

private:
    std::unique_ptr<qttest::TempFolder> froot;
};

using qttest::readFile;
using qttest::writeFile;
// Permission bits of a file (st_mode & 07777), -1 when it does not exist.
int modeOf(const QString &path);

std::string cipherTool();

}  // namespace installtest
