/*
 * Tests Window1's key-folder checks against the temporary key folder that WindowFixture provides:
 * whether the three folders are usable, which installed key files each version lists, and the
 * digit test isnumber. It also tests how MachineIdentifier filters a raw serial and reads one from
 * a file. Files are made with touch before the window is opened, so the window sees them from the
 * start.
 */
#include "MachineIdentifier.h"
#include "WindowFixture.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

class KeyFoldersTest : public WindowFixture {
protected:
    // Makes an empty file below the key folder, creating its parent folders first; the ASSERT ends
    // only this helper, not the test.
    void touch(const QString &relative) {
        const QString path = keys.path() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    }
    // The walk order is the file system's: compare as sets, and check that
    // the joined text has the list form.
    static QStringList sorted(const QString &list) {
        // SkipEmptyParts makes an empty list give no names instead of one empty name.
        QStringList names = list.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        names.sort();
        return names;
    }
};

// checkfolders is true only while every folder exists as a folder: a file in v2's place and a
// missing v2 both fail, and a new v2 passes again.
TEST_F(KeyFoldersTest, AllThreeFoldersMustBeUsable) {
    Window1 &w = open();
    EXPECT_TRUE(w.checkfolders());

    // A file in the place of a folder.
    ASSERT_TRUE(QDir(keys.path() + "/v2").removeRecursively());
    touch(QStringLiteral("v2"));
    EXPECT_FALSE(w.checkfolders());
    QFile::remove(keys.path() + "/v2");
    EXPECT_FALSE(w.checkfolders());
    ASSERT_TRUE(QDir(keys.path()).mkpath(QStringLiteral("v2")));
    EXPECT_TRUE(w.checkfolders());

    // Without owner write on v1 the check fails; root ignores mode bits, so that case is skipped,
    // and write is restored so the folder can be removed afterwards.
    if (::geteuid() != 0) {  // root may write anywhere
        QFile::setPermissions(keys.path() + "/v1", QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_FALSE(w.checkfolders());
        QFile::setPermissions(keys.path() + "/v1", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// The expected lists show the rules: v1 and its subfolders give names ending in a dot and three
// digits starting with 1, v2 those starting with 2, and 3 gives .pem in any case or .key names.
// Hidden files, symlinks and other numbers are left out.
TEST_F(KeyFoldersTest, InstalledKeyLists) {
    for (const char *name : {"v1/alpha.115", "v1/alpha.key", "v1/.hidden.115", "v1/a.1x5", "v1/readme", "v1/old.215",
                             "v1/sub/beta.112", "v1/a.12", "v1/x.124", "v1b/gamma.199", "v2/alpha.224", "v2/Master.224",
                             "v2/alpha.a.124.key", "v2/gamma.pem", "v2/delta.PEM", "v2/old.115"})
        touch(QString::fromLatin1(name));
    QFile::link(keys.path() + "/v1/alpha.115", keys.path() + "/v1/link.115");
    QFile::link(keys.path() + "/v1/sub", keys.path() + "/v1/sublink");
    Window1 &w = open();

    const QString v1 = w.getlisteclefspresentes(1);
    EXPECT_EQ(sorted(v1), (QStringList{"alpha.115", "beta.112", "x.124"}));
    // Three names with two separators: no '|' at either end.
    EXPECT_EQ(v1.count(QLatin1Char('|')), 2);
    EXPECT_EQ(w.getlisteclefspresentes(-1), QStringLiteral("gamma.199"));
    EXPECT_EQ(sorted(w.getlisteclefspresentes(2)), (QStringList{"Master.224", "alpha.224"}));
    EXPECT_EQ(sorted(w.getlisteclefspresentes(3)), (QStringList{"alpha.a.124.key", "delta.PEM", "gamma.pem"}));
    // Versions other than -1, 1, 2 and 3 list nothing.
    for (qint64 other : {qint64(0), qint64(4), qint64(-2)}) EXPECT_EQ(w.getlisteclefspresentes(other), QString());

    // A missing v1b gives an empty list, not a failure.
    ASSERT_TRUE(QDir(keys.path() + "/v1b").removeRecursively());
    EXPECT_EQ(w.getlisteclefspresentes(-1), QString());
}

// Only a non-empty run of ASCII digits counts; a sign, letters or digits of another script do not.
TEST(IsNumber, Table) {
    EXPECT_FALSE(Window1::isnumber(QString()));
    EXPECT_TRUE(Window1::isnumber(QStringLiteral("007")));
    EXPECT_FALSE(Window1::isnumber(QStringLiteral("1a2")));
    EXPECT_FALSE(Window1::isnumber(QStringLiteral("-12")));
    EXPECT_FALSE(Window1::isnumber(QStringLiteral("١٢٣")));  // digits of another script
}

// Only ASCII letters and digits are kept: quotes, spaces, tabs, hyphens and non-ASCII bytes are
// dropped, and a missing file reads as empty.
TEST(MachineIdentifier, LettersAndDigitsOnly) {
    const struct {
        QByteArray raw;
        const char *id;
    } rows[] = {
        {"\"C02XK1ABJGH5\"\n", "C02XK1ABJGH5"},
        {"c02x-k1 ab\tz\n", "c02xk1abz"},
        {"", ""},
        {"\xc3\xa9t\xc3\xa9 42", "t42"},
    };
    for (const auto &row : rows) EXPECT_EQ(MachineIdentifier::filter(row.raw), QString::fromLatin1(row.id));
    EXPECT_EQ(MachineIdentifier::read(QStringLiteral("/nonexistent/serial")), QString());
    const qttest::TempFolder dir("keyfetch-serial");
    qttest::writeFile(dir.filePath(QStringLiteral("serial")), "VMware-56 4d\n");
    EXPECT_EQ(MachineIdentifier::read(dir.filePath(QStringLiteral("serial"))), QStringLiteral("VMware564d"));
}

}  // namespace
