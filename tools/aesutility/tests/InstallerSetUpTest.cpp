// The command line stops when the object that does the work cannot be set
// up: its code is the exit status and no destination is written.

#include "AesUtilityCommand.h"

#include "TypV2ErrorCode.h"
#include "keyfile/TypV2AESInstallKeys.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The code the stub installer returns; the run is expected to return exactly this value as its
// result.
constexpr TypV2ErrorCode kRefused = ZorErr::kNoFileAccess;

// A stub installer whose InitCreate always fails with kRefused, so the command line stops at
// set-up whatever its arguments are.
class RefusingInstaller : public TypV2AESInstallKeys {
public:
    TypV2ErrorCode InitCreate(TypV2InstanceCreator*) override { return kRefused; }
};

TEST(InstallerSetUp, FailureIsTheExitStatusAndNothingIsWritten) {
    testsupport::TempFolder dir("aesutility");
    testsupport::writeFile(dir.file("key.224"), std::string(64, 'k'));
    // Each action is tried in turn, and SCOPED_TRACE names the one a failure belongs to.
    for (const char* action : {"e", "d"}) {
        SCOPED_TRACE(action);
        std::vector<std::string> words = {"ZorV2AESUtility",
                                          "-s",
                                          dir.file("key.224"),
                                          "-d",
                                          dir.file("out"),
                                          "-a",
                                          action,
                                          "-k",
                                          "AB12-cd34-EF56-gh78-IJ90-kl12-MN34-op56-Q"};
        // argv is built like main's: pointers into words, which must outlive the call, and a null
        // pointer after the last, which argc does not count.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        RefusingInstaller installer;
        EXPECT_EQ(runAesUtility(static_cast<int>(words.size()), argv.data(), &installer), kRefused);
        // The destination must not exist afterwards, so nothing was created or written for it.
        EXPECT_FALSE(testsupport::fileExists(dir.file("out")));
    }
}

}  // namespace
