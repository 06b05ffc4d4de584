// The provision, SMS, download (up to the installation) and acknowledgement
// stages against the fake key service: request bodies, answers and the worker
// result, log and status texts they leave.
#include "InstallTestSupport.h"
#include "URLConnection.h"
#include "worker/WorkerResult.h"
#include "worker/mythread.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace installtest;

namespace {

// Every base64 text in these tests goes through the service's own encoder: the ERRHUMAIN,
// stringToDisplay, PAYLOAD and URLPOSTINSTALL contents the fake answers carry, and the expected
// acknowledgement fields.
std::string b64(const std::string &text) { return FakeKeyService::base64(text); }

// Each stage test drives one stage of a worker, wired to a connection of its own, against the
// shared fake service, then reads the worker's fields and the requests the service recorded.
class StageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Answers and recorded requests are cleared first, so a queue or a request count left by
        // an earlier test never shows up in this one's expectations.
        service().clearAnswers();
        service().clearRequests();
        worker.furlmadservice = QString::fromStdString(service().madUrl());
        // Two key server bases; the acknowledgement test checks that only the first one is asked.
        worker.furl = {QString::fromStdString(service().keysUrl()),
                       QString::fromStdString(service().baseUrl() + "/second/")};
        // The space, slash, ampersand and equals sign make the encoding visible in expected
        // bodies: "UMID 1/2" becomes UMID%201%2F2 and "o&t=p" becomes o%26t%3Dp.
        worker.fumid = "UMID 1/2";
        worker.fmediaid = "0042";
        worker.fotp = SecretText::copyOf("o&t=p");
        worker.finstallcode = SecretText::copyOf(kCode);
        // A non-empty text from an earlier stage, so each test shows whether the stage clears
        // ferrorhuman (an expected "") or replaces it.
        worker.ferrorhuman = "texte d'une étape précédente";
    }

    // Declared first, so Folders is built before the connection and the worker and outlives both.
    Folders folders;
    URLConnection connection;
    // The worker takes the connection by reference; declaring connection before worker builds it
    // first and destroys it last.
    mythread worker{connection};
};

// ---- provision request

struct ProvisionRow {
    const char *name;
    std::vector<FakeAnswer> answers;
    qint64 error;
    QString human;
    // Whether fxmlslices ends up holding the whole answer body, or keeps the text set before the
    // stage.
    bool keepsAnswer;
};

class ProvisionTest : public StageTest, public ::testing::WithParamInterface<ProvisionRow> {};

TEST_P(ProvisionTest, SetsTheWorkerResult) {
    const ProvisionRow &row = GetParam();
    service().setAnswers(FakeKeyService::kProvisionPath, row.answers);
    // Preset so that a refused answer visibly leaves fxmlslices untouched; only the "Ready" row
    // replaces it.
    worker.fxmlslices = "earlier description";
    worker.getmad();
    EXPECT_EQ(worker.ferror, row.error);
    EXPECT_EQ(worker.ferrorhuman, row.human);
    EXPECT_EQ(worker.fxmlslices,
              row.keepsAnswer ? QString::fromStdString(row.answers.front().body) : QString("earlier description"));

    const auto seen = service().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, FakeKeyService::kProvisionPath);
    // The provision body carries these fields in this order, each value percent-encoded.
    EXPECT_EQ(seen[0].body, "softwareversion=2&version=2&plateforme=1&umid=UMID%201%2F2&mediaid=0042&otp=o%26t%3Dp");
}

// Only ERR 0 keeps the answer. The tag is read in either case (err gives 3), ERRHUMAIN is
// base64-decoded into ferrorhuman, and an answer without ERR, a dropped connection or an empty
// body all give -1 with no text.
INSTANTIATE_TEST_SUITE_P(
    Answers, ProvisionTest,
    ::testing::Values(ProvisionRow{"Ready", {FakeAnswer::text("<ERR>0</ERR><NBKEYS>0</NBKEYS>")}, 0, "", true},
                      ProvisionRow{"NewRequest", {FakeAnswer::text("<ERR>10</ERR>")}, 10, "", false},
                      ProvisionRow{"Preparing", {FakeAnswer::text("<err>3</err>")}, 3, "", false},
                      ProvisionRow{"MediaNotFound", {FakeAnswer::text("<ERR>-4</ERR>")}, -4, "", false},
                      ProvisionRow{
                          "CodeNoLongerValid",
                          {FakeAnswer::text("<ERR>-8</ERR><ERRHUMAIN>" + b64("Code expiré le 3 mai") + "</ERRHUMAIN>")},
                          -8,
                          "Code expiré le 3 mai",
                          false},
                      ProvisionRow{"AnswerWithoutErr", {FakeAnswer::text("<html>Erreur 500</html>")}, -1, "", false},
                      ProvisionRow{"ConnectionDropped", {FakeAnswer::drop()}, -1, "", false},
                      ProvisionRow{"EmptyAnswer", {FakeAnswer::text("")}, -1, "", false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- SMS request

struct SmsRow {
    const char *name;
    std::vector<FakeAnswer> answers;
    qint64 error;
    // The decoded stringToDisplay that takelog should return.
    QString log;
    QString human;
};

class SmsTest : public StageTest, public ::testing::WithParamInterface<SmsRow> {};

TEST_P(SmsTest, SetsTheResultAndLogsTheServiceText) {
    const SmsRow &row = GetParam();
    service().setAnswers(FakeKeyService::kSmsPath, row.answers);
    // 1 asks the service to send an SMS and appears as send=1 in the query.
    worker.fsmssendvalue = 1;
    worker.sendsms();
    EXPECT_EQ(worker.ferror, row.error);
    EXPECT_EQ(worker.takelog(), row.log);
    EXPECT_EQ(worker.ferrorhuman, row.human);
    const auto seen = service().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, FakeKeyService::kSmsPath);
    EXPECT_EQ(seen[0].query, "mediaid=0042&send=1");
}

// stringToDisplay is logged whatever the errno, 5 included. A missing errno tag, even beside a
// text, or no answer at all gives -20 with the fixed no-answer text, and nothing is logged.
INSTANTIATE_TEST_SUITE_P(
    Answers, SmsTest,
    ::testing::Values(
        SmsRow{
            "Sent",
            {FakeAnswer::text("<errno>0</errno><stringToDisplay>" + b64("SMS envoyé au 06…") + "</stringToDisplay>")},
            0,
            "SMS envoyé au 06…",
            ""},
        SmsRow{"OtherCodeStillLogs",
               {FakeAnswer::text("<errno>5</errno><stringToDisplay>" + b64("Trop de demandes") + "</stringToDisplay>")},
               5,
               "Trop de demandes",
               ""},
        SmsRow{"MinusOneWithoutText", {FakeAnswer::text("<errno>-1</errno>")}, -1, "", ""},
        SmsRow{"TextWithoutErrno",
               {FakeAnswer::text("<stringToDisplay>" + b64("x") + "</stringToDisplay>")},
               -20,
               "",
               "Pas de réponse du serveur..."},
        SmsRow{"NoAnswer", {FakeAnswer::drop()}, -20, "", "Pas de réponse du serveur..."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StageTest, SmsRequestAsksForNoSmsWhenTheUserHasTheCode) {
    service().setAnswers(FakeKeyService::kSmsPath, {FakeAnswer::text("<errno>0</errno>")});
    // The media id travels in a GET query, so its space and ampersand must come out as %20 and
    // %26.
    worker.fmediaid = "12 34&x";
    worker.fsmssendvalue = 0;
    worker.sendsms();
    ASSERT_EQ(service().requests().size(), 1u);
    EXPECT_EQ(service().requests()[0].query, "mediaid=12%2034%26x&send=0");
}

// ---- acknowledgement

TEST_F(StageTest, AcknowledgementSendsTheListsInFoldedBase64) {
    service().setAnswers(FakeKeyService::kAckPath, {FakeAnswer::text("<ERR>0</ERR>")});
    // Base64 of 58 bytes is ceil(58/3)*4 = 80 characters, four past the 76-character line, so it
    // must be folded; 57 bytes give exactly 76 and no break.
    const std::string list58 = "alpha.115|beta.115|gamma.115|delta.115|epsilon.115|zeta.11";  // 58 bytes
    const std::string list57 = list58.substr(0, 57);
    ASSERT_EQ(list58.size(), 58u);
    worker.flisteclefspresentesv1 = QString::fromStdString(list58);
    worker.flisteclefspresentesv2 = QString::fromStdString(list57);
    worker.flistecertspresents = "";
    worker.urlack();
    EXPECT_EQ(worker.ferror, 0);
    EXPECT_EQ(worker.ferrorhuman, "");

    const auto seen = service().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, FakeKeyService::kAckPath);  // the first key server only
    // Unlike the provision body, mediaid comes before otp and umid here, followed by the three
    // lists.
    EXPECT_EQ(seen[0].fieldNames(), (std::vector<std::string>{"softwareversion", "version", "plateforme", "mediaid",
                                                              "otp", "umid", "keyListV1", "keyListV2", "keyCertList"}));
    const std::string encoded58 = b64(list58);
    ASSERT_EQ(encoded58.size(), 80u);
    // Folding puts CRLF after every 76 encoded characters: 76 + CRLF + the last 4.
    EXPECT_EQ(seen[0].field("keyListV1"), encoded58.substr(0, 76) + "\r\n" + encoded58.substr(76));
    EXPECT_EQ(seen[0].field("keyListV2"), b64(list57));
    // An empty list is sent as an empty field, not left out.
    EXPECT_EQ(seen[0].field("keyCertList"), "");
    // Line breaks are percent-encoded like everything else.
    EXPECT_NE(seen[0].body.find("%0D%0A"), std::string::npos);
    // rfind with position 0 checks that the body starts with exactly this prefix.
    EXPECT_EQ(
        seen[0].body.rfind("softwareversion=2&version=2&plateforme=1&mediaid=0042&otp=o%26t%3Dp&umid=UMID%201%2F2&", 0),
        0u);
}

TEST_F(StageTest, AcknowledgementResults) {
    // Queued answers are served in order, one per urlack: first ERR 2 with its decoded text, then
    // a body without ERR, which gives -1 and clears the earlier text.
    service().setAnswers(FakeKeyService::kAckPath,
                         {FakeAnswer::text("<ERR>2</ERR><ERRHUMAIN>" + b64("Déjà confirmé") + "</ERRHUMAIN>"),
                          FakeAnswer::text("<html></html>")});
    worker.urlack();
    EXPECT_EQ(worker.ferror, 2);
    EXPECT_EQ(worker.ferrorhuman, "Déjà confirmé");
    worker.urlack();
    EXPECT_EQ(worker.ferror, -1);
    EXPECT_EQ(worker.ferrorhuman, "");
}

// ---- download stage, up to the installation

const QString kNoFiles =
    "Le serveur n'a pas répondu à la demande, aucune description de média n'a été reçue. Contactez le service "
    "technique !";
// The download stage's fixed human texts, compared exactly, accents and double marks included.
const QString kNoAck =
    "Le serveur n'a pas fourni toutes les informations nécessaires au téléchargement. Contactez le service technique !";
const QString kNoCount =
    "Le serveur n'a pas fourni le nombre de clefs à télécharger !! Contactez le service technique !";
const QString kNoFile =
    "Le serveur n'a pas fourni de description d'une des clefs à télécharger !! Contactez le service technique !";
const QString kBadKey =
    "Le serveur n'a pas fourni les informations nécessaire pour la clef à télécharger !! Contactez le service "
    "technique !";
// kBadAnswer is for fragment answers that never gave a usable ERR; kNoPayload for ERR 0 without
// PAYLOAD.
const QString kBadAnswer = "Réponse incorrecte du serveur de clefs !! Contactez le service technique !";
const QString kNoPayload =
    "Réponse incorrect du serveur de clefs, pas d'information sur les données à télécharger. Contactez le service "
    "technique !";

// One FILE element. KEYID "K 1" has a space so fragment bodies show keyid=K%201; the defaults are
// TYPE 1, ENCTYPE 0 and one fragment.
std::string file(const std::string &filename, const std::string &type = "1", const std::string &enctype = "0",
                 const std::string &fragqte = "1") {
    return "<FILE><KEYID>K 1</KEYID><TYPE>" + type + "</TYPE><FILENAME>" + filename + "</FILENAME><FRAGQTE>" + fragqte +
           "</FRAGQTE><ENCTYPE>" + enctype + "</ENCTYPE></FILE>";
}

std::string description(const std::string &files, const std::string &nbkeys = "1") {
    // An explicit SLEEPBETWEENFRAG of 0, which is kept as 0; DescriptionValues shows that a
    // missing tag gives 1.
    return "<ERR>0</ERR><ACKDEMATOTP>1</ACKDEMATOTP><NBKEYS>" + nbkeys +
           "</NBKEYS><SLEEPBETWEENFRAG>0</SLEEPBETWEENFRAG><FILES>" + files + "</FILES>";
}

struct DescriptionRow {
    const char *name;
    std::string description;
    qint64 error;
    QString human;
};

class DescriptionTest : public StageTest, public ::testing::WithParamInterface<DescriptionRow> {};

TEST_P(DescriptionTest, RefusedBeforeAnyRequest) {
    const DescriptionRow &row = GetParam();
    // The description is read from fxmlslices, where the provision stage leaves it, so getslices
    // can be tested without a provision request.
    worker.fxmlslices = QString::fromStdString(row.description);
    worker.getslices();
    EXPECT_EQ(worker.ferror, row.error);
    EXPECT_EQ(worker.ferrorhuman, row.human);
    EXPECT_TRUE(service().requests().empty());
    // The "../evil" row must not have written a file named evil into the v1 folder.
    EXPECT_FALSE(QFile::exists(folders.v1() + "evil"));
}

// Checks in order: missing FILES -2, ACKDEMATOTP -3, NBKEYS -4. A zero or non-numeric count ends
// at 0 with nothing asked. A missing FILE, or a FILE with a missing element, an unsafe name
// (empty, slash, "." or "..", control, newline or NUL byte), a TYPE outside 1 to 3 or ENCTYPE 2,
// gives -5.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, DescriptionTest,
    ::testing::Values(
        DescriptionRow{"NoFiles", "<ERR>0</ERR><ACKDEMATOTP>1</ACKDEMATOTP><NBKEYS>1</NBKEYS>", -2, kNoFiles},
        DescriptionRow{"NoAck", "<ERR>0</ERR><NBKEYS>1</NBKEYS><FILES></FILES>", -3, kNoAck},
        DescriptionRow{"NoCount", "<ERR>0</ERR><ACKDEMATOTP>1</ACKDEMATOTP><FILES></FILES>", -4, kNoCount},
        DescriptionRow{"ZeroKeys", description(file("a.115"), "0"), 0, ""},
        DescriptionRow{"CountNotANumber", description(file("a.115"), "deux"), 0, ""},
        DescriptionRow{"FileMissing", description("", "1"), -5, kNoFile},
        DescriptionRow{
            "ElementMissing",
            description("<FILE><KEYID>K</KEYID><TYPE>1</TYPE><FILENAME>a.115</FILENAME><ENCTYPE>0</ENCTYPE></FILE>"),
            -5, kBadKey},
        DescriptionRow{"EmptyName", description(file("")), -5, kBadKey},
        DescriptionRow{"NameWithSlash", description(file("../evil")), -5, kBadKey},
        DescriptionRow{"NameDot", description(file(".")), -5, kBadKey},
        DescriptionRow{"NameDotDot", description(file("..")), -5, kBadKey},
        DescriptionRow{"NameWithControl", description(file("evil\x01.115")), -5, kBadKey},
        DescriptionRow{"NameWithNewline", description(file("evil\n.115")), -5, kBadKey},
        DescriptionRow{"NameWithNul", description(file(std::string("evil\0.115", 9))), -5, kBadKey},
        DescriptionRow{"TypeOutsideOneToThree", description(file("evil", "4")), -5, kBadKey},
        DescriptionRow{"TypeZero", description(file("evil", "x")), -5, kBadKey},
        DescriptionRow{"EnctypeTwo", description(file("evil", "1", "2")), -5, kBadKey}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StageTest, DescriptionValues) {
    const std::string base = "<ERR>0</ERR><ACKDEMATOTP>1</ACKDEMATOTP><NBKEYS>0</NBKEYS><FILES></FILES>";
    struct Row {
        std::string extra;
        qint64 sleep;
        // The expected furlpostinstall: the decoded URL, or empty.
        QString postInstall;
        // clang-format off
    } rows[] = {
        {"", 1, ""},
        {"<SLEEPBETWEENFRAG>99999</SLEEPBETWEENFRAG>", 3600, ""},
        {"<SLEEPBETWEENFRAG>-3</SLEEPBETWEENFRAG>", 0, ""},
        {"<SLEEPBETWEENFRAG>6</SLEEPBETWEENFRAG><URLPOSTINSTALL></URLPOSTINSTALL>", 6, ""},
        {"<URLPOSTINSTALL>" + b64("https://example.test/q?corvane=1") + "</URLPOSTINSTALL>", 1,
         "https://example.test/q?corvane=1"},
    };
    // clang-format on
    for (const Row &row : rows) {
        // Preset on each row, so a row without URLPOSTINSTALL shows the field is reset to empty
        // rather than kept.
        worker.furlpostinstall = "earlier";
        worker.fxmlslices = QString::fromStdString(base + row.extra);
        worker.getslices();
        EXPECT_EQ(worker.ferror, 0) << row.extra;
        // 99999 is capped at 3600, -3 is raised to 0, 6 is kept and a missing tag gives 1.
        EXPECT_EQ(worker.fsleepbetweenfrag, row.sleep) << row.extra;
        EXPECT_EQ(worker.furlpostinstall, row.postInstall) << row.extra;
    }
}

struct FragmentRow {
    const char *name;
    std::vector<FakeAnswer> answers;
    // How many fragment requests the service records.
    std::size_t requests;
    // How many retry lines the log holds.
    int retryLines;
    qint64 error;
    QString human;
};

class FragmentTest : public StageTest, public ::testing::WithParamInterface<FragmentRow> {};

TEST_P(FragmentTest, RetriesThenJudgesTheAnswer) {
    const FragmentRow &row = GetParam();
    service().setAnswers(FakeKeyService::kFragmentPath, row.answers);
    worker.fxmlslices = QString::fromStdString(description(file("alpha.115")));
    worker.getslices();
    EXPECT_EQ(worker.ferror, row.error);
    EXPECT_EQ(worker.ferrorhuman, row.human);
    EXPECT_EQ(service().requests().size(), row.requests);
    EXPECT_EQ(worker.takelog().count("Erreur téléchargement, retentative..."), row.retryLines);
    // The status names fragment 1/1 whatever the outcome.
    EXPECT_EQ(worker.takestatus(), "Récupération du fragment 1/1 de la clef alpha.115");
    // A failed fragment installs nothing into the v1 folder.
    EXPECT_FALSE(QFile::exists(folders.v1() + "alpha.115"));
}

const std::string kServerText = "Clef révoquée";
// A dropped send is retried up to five times and logs a retry line each time; an empty body is
// also sent five times but logs none; a body without ERR stops at once. In the third row, drop,
// empty, then ERR 7 make three requests and one retry line.
INSTANTIATE_TEST_SUITE_P(
    Answers, FragmentTest,
    ::testing::Values(
        FragmentRow{"FiveFailedSends", {FakeAnswer::drop()}, 5, 5, -1, kBadAnswer},
        FragmentRow{"FiveEmptyBodies", {FakeAnswer::text("")}, 5, 0, -1, kBadAnswer},
        FragmentRow{"BodyWithoutErrStopsAtOnce", {FakeAnswer::text("<html>Bad gateway</html>")}, 1, 0, -1, kBadAnswer},
        FragmentRow{"ServerErrorAfterTwoFailures",
                    {FakeAnswer::drop(), FakeAnswer::text(""),
                     FakeAnswer::text("<ERR>7</ERR><ERRHUMAIN>" + b64(kServerText) + "</ERRHUMAIN>")},
                    3,
                    1,
                    7,
                    QString::fromStdString(kServerText)},
        FragmentRow{"ServerErrorWithoutText", {FakeAnswer::text("<ERR>-6</ERR>")}, 1, 0, -6, ""},
        FragmentRow{"NoPayload", {FakeAnswer::text("<ERR>0</ERR>")}, 1, 0, -10, kNoPayload}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StageTest, FragmentRequestsAndTheDownloadedFileUpToAnError) {
    service().setAnswers(
        FakeKeyService::kFragmentPath,
        {FakeAnswer::text("<ERR>0</ERR><PAYLOAD>" + b64("first-") + "</PAYLOAD>"),
         FakeAnswer::text("<ERR>0</ERR><PAYLOAD>" + b64("second") + "</PAYLOAD>"), FakeAnswer::text("<ERR>9</ERR>")});
    // TYPE 2, ENCTYPE 1 and FRAGQTE 3; ENCTYPE 1 names the downloaded file abc.aes, as the status
    // shows.
    worker.fxmlslices = QString::fromStdString(description(file("abc", "2", "1", "3")));
    worker.fdebug = true;
    worker.getslices();
    // The third fragment's ERR 9 ends the stage after two good fragments.
    EXPECT_EQ(worker.ferror, 9);
    const auto seen = service().requests();
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t n = 0; n < seen.size(); ++n)
        EXPECT_EQ(seen[n].body, "softwareversion=2&version=2&plateforme=1&umid=UMID%201%2F2&keyid=K%201&fragnum=" +
                                    std::to_string(n + 1) + "&otp=o%26t%3Dp&mediaid=0042");
    // The downloaded file (abc.aes for ENCTYPE 1) is not kept after an error.
    EXPECT_EQ(modeOf(folders.work() + "/abc.aes"), -1);
    // The status keeps the last fragment asked for, 3/3.
    EXPECT_EQ(worker.takestatus(), "Récupération du fragment 3/3 de la clef abc.aes");
    const QString log = worker.takelog();
    EXPECT_TRUE(log.contains("Récupération de 1 Clef(s)"));
    EXPECT_TRUE(log.contains("Téléchargement de la clef abc.aes"));
}

// Every fragment answer lands in one reused buffer: a fragment whose sends
// all fail must not find the previous fragment's answer there.
TEST_F(StageTest, FailedFragmentAfterAGoodOneGetsNoAnswer) {
    // The first fragment succeeds; every send of the second is dropped.
    service().setAnswers(
        FakeKeyService::kFragmentPath,
        {FakeAnswer::text("<ERR>0</ERR><PAYLOAD>" + b64("first-") + "</PAYLOAD>"), FakeAnswer::drop()});
    worker.fxmlslices = QString::fromStdString(description(file("abc", "2", "1", "2")));
    worker.getslices();
    EXPECT_EQ(worker.ferror, -1);
    EXPECT_EQ(worker.ferrorhuman, kBadAnswer);
    // Five sends of the second fragment; the first went over the connection
    // kept from the first fragment, and a kept connection that closes before
    // any answer is tried once more on a new one.
    EXPECT_EQ(service().requests().size(), 7u);
    EXPECT_EQ(modeOf(folders.work() + "/abc.aes"), -1);
}

TEST_F(StageTest, UnwritableWorkFolderEndsTheStage) {
    // This local Folders hides the fixture's, so folders.work() below is the new one.
    Folders folders;  // a new runtime folder whose work folder is taken by a file
    writeFile(folders.work(), "in the way");
    worker.fxmlslices = QString::fromStdString(description(file("alpha.115")));
    worker.getslices();
    // A work folder blocked by a file fails before the first fragment is asked for, so the service
    // sees nothing.
    EXPECT_EQ(worker.ferror, WorkerResult::downloadFileFailed);
    EXPECT_FALSE(worker.ferrorhuman.isEmpty());
    EXPECT_TRUE(service().requests().empty());
}

}  // namespace

// ---- requests that must not be repeated

// A service that closes the kept connection once it has read the request:
// the client must not send the request again on a new connection (a second
// SMS, a second provision or acknowledgement). Each stage sends it once.
TEST_F(StageTest, RequestsThatMustNotBeRepeatedReachTheServiceOnce) {
    const struct {
        const char *path;
        // Pointer to the stage method; each row calls it on the same worker.
        void (mythread::*stage)();
    } rows[] = {
        {FakeKeyService::kProvisionPath, &mythread::getmad},
        {FakeKeyService::kSmsPath, &mythread::sendsms},
        {FakeKeyService::kAckPath, &mythread::urlack},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        // Cleared on each row so the count below belongs to this stage alone.
        service().clearRequests();
        service().setAnswers(row.path, {FakeAnswer::drop()});
        // A connection to the service kept from an earlier request.
        EXPECT_EQ(connection.SendSync("GET", QString::fromStdString(service().baseUrl() + "/earlier"), 5), "");
        ASSERT_FALSE(connection.lastSendFailed());
        (worker.*row.stage)();
        // The dropped request must not be sent again on a new connection, unlike a fragment
        // request.
        EXPECT_EQ(service().requestsTo(row.path).size(), 1u);
    }
}
