// The download stage with the key installation through the real cipher tool:
// the bytes and modes installed in each key folder, the runs by ENCTYPE, and
// the worker result of every failed run.
#include "InstallTestSupport.h"
#include "ServiceKeys.h"
#include "URLConnection.h"
#include "worker/WorkerResult.h"
#include "worker/mythread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace installtest;

namespace {

const QString kPrimary = "Déchiffrement primaire de la clef impossible !!! Contactez le service technique !";
const QString kSecondary = "Déchiffrement secondaire de la clef impossible !!! Contactez le service technique !";
const QString kInner = "Déchiffrement de la clef impossible !!! Contactez le service technique !";

std::string bytes(const std::string &seed, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) out += seed[i % seed.size()] ^ char(i * 7);
    return out.substr(0, size);
}

class KeyInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        service().clearAnswers();
        service().clearRequests();
        worker.furl = {QString::fromStdString(service().keysUrl())};
        worker.fumid = "UMID";
        worker.fmediaid = "42";
        worker.fotp = SecretText::copyOf("otp");
        worker.finstallcode = SecretText::copyOf(kCode);
    }
    // Publishes the keys and runs the download stage over them.
    void runStage(const std::vector<ServiceKey> &keys, const ServiceKeys &maker) {
        const std::string files = maker.publish(service(), keys);
        worker.fxmlslices = QString::fromStdString(ServiceKeys::provisionAnswer(files, keys.size()));
        worker.getslices();
    }

    Folders folders;
    URLConnection connection;
    mythread worker{connection};
    ServiceKeys keys{cipherTool(), kCode};
    const std::string v1 = bytes("V1 private key", 1000);
    const std::string v2 = bytes("V2 private key", 2048);
    const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
};

TEST_F(KeyInstallTest, InstallsEachKeyIntoItsFoldersPrivately) {
    runStage({{"K1", 1, "alpha.126", 0, v1, 256},
              {"K2", 2, "alpha.226", 1, v2, 1000},
              {"K3", 3, "alpha.a.226.pem", 0, cert}},
             keys);
    EXPECT_EQ(worker.ferror, 0);
    EXPECT_EQ(worker.ferrorhuman, "");
    EXPECT_EQ(readFile(folders.v1() + "alpha.126").toStdString(), ServiceKeys::installedBytes(v1));
    EXPECT_EQ(readFile(folders.v1Secondary() + "alpha.126").toStdString(), ServiceKeys::installedBytes(v1));
    EXPECT_EQ(readFile(folders.v2() + "alpha.226").toStdString(), ServiceKeys::installedBytes(v2));
    EXPECT_EQ(readFile(folders.v2() + "alpha.a.226.pem").toStdString(), ServiceKeys::installedBytes(cert));
    for (const QString &path : {folders.v1() + "alpha.126", folders.v1Secondary() + "alpha.126",
                                folders.v2() + "alpha.226", folders.v2() + "alpha.a.226.pem"})
        EXPECT_EQ(modeOf(path), 0600) << path.toStdString();
    // Nothing lands where it does not belong.
    EXPECT_FALSE(QFile::exists(folders.v1Secondary() + "alpha.226"));
    EXPECT_FALSE(QFile::exists(folders.v1() + "alpha.226"));
    // No copy of a key stays outside the key folders: the downloaded files
    // (alpha.226.aes for ENCTYPE 1, its outer layer removed beside it as
    // alpha.226.aes.aes) are gone.
    EXPECT_EQ(QDir(folders.work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
              QStringList());
    EXPECT_EQ(service().requestsTo(FakeKeyService::kFragmentPath).size(), 5u + 3u + 1u);
    EXPECT_EQ(worker.takestatus(), "Installation de la clef : alpha.a.226.pem");
    EXPECT_TRUE(worker.takelog().contains("Installation de la clef : alpha.226.aes"));
}

// A key name planted as a symbolic link (the V1 folders are shared by every
// user of the machine) receives the key itself: the link's target, outside
// the key folders and of whatever mode, is never written.
TEST_F(KeyInstallTest, KeyNameThatIsALinkIsReplacedNeverWrittenThrough) {
    struct Planted {
        QString link, target;
        QFileDevice::Permissions mode;
        int expectedMode;
    } planted[] = {
        {folders.v2() + "dupont.225", folders.tmp() + "/theirs.225",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther, 0644},
        {folders.v1() + "dupont.125", folders.tmp() + "/theirs.125",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup |
             QFileDevice::ReadOther | QFileDevice::WriteOther,
         0666},
    };
    for (const Planted &p : planted) {
        writeFile(p.target, "not a key");
        ASSERT_TRUE(QFile::setPermissions(p.target, p.mode));
        ASSERT_TRUE(QFile::link(p.target, p.link));
    }
    runStage({{"K1", 2, "dupont.225", 0, v2}, {"K2", 1, "dupont.125", 0, v1}}, keys);
    EXPECT_EQ(worker.ferror, 0);
    for (const Planted &p : planted) {
        SCOPED_TRACE(p.link.toStdString());
        EXPECT_EQ(readFile(p.target), "not a key");
        EXPECT_EQ(modeOf(p.target), p.expectedMode);
        EXPECT_FALSE(QFileInfo(p.link).isSymLink());
        EXPECT_EQ(modeOf(p.link), 0600);
    }
    EXPECT_EQ(readFile(folders.v2() + "dupont.225").toStdString(), ServiceKeys::installedBytes(v2));
    EXPECT_EQ(readFile(folders.v1() + "dupont.125").toStdString(), ServiceKeys::installedBytes(v1));
}

TEST_F(KeyInstallTest, WrongCodeLeavesTheInstalledKeyAndStaysTheStageResult) {
    writeFile(folders.v1() + "alpha.126", "installed earlier");
    ServiceKeys otherCode(cipherTool(), kWrongCode);
    const std::string files = otherCode.publish(service(), {{"K1", 1, "alpha.126", 0, v1}});
    const std::string more = keys.publish(service(), {{"K2", 2, "beta.226", 0, v2}});
    // Both keys in one description: the first one under another code.
    const std::string both = files.substr(0, files.size() - 8) + more.substr(7);
    worker.fxmlslices = QString::fromStdString(ServiceKeys::provisionAnswer(both, 2));
    worker.getslices();

    EXPECT_EQ(worker.ferror, WorkerResult::toolWrongCode);
    EXPECT_EQ(worker.ferrorhuman, kPrimary);
    EXPECT_EQ(readFile(folders.v1() + "alpha.126"), "installed earlier");
    EXPECT_FALSE(QFile::exists(folders.v1Secondary() + "alpha.126"));
    // The later key is still installed.
    EXPECT_EQ(readFile(folders.v2() + "beta.226").toStdString(), ServiceKeys::installedBytes(v2));
    // The key that failed leaves no downloaded file either.
    EXPECT_EQ(QDir(folders.work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
              QStringList());
}

// A key installed again over an earlier copy that others could read ends up
// private all the same, in every folder and for both encryption layers.
TEST_F(KeyInstallTest, ReinstallOverAReadableKeyMakesItPrivate) {
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QStringList installed = {folders.v1() + "alpha.126", folders.v1Secondary() + "alpha.126",
                                   folders.v2() + "alpha.226"};
    for (const QString &path : installed) {
        writeFile(path, "an earlier key");
        ASSERT_TRUE(QFile::setPermissions(path, readable));
        ASSERT_EQ(modeOf(path), 0644);
    }
    runStage({{"K1", 1, "alpha.126", 0, v1}, {"K2", 2, "alpha.226", 1, v2}}, keys);
    EXPECT_EQ(worker.ferror, 0);
    for (const QString &path : installed) {
        EXPECT_EQ(modeOf(path), 0600) << path.toStdString();
        EXPECT_NE(readFile(path), "an earlier key") << path.toStdString();
    }
}

// A failed installation is not the next key's download error, also when that
// key has no fragment to ask for: the keys after it are still installed.
TEST_F(KeyInstallTest, FailedInstallationThenAKeyWithoutFragmentsDoesNotEndTheStage) {
    ServiceKeys otherCode(cipherTool(), kWrongCode);
    const std::string files = otherCode.publish(service(), {{"K1", 1, "alpha.126", 0, v1}});
    const std::string more = keys.publish(service(), {{"K3", 2, "beta.226", 0, v2}});
    const std::string empty =
        "<FILE><KEYID>K2</KEYID><TYPE>2</TYPE><FILENAME>empty.226</FILENAME><FRAGQTE>0</FRAGQTE><ENCTYPE>0</ENCTYPE>"
        "</FILE>";
    const std::string all = files.substr(0, files.size() - 8) + empty + more.substr(7);
    worker.fxmlslices = QString::fromStdString(ServiceKeys::provisionAnswer(all, 3));
    worker.getslices();

    EXPECT_EQ(worker.ferror, WorkerResult::toolWrongCode);
    EXPECT_EQ(worker.ferrorhuman, kPrimary);
    EXPECT_TRUE(worker.takelog().contains("Installation de la clef : empty.226"));
    EXPECT_EQ(readFile(folders.v2() + "beta.226").toStdString(), ServiceKeys::installedBytes(v2));
}

TEST_F(KeyInstallTest, MissingToolFailsEveryKeyButTheDownloadGoesOn) {
    qputenv("KEYFETCH_AESUTILITY", QFile::encodeName(folders.tmp() + "/ModulesExternes/ZorV2AESUtility"));
    runStage({{"K1", 2, "alpha.226", 0, v2}, {"K2", 2, "beta.226", 0, v2}}, keys);
    EXPECT_EQ(worker.ferror, WorkerResult::toolNotStarted);
    EXPECT_EQ(worker.ferrorhuman, kPrimary);
    EXPECT_EQ(service().requestsTo(FakeKeyService::kFragmentPath).size(), 2u);
    EXPECT_FALSE(QFile::exists(folders.v2() + "alpha.226"));
}

TEST_F(KeyInstallTest, FailedSecondaryRunKeepsThePrimaryFile) {
    QDir().mkpath(folders.v1Secondary() + "alpha.126");  // a folder in the way
    worker.fdebug = true;
    runStage({{"K1", 1, "alpha.126", 0, v1}}, keys);
    EXPECT_NE(worker.ferror, 0);
    EXPECT_TRUE(worker.takelog().contains("invalid -d arg (not a regular file)"));
    EXPECT_TRUE(QDir(folders.v1Secondary() + "alpha.126").isEmpty());
    EXPECT_EQ(worker.ferrorhuman, kSecondary);
    EXPECT_EQ(readFile(folders.v1() + "alpha.126").toStdString(), ServiceKeys::installedBytes(v1));
}

TEST_F(KeyInstallTest, FailedInnerRunInstallsNothing) {
    ServiceKeys otherCode(cipherTool(), kWrongCode);
    ServiceKey key{"K1", 2, "alpha.226", 1, v2};
    key.sealed = keys.encrypt(otherCode.encrypt(v2, false), true);
    runStage({key}, keys);
    EXPECT_EQ(worker.ferror, WorkerResult::toolWrongCode);
    EXPECT_EQ(worker.ferrorhuman, kInner);
    EXPECT_FALSE(QFile::exists(folders.v2() + "alpha.226"));
}

TEST_F(KeyInstallTest, DetailedLogNamesTheRunsButNeverTheCode) {
    worker.fdebug = true;
    worker.finstallcode = SecretText::copyOf(kWrongCode);
    runStage({{"K1", 1, "alpha.126", 0, v1}}, keys);
    const QString log = worker.takelog();
    const QString tool = QString::fromStdString(cipherTool());
    EXPECT_TRUE(log.contains("commande " + tool + " -s " + folders.work() + "/alpha.126 -d " + folders.v1() +
                             "alpha.126 -a d -c -k -\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("error= 158 ")) << log.toStdString();
    EXPECT_FALSE(log.contains(kWrongCode));
    EXPECT_FALSE(log.contains(QString(kWrongCode).left(4)));
}

}  // namespace
