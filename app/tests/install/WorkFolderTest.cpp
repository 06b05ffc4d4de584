// The private work folder: made 0700, refused when it is a link or not a
// folder, tightened when too open; its files are 0600 and never followed links.
#include "InstallTestSupport.h"
#include "worker/WorkFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace installtest;

namespace {

TEST(WorkFolder, IsMadePrivateInTheTemporaryFolder) {
    Folders folders;
    const QString path = WorkFolder::ensure();
    EXPECT_EQ(path, folders.work());
    EXPECT_EQ(modeOf(path), 0700);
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
