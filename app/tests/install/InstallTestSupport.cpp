#include "InstallTestSupport.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace installtest {

namespace {
// The temporary folder as the program found it, before the tests move TMPDIR.
const QString baseTemp = QDir::tempPath();
}  // namespace

FakeKeyService &service() {
    static std::unique_ptr<FakeKeyService> instance;
    if (!instance) {
        // Made in the real temporary folder: the tests' folders come and go.
        const QByteArray tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", baseTemp.toUtf8());
        instance = std::make_unique<FakeKeyService>();
        qputenv("TMPDIR", tmpdir);
        instance->exportSettings();
    }
    return *instance;
}

Folders::Folders() {
    // In the real temporary folder: an earlier test's folders may be gone.
    qputenv("TMPDIR", baseTemp.toUtf8());
    froot = std::make_unique<qttest::TempFolder>("keyfetch-test");
    for (const QString &path : {v1(), v1Secondary(), v2(), tmp()}) QDir().mkpath(path);
    qputenv("KEYFETCH_KEYDIR_V1", v1().toUtf8());
    qputenv("KEYFETCH_KEYDIR_V1_SECONDARY", v1Secondary().toUtf8());
    qunsetenv("KEYFETCH_KEYDIR_V2");
    qputenv("HOME", home().toUtf8());
    qputenv("TMPDIR", tmp().toUtf8());
    qputenv("KEYFETCH_AESUTILITY", QByteArray::fromStdString(cipherTool()));
}

QString Folders::work() const { return tmp() + "/keyfetch-" + QString::number(geteuid()); }

int modeOf(const QString &path) {
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

std::string cipherTool() {
#ifdef KEYFETCH_TEST_CIPHER_TOOL
    return KEYFETCH_TEST_CIPHER_TOOL;
#else
    return "/nonexistent/ZorV2AESUtility";
#endif
}

}  // namespace installtest
