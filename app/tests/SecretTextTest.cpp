// The codes' one owner: its bytes read as zeros once reset (seen through a
// pointer kept before), a move leaves no second copy, taking a text wipes
// every QString that shared it, and the worker wipes each code after its last
// use.
#include "SecretText.h"
#include "URLConnection.h"
#include "worker/mythread.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char *const kCode = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8";

bool allZero(const char *bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

bool allZero(const QChar *chars, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i)
        if (!chars[i].isNull()) return false;
    return true;
}

TEST(SecretText, ResetWipesTheBytesInPlace) {
    SecretText secret = SecretText::copyOf(QStringView(u"ABCD-é"));
    ASSERT_EQ(secret.view(), QByteArrayView("ABCD-\xc3\xa9"));
    EXPECT_STREQ(secret.c_str(), "ABCD-\xc3\xa9");
    const char *kept = secret.view().data();
    const std::size_t size = std::size_t(secret.size());
    secret.reset();
    EXPECT_TRUE(allZero(kept, size));
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_STREQ(secret.c_str(), "");
}

TEST(SecretText, MovesWithoutLeavingACopy) {
    SecretText first = SecretText::copyOf(kCode);
    const char *kept = first.view().data();
    SecretText second = std::move(first);
    EXPECT_EQ(second.view().data(), kept);  // the same bytes, not a copy
    EXPECT_TRUE(first.isEmpty());           // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(first.view().data(), nullptr);
    // Replacing a code wipes the old one's bytes before they are freed; the
    // new owner's stay as they are.
    SecretText third = SecretText::copyOf("other");
    third = std::move(second);
    EXPECT_EQ(third.view(), QByteArrayView(kCode));
}

TEST(SecretText, TakeWipesEverySharerCopyLeavesTheSource) {
    // A widget and a copy made on the way share the characters of the code.
    QString widgetText = QString::fromLatin1(kCode);
    QString onTheWay = widgetText;
    const QChar *kept = onTheWay.constData();
    SecretText taken = SecretText::take(onTheWay);
    EXPECT_EQ(taken.view(), QByteArrayView(kCode));
    EXPECT_TRUE(onTheWay.isEmpty());
    ASSERT_EQ(widgetText.constData(), kept);
    EXPECT_TRUE(allZero(kept, widgetText.size()));

    // A copy leaves the source to its owner (the one-time-code field keeps its text).
    const QString field = QString::fromLatin1("o&t=p");
    SecretText copied = SecretText::copyOf(field);
    EXPECT_EQ(field, QStringLiteral("o&t=p"));
    EXPECT_EQ(copied.view(), QByteArrayView("o&t=p"));

    // A literal holds no code and is only emptied (writing to it would crash).
    QString literal = QStringLiteral("Untitled");
    SecretText::wipeEverywhere(literal);
    EXPECT_TRUE(literal.isEmpty());
    EXPECT_EQ(QStringLiteral("Untitled"), QString::fromLatin1("Untitled"));
}

// The download stage sees the code; the dispatcher wipes it right after.
class CodeWorker : public mythread {
public:
    using mythread::mythread;
    void getslices() override { seenCode = std::string(finstallcode.view().data(), size_t(finstallcode.size())); }
    void urlack() override { seenOtp = std::string(fotp.view().data(), size_t(fotp.size())); }
    std::string seenCode, seenOtp;
};

TEST(SecretText, WorkerWipesEachCodeAfterItsLastUse) {
    URLConnection connection;
    CodeWorker worker(connection);
    worker.finstallcode = SecretText::copyOf(kCode);
    worker.fotp = SecretText::copyOf("o&t=p");
    const char *code = worker.finstallcode.view().data();
    const char *otp = worker.fotp.view().data();

    worker.setetape(etapeGetSlices);
    worker.start();
    worker.join();
    EXPECT_EQ(worker.seenCode, kCode);
    EXPECT_TRUE(worker.finstallcode.isEmpty());
    EXPECT_TRUE(allZero(code, 41));
    EXPECT_EQ(worker.fotp.view(), QByteArrayView("o&t=p"));  // the acknowledgement still needs it

    worker.setetape(etapeUrlAck);
    worker.start();
    worker.join();
    EXPECT_EQ(worker.seenOtp, "o&t=p");
    EXPECT_TRUE(worker.fotp.isEmpty());
    EXPECT_TRUE(allZero(otp, 5));

    // The quit's wipe reaches both codes wherever the run is.
    worker.finstallcode = SecretText::copyOf(kCode);
    worker.fotp = SecretText::copyOf("o&t=p");
    code = worker.finstallcode.view().data();
    otp = worker.fotp.view().data();
    worker.wipeSecrets();
    EXPECT_TRUE(allZero(code, 41));
    EXPECT_TRUE(allZero(otp, 5));
}

}  // namespace
