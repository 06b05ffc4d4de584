// The private work folder: made 0700, refused when it is a link or not a
// folder or another user's, tightened when too open; its files are 0600 and
// never followed links; what an earlier run left and the files of the key in
// progress are removed.
#include "InstallTestSupport.h"
#include "OpenUrlHandoff.h"
#include "worker/WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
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

// Only absolute paths count: a relative runtime or cache folder would be
// read relative to wherever the program was started.
TEST(WorkFolder, RelativeSettingsAreIgnored) {
    Folders folders;
    const QString started = QDir::currentPath();
    struct Back {
        QString path;
        ~Back() { QDir::setCurrent(path); }
    } back{started};
    ASSERT_TRUE(QDir::setCurrent(folders.tmp()));
    QDir().mkpath("rel/run");
    QFile::setPermissions("rel/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", "rel/run");
    qputenv("XDG_CACHE_HOME", "rel/cache");
    EXPECT_EQ(WorkFolder::ensure(), folders.home() + "/.cache/keyfetch");
    EXPECT_EQ(entriesOf(folders.tmp() + "/rel"), QStringList{"run"});
    EXPECT_EQ(entriesOf(folders.tmp() + "/rel/run"), QStringList());

    // Nothing absolute is left: no folder, and the window asks for either
    // setting, since an absolute one of either kind mends it.
    qputenv("HOME", "rel/home");
    EXPECT_EQ(WorkFolder::ensure(), QString());
    EXPECT_EQ(WorkFolder::place().path, QString());
    EXPECT_EQ(WorkFolder::place().settings, (QStringList{"XDG_CACHE_HOME", "HOME"}));
    EXPECT_EQ(entriesOf(folders.tmp() + "/rel"), QStringList{"run"});
}

// Another local user makes the names first, where the program looks: its
// runtime folder setting names a folder of that user, or the cache setting
// names a shared folder where that user made "keyfetch". Neither is used, and
// what was planted stays as it was.
struct PlantCase {
    const char *name;
    bool runtimeOfOther;  // else: "keyfetch" of the other user in a shared cache folder
    int mode;             // of what the other user made
};

class WorkFolderPlanted : public ::testing::TestWithParam<PlantCase> {};

TEST_P(WorkFolderPlanted, ByAnotherUserIsNeverUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "making names as another user needs root";
    const PlantCase &c = GetParam();
    Folders folders;
    // The test's folder may be crossed by every user; a shared folder (as
    // /tmp is) in it.
    const QString root = QFileInfo(folders.home()).path();
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0711), 0);
    const QString shared = root + "/shared";
    QDir().mkpath(shared);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString planted = shared + (c.runtimeOfOther ? "/run" : "/keyfetch");
    const QByteArray native = QFile::encodeName(planted);
    ASSERT_TRUE(asAnotherUser(
        [&] { return mkdir(native.constData(), 0700) == 0 && chmod(native.constData(), mode_t(c.mode)) == 0; }));

    if (c.runtimeOfOther) {
        qputenv("XDG_RUNTIME_DIR", native);
        EXPECT_EQ(WorkFolder::ensure(), folders.home() + "/.cache/keyfetch");
        EXPECT_EQ(OpenUrlHandoff::socketPath(), folders.home() + "/.cache/keyfetch/keyfetch.sock");
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(shared));
        EXPECT_EQ(WorkFolder::ensure(), QString());
        EXPECT_EQ(OpenUrlHandoff::socketPath(), QString());
        // The window names the folder and the setting to change.
        EXPECT_EQ(WorkFolder::place().path, planted);
        EXPECT_EQ(WorkFolder::place().settings, QStringList{"XDG_CACHE_HOME"});
    }
    struct stat info {};
    ASSERT_EQ(lstat(native.constData(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser);
    EXPECT_EQ(int(info.st_mode & 07777), c.mode);
    EXPECT_EQ(entriesOf(planted), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Places, WorkFolderPlanted,
                         ::testing::Values(PlantCase{"RuntimeFolderOfAnotherUser", true, 0700},
                                           PlantCase{"OpenRuntimeFolderOfAnotherUser", true, 0777},
                                           PlantCase{"PrivateFolderInTheSharedCache", false, 0700},
                                           PlantCase{"OpenFolderInTheSharedCache", false, 0777}),
                         [](const auto &info) { return std::string(info.param.name); });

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

// A start that holds the lock removes every file an earlier run left (key
// files, the tool's named intermediate file, links themselves, a FIFO), but
// not the names it is told to keep, nor a folder.
TEST(WorkFolder, LeftoversGoButTheKeptNamesAndFolders) {
    Folders folders;
    const QString folder = WorkFolder::ensure();
    for (const char *name : {"dupont.125", "dupont.225.aes", ".k3Xq9Zr2", "keyfetch.lock", "keyfetch.sock"})
        writeFile(folder + "/" + QString::fromLatin1(name), "left");
    writeFile(folders.tmp() + "/target", "untouched");
    ASSERT_TRUE(QFile::link(folders.tmp() + "/target", folder + "/link.225"));
    ASSERT_EQ(mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0600), 0);
    QDir().mkpath(folder + "/sub");
    writeFile(folder + "/sub/inside", "kept");

    WorkFolder::removeLeftovers(folder, {"keyfetch.lock", "keyfetch.sock"});
    EXPECT_EQ(entriesOf(folder), (QStringList{"keyfetch.lock", "keyfetch.sock", "sub"}));
    EXPECT_EQ(readFile(folders.tmp() + "/target"), "untouched");
    EXPECT_EQ(readFile(folder + "/sub/inside"), "kept");
}

// The files made through File and not yet removed with their key are the
// key in progress: removeUnfinished removes them and what the tool wrote
// beside them, and nothing else.
TEST(WorkFolder, UnfinishedFilesAreTheKeyInProgress) {
    Folders folders;
    const QString folder = WorkFolder::ensure();
    WorkFolder::File inProgress, done;
    ASSERT_TRUE(inProgress.open(folder, "dupont.225"));
    ASSERT_TRUE(done.open(folder, "dupont.125"));
    writeFile(folder + "/dupont.225.aes", "the tool's");
    WorkFolder::removeFilesOf(folder, "dupont.125");
    writeFile(folder + "/dupont.125", "a later file of the same name, not ours");
    writeFile(folder + "/other", "not ours");

    WorkFolder::removeUnfinished();
    EXPECT_EQ(entriesOf(folder), (QStringList{"dupont.125", "other"}));
    WorkFolder::removeUnfinished();  // once removed, not again
    EXPECT_EQ(entriesOf(folder), (QStringList{"dupont.125", "other"}));
}

}  // namespace
