// The private work folder: made 0700, refused when it is a link or not a
// folder, tightened when too open; its files are 0600 and never followed links.
#include "InstallTestSupport.h"
#include "OpenUrlHandoff.h"
#include "worker/WorkFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace installtest;

namespace {

TEST(WorkFolder, IsMadePrivateInTheRuntimeFolderElseInTheCacheFolder) {
    Folders folders;
    const QString path = WorkFolder::ensure();
    EXPECT_EQ(path, folders.work());
    EXPECT_EQ(modeOf(path), 0700);
    // A runtime folder that others may enter, or none: the cache folder.
    QFile::setPermissions(folders.tmp(), QFileDevice::Permissions(0x7755));
    EXPECT_EQ(WorkFolder::ensure(), folders.home() + "/.cache/keyfetch");
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(WorkFolder::ensure(), folders.home() + "/.cache/keyfetch");
    EXPECT_EQ(modeOf(folders.home() + "/.cache/keyfetch"), 0700);
}

// Another local user creates the names first, in the shared temporary
// folder and in the user's own name: nothing of this program is there, so
// the work folder and the hand-over are this user's all the same.
TEST(WorkFolder, NamesPlantedByAnotherUserInTheSharedFolderChangeNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "planting names as another user needs root";
    Folders folders;
    // A shared temporary folder as /tmp is: anyone may make names there.
    char made[] = "/tmp/keyfetch-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    struct Remover {
        QString path;
        ~Remover() { QDir(path).removeRecursively(); }
    } remover{QString::fromLatin1(made)};
    ASSERT_EQ(::chmod(made, 0755), 0);
    const QString shared = remover.path + "/tmp";
    QDir().mkpath(shared);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QStringList planted = {"keyfetch-" + QString::number(geteuid()), "keyfetch"};
    QList<QByteArray> paths;  // made before the fork: the planter only makes folders
    for (const QString &name : planted) {
        const QByteArray path = QFile::encodeName(shared + "/" + name);
        paths << path << path + "/keyfetch.sock" << path + "/keyfetch.lock";
    }
    const pid_t planter = fork();
    if (planter == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        for (const QByteArray &path : paths)
            if (mkdir(path.constData(), 0777) != 0 || chmod(path.constData(), 0777) != 0) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(planter, &status, 0), planter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    qputenv("TMPDIR", QFile::encodeName(shared));
    qunsetenv("XDG_RUNTIME_DIR");
    const QString path = WorkFolder::ensure();
    EXPECT_EQ(path, folders.home() + "/.cache/keyfetch");
    EXPECT_EQ(modeOf(path), 0700);
    // One program: a second start hands its link over.
    OpenUrlHandoff first;
    ASSERT_EQ(first.start(QString()), OpenUrlHandoff::Start::First);
    EXPECT_EQ(OpenUrlHandoff::socketPath(), path + "/keyfetch.sock");
    first.serve();
    EXPECT_EQ(OpenUrlHandoff().start("zorvanel:mediaid=1"), OpenUrlHandoff::Start::HandedOver);
    // What was planted is left as it was.
    for (const QString &name : planted) EXPECT_EQ(modeOf(shared + "/" + name), 0777);
}

TEST(WorkFolder, TightensAnExistingFolderOfThisUser) {
    Folders folders;
    QDir().mkpath(folders.work());
    QFile::setPermissions(folders.work(), QFileDevice::Permissions(0x7777));
    EXPECT_EQ(WorkFolder::ensure(), folders.work());
    EXPECT_EQ(modeOf(folders.work()), 0700);
}

TEST(WorkFolder, RefusesALinkOrAFileInItsPlace) {
    Folders folders;
    QDir().mkpath(folders.tmp() + "/elsewhere");
    ASSERT_TRUE(QFile::link(folders.tmp() + "/elsewhere", folders.work()));
    EXPECT_TRUE(WorkFolder::ensure().isEmpty());
    QFile::remove(folders.work());
    writeFile(folders.work(), "not a folder");
    EXPECT_TRUE(WorkFolder::ensure().isEmpty());
}

TEST(WorkFolder, FilesAreEmptiedMadePrivateAndNeverFollowLinks) {
    Folders folders;
    const QString folder = WorkFolder::ensure();
    writeFile(folder + "/alpha.115", "old content that is longer");
    QFile::setPermissions(folder + "/alpha.115", QFileDevice::Permissions(0x6666));
    {
        WorkFolder::File file;
        ASSERT_TRUE(file.open(folder, "alpha.115"));
        EXPECT_TRUE(file.write("new"));
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(readFile(folder + "/alpha.115"), "new");
    EXPECT_EQ(modeOf(folder + "/alpha.115"), 0600);

    writeFile(folders.tmp() + "/target", "untouched");
    ASSERT_TRUE(QFile::link(folders.tmp() + "/target", folder + "/link.115"));
    WorkFolder::File file;
    EXPECT_FALSE(file.open(folder, "link.115"));
    EXPECT_EQ(readFile(folders.tmp() + "/target"), "untouched");
}

}  // namespace
