// The installation-code dialog against the short-code service, and the
// questionnaire window's address, closing rules and locked-down view.
#include "InstallTestSupport.h"
#include "ModalDriver.h"
#include "SecretText.h"
#include "ServiceKeys.h"
#include "URLConnection.h"
#include "Window1.h"
#include "Window2.h"
#include "getinstallationcode.h"
#include "mytimer.h"
#include "urltimer.h"
#include "worker/WorkFolder.h"
#include "worker/mythread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QVariant>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

using namespace installtest;

namespace {

// The dialog wipes its field's characters in place for every text that shares
// them: a field gets characters of its own, so that the test's tables stay.
QString ownCopy(const QString &text) { return QString(text.constData(), text.size()); }

class CodeDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        service().clearAnswers();
        service().clearRequests();
        worker.fmediaid = "0042";
    }
    URLConnection connection;
    mythread worker{connection};
    QLabel target;
    getinstallationcode dialog{worker, connection, target};
};

TEST_F(CodeDialogTest, OkFollowsTheCodeLength) {
    EXPECT_TRUE(dialog.PushButton1()->isEnabled());  // before any change
    const struct {
        int length;
        bool enabled;
    } rows[] = {{1, false}, {3, false}, {4, true}, {5, false}, {40, false}, {41, true}, {42, false}, {0, false}};
    for (const auto &row : rows) {
        dialog.codedinstallation()->setText(QString(row.length, QLatin1Char('A')));
        EXPECT_EQ(dialog.PushButton1()->isEnabled(), row.enabled) << row.length;
    }
    EXPECT_EQ(dialog.windowTitle(), "Code d'installation du média");
}

struct ExchangeRow {
    const char *name;
    QString typed;
    FakeAnswer answer;
    QString handedBack;  // empty: the dialog stays open
    QString status;
};

class CodeExchangeTest : public CodeDialogTest, public ::testing::WithParamInterface<ExchangeRow> {};

TEST_P(CodeExchangeTest, ExchangesTheCode) {
    const ExchangeRow &row = GetParam();
    service().setAnswers(FakeKeyService::kLongCodePath, {row.answer});
    dialog.codedinstallation()->setText(ownCopy(row.typed));
    dialog.PushButton1()->click();
    EXPECT_EQ(target.text(), row.handedBack);
    EXPECT_EQ(dialog.result() == QDialog::Accepted, !row.handedBack.isEmpty());
    EXPECT_EQ(dialog.status()->text(), row.status);
    EXPECT_EQ(dialog.status()->textFormat(), Qt::PlainText);
    const auto seen = service().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, FakeKeyService::kLongCodePath);
    EXPECT_EQ(seen[0].query, "mediaid=0042&shortCode=" + QUrl::toPercentEncoding(row.typed).toStdString());
}

const QString kFull = kCode;
const QString kOtherFull = kWrongCode;
const QString kSearching = "Recherche du code d'installation complet...";
const QString kNoService = "Pas de réponse du service !!!";
std::string answer(int code, const QString &text) {
    return "<errno>" + std::to_string(code) + "</errno><stringToDisplay>" + FakeKeyService::base64(text.toStdString()) +
           "</stringToDisplay>";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CodeExchangeTest,
    ::testing::Values(
        ExchangeRow{"ShortCodeExchanged", "AB12", FakeAnswer::text(answer(0, kFull)), kFull, kSearching},
        ExchangeRow{"ShortCodeWrongLength", "AB12", FakeAnswer::text(answer(0, "Code inconnu")), "", "Code inconnu"},
        ExchangeRow{"ShortCodeRefused", "AB12", FakeAnswer::text(answer(3, "Code expiré")), "", "Code expiré"},
        ExchangeRow{"ShortCodeMarkupShownAsText", "AB12", FakeAnswer::text(answer(3, "<b>Code</b> <img src=x>")), "",
                    "<b>Code</b> <img src=x>"},
        ExchangeRow{"ShortCodeNoAnswer", "AB12", FakeAnswer::drop(), "", kNoService},
        ExchangeRow{"ShortCodeNoText", "AB12", FakeAnswer::text("<errno>0</errno>"), "", kNoService},
        ExchangeRow{"EmptyField", "", FakeAnswer::text(answer(1, "Code vide")), "", "Code vide"},
        ExchangeRow{"FullCodeKeptWithoutAnswer", kFull, FakeAnswer::drop(), kFull, kNoService},
        ExchangeRow{"FullCodeKeptOnError", kFull, FakeAnswer::text(answer(2, "Erreur")), kFull, "Erreur"},
        ExchangeRow{"FullCodeReplaced", kFull, FakeAnswer::text(answer(0, kOtherFull)), kOtherFull, kSearching}),
    [](const auto &info) { return std::string(info.param.name); });

// The label gets a copy of its own; the field's characters are wiped when
// the dialog goes, and the label still hands the code over.
TEST(CodeDialog, FieldCopyIsWipedWhenTheDialogGoes) {
    service().clearAnswers();
    service().setAnswers(
        FakeKeyService::kLongCodePath,
        {FakeAnswer::text("<errno>0</errno><stringToDisplay>" + FakeKeyService::base64(kCode) + "</stringToDisplay>")});
    URLConnection connection;
    mythread worker{connection};
    QLabel target;
    auto dialog = std::make_unique<getinstallationcode>(worker, connection, target);
    dialog->codedinstallation()->setText("AB12");
    dialog->PushButton1()->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    const QString fieldCopy = dialog->codedinstallation()->text();
    ASSERT_EQ(fieldCopy, kCode);
    dialog.reset();
    EXPECT_EQ(fieldCopy, QString(41, QChar(0)));
    EXPECT_EQ(target.text(), kCode);
}

TEST_F(CodeDialogTest, CancelHandsNothingBack) {
    dialog.codedinstallation()->setText(ownCopy(kFull));
    dialog.PushButton2()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(target.text().isEmpty());
    EXPECT_TRUE(service().requests().empty());
}

// While the long-code answer is held, the program keeps serving its events:
// a timer ticks and a window repaints, and the answer is let go by one of
// those events. The longest pause between two ticks stays far below the
// request's time-out (30 s), where a dialog that blocked would end its wait.
TEST_F(CodeDialogTest, WindowsKeepServingEventsWhileTheAnswerIsHeld) {
    service().setAnswers(FakeKeyService::kLongCodePath, {FakeAnswer::text(answer(0, kFull), FakeAnswer::kHeld)});
    struct PaintCounter : QWidget {
        int paints = 0;
        void paintEvent(QPaintEvent *) override { ++paints; }
    } window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qttest::deadlineMs()));

    QElapsedTimer clock;
    qint64 lastTick = 0, longestGap = 0;
    int ticksWhileAsked = 0, paintsAtTheRequest = -1;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
        window.update();
        if (paintsAtTheRequest < 0) {
            if (!service().requests().empty()) paintsAtTheRequest = window.paints;
        } else if (++ticksWhileAsked >= 20 && window.paints > paintsAtTheRequest) {
            ticker.stop();
            service().release();
        }
    });
    clock.start();
    ticker.start(10);
    dialog.codedinstallation()->setText("AB12");
    dialog.PushButton1()->click();
    ticker.stop();

    EXPECT_GE(ticksWhileAsked, 20);
    EXPECT_GT(window.paints, paintsAtTheRequest) << "no repaint while the answer was held";
    EXPECT_LT(longestGap, testsupport::deadline(std::chrono::seconds(1)).count()) << "ms without an event served";
    // What the dialog does with the answer stays as it was.
    EXPECT_EQ(target.text(), kFull);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The main window at the code dialog, its worker as the SMS request leaves
// it, with one key to download once the code is known. The code dialog's
// request is held by the service; `whileAsked` runs (once) as soon as the
// service has it, and the dialog is then left to itself.
class CodeDialogInTheProgram : public ::testing::Test {
protected:
    void SetUp() override {
        FakeKeyService &svc = service();
        svc.clearAnswers();
        svc.clearRequests();
        ASSERT_FALSE(WorkFolder::ensure().isEmpty());
        const std::string files =
            ServiceKeys(cipherTool(), kCode).publish(svc, {{"K1", 2, "dupont.226", 0, std::string(700, 'k'), 512}});
        window = std::make_unique<Window1>();
        window->fmytimer->stop();
        // Here the end would end the test program.
        window->fquit = [] { ADD_FAILURE() << "the program quit"; };
        mythread &worker = *window->fmythread;
        worker.furl = {QString::fromStdString(svc.keysUrl())};
        worker.fumid = "UMID";
        worker.fmediaid = "42";
        worker.fotp = SecretText::copyOf(QStringLiteral("otp"));
        worker.fxmlslices = QString::fromStdString(ServiceKeys::provisionAnswer(files, 1));
    }

    // One tick at etapeAskCode, which opens the dialog; a code is typed and
    // OK pressed there.
    void askForTheCode(const std::function<void(getinstallationcode &)> &whileAsked) {
        window->fmythread->ferror = 0;
        window->fmythread->setetape(etapeAskCode);
        bool typed = false, acted = false;
        QTimer typist, actor;
        QObject::connect(&typist, &QTimer::timeout, [&] {
            getinstallationcode *dialog = shownCodeDialog();
            if (!dialog || typed) return;
            typed = true;
            dialog->codedinstallation()->setText("AB12");
            dialog->PushButton1()->click();
        });
        QObject::connect(&actor, &QTimer::timeout, [&] {
            getinstallationcode *dialog = shownCodeDialog();
            if (!whileAsked || !dialog || acted ||
                service().requestsTo(FakeKeyService::kLongCodePath).size() < asked + 1)
                return;
            acted = true;
            whileAsked(*dialog);
        });
        typist.start(10);
        actor.start(10);
        window->Vie();
        ++asked;
        EXPECT_TRUE(typed);
        EXPECT_EQ(acted, bool(whileAsked));
    }

    bool logHas(const QString &text) const { return window->logfield->toPlainText().contains(text); }

    Folders folders;
    std::unique_ptr<Window1> window;
    std::size_t asked = 0;
};

struct CancelWay {
    const char *name;
    std::function<void(getinstallationcode &)> press;
};

class CancelWhileAsked : public CodeDialogInTheProgram, public ::testing::WithParamInterface<CancelWay> {};

// Cancel, Escape or the close box while the answer is held: the request is
// cut (the service sees its client go), OK could not ask a second time, the
// request is cancelled as before and nothing is installed; then the program
// goes on and installs the keys with the next code.
TEST_P(CancelWhileAsked, CutsTheRequestAndTheProgramGoesOn) {
    FakeKeyService &svc = service();
    svc.setAnswers(FakeKeyService::kLongCodePath, {FakeAnswer::text(answer(0, kFull), FakeAnswer::kHeld)});
    QElapsedTimer sinceThePress;
    askForTheCode([&](getinstallationcode &dialog) {
        // Neither the disabled button nor the action itself asks again.
        EXPECT_FALSE(dialog.PushButton1()->isEnabled());
        dialog.PushButton1_Action();
        sinceThePress.start();
        GetParam().press(dialog);
    });
    // Long before the request's own time-out (30 s), which would also close it.
    ASSERT_TRUE(sinceThePress.isValid());
    EXPECT_LT(sinceThePress.elapsed(), 10000) << "the dialog waited for the request";
    EXPECT_EQ(svc.requestsTo(FakeKeyService::kLongCodePath).size(), 1u);
    EXPECT_TRUE(testsupport::waitUntil([&] { return svc.abandoned().size() == 1; })) << "the request was not cut";
    EXPECT_EQ(window->fmythread->etape(), etapeIdle);
    EXPECT_TRUE(logHas("Annulation de la demande"));
    EXPECT_TRUE(window->codedinstallation->text().isEmpty());
    EXPECT_EQ(shownCodeDialog(), nullptr);
    svc.release();
    EXPECT_TRUE(svc.requestsTo(FakeKeyService::kFragmentPath).empty());
    EXPECT_EQ(entriesOf(folders.v2()), QStringList());

    svc.setAnswers(FakeKeyService::kLongCodePath, {FakeAnswer::text(answer(0, kFull))});
    askForTheCode(nullptr);
    EXPECT_TRUE(logHas("Code d'installation reçu : "));
    window->fmythread->join();
    EXPECT_EQ(window->fmythread->etape(), etapeGetSlicesDone);
    EXPECT_EQ(entriesOf(folders.v2()), QStringList{"dupont.226"});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CancelWhileAsked,
    ::testing::Values(CancelWay{"CancelButton", [](getinstallationcode &d) { d.PushButton2()->click(); }},
                      CancelWay{"Escape",
                                [](getinstallationcode &d) {
                                    // In the dialog, where the user is: in the
                                    // main window, Escape quits.
                                    d.activateWindow();
                                    ASSERT_TRUE(qttest::waitFor([&d] { return QApplication::activeWindow() == &d; }));
                                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                                }},
                      CancelWay{"CloseBox", [](getinstallationcode &d) { d.close(); }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- questionnaire window

TEST(QuestionnaireWindow, AddressCarriesTimePlatformAndMediaId) {
    Window2 window;
    window.fnow = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
    window.fmediaid = 42;
    window.fpostinstallurl = "https://127.0.0.1:1/q?corvane=1";
    EXPECT_EQ(window.addressToLoad(),
              "https://127.0.0.1:1/q?corvane=1&timemachine=2026-03-04%2005:06:07&os=mac&mediaid=42");
    window.fpostinstallurl.clear();
    EXPECT_EQ(window.addressToLoad(), "&timemachine=2026-03-04%2005:06:07&os=mac&mediaid=42");
    EXPECT_EQ(window.windowTitle(), "Questionnaire");
    EXPECT_EQ(window.PushButton1()->text(), "Je ne veux pas répondre");
}

TEST(QuestionnaireWindow, ClosesOnTheTickAfterAPageWithoutTheKey) {
    Window2 window;
    window.show();
    window.furl = "loaded";  // no load in this test
    for (const QString url : {"https://h/q?corvane=1", "https://h/q?x=1&CORVANE=2", "https://h/q?CorVane=3"}) {
        window.HTMLViewer1_DocumentComplete(url);
        EXPECT_FALSE(window.fshouldclose) << url.toStdString();
    }
    window.vie();
    EXPECT_TRUE(window.isVisible());
    window.HTMLViewer1_DocumentComplete("https://h/merci");
    EXPECT_TRUE(window.fshouldclose);
    EXPECT_TRUE(window.isVisible());  // not in the event itself
    window.vie();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.furltimer->isActive());
}

TEST(QuestionnaireWindow, ButtonCloses) {
    Window2 window;
    window.show();
    window.PushButton1()->click();
    EXPECT_FALSE(window.isVisible());
}

// Counts the requests of the questionnaire's page and of a witness page (they
// go nowhere: blocked here). It outlives every page it serves.
class PollCounter : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo &info) override {
        const QString path = info.requestUrl().path();
        if (path == "/poll")
            ++polls;
        else if (path == "/witness")
            ++witnessPolls;
        else
            return;
        info.block(true);
    }
    std::atomic<int> polls{0}, witnessPolls{0};
};

QString poller(const char *path) {
    return QStringLiteral(
               "<script>let n = 0; setInterval(() => { fetch('https://127.0.0.1:9%1?n=' + (++n))"
               ".catch(() => {}); }, 50);</script>")
        .arg(QLatin1String(path));
}

// Whether the page's document has the keyboard focus, as its script sees it.
bool pageHasFocus(QWebEnginePage &page) {
    auto answer = std::make_shared<int>(-1);  // the answer may come after a give-up
    page.runJavaScript(QStringLiteral("document.hasFocus()"),
                       [answer](const QVariant &result) { *answer = result.toBool() ? 1 : 0; });
    return qttest::waitFor([answer] { return *answer >= 0; }) && *answer == 1;
}

TEST(QuestionnaireWindow, ClosingStopsThePage) {
    PollCounter counter;
    // Every way of closing: the button, the close box, the window's own tick,
    // Escape pressed in the page (taken by the window's own shortcut, so the
    // close comes while the page is busy with the key).
    const std::function<void(Window2 &)> closers[] = {
        [](Window2 &w) { w.PushButton1()->click(); },
        [](Window2 &w) {
            w.activateWindow();
            QWebEngineView *view = w.HTMLViewer1();
            ASSERT_NE(view, nullptr);
            view->setFocus();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w, qttest::deadlineMs()));
            // The key goes to the page once the page itself has the focus.
            ASSERT_TRUE(qttest::waitFor([view] {
                QWidget *focus = QApplication::focusWidget();
                return focus != nullptr && (focus == view || view->isAncestorOf(focus)) && pageHasFocus(*view->page());
            })) << "the page never got the keyboard focus";
            // One press closes the window: Escape is the window's own
            // shortcut, so the close does not wait for the page to hand the
            // key back (a busy engine may never do so).
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        },
        [](Window2 &w) { w.close(); },
        [](Window2 &w) {
            w.fshouldclose = true;
            w.vie();
        },
    };
    // A page without a view polls as well: a hidden page, whose timers the
    // engine paces as those of any hidden page. Its polls are this test's
    // clock: a closed window's page that still ran would poll meanwhile.
    QWebEngineProfile witnessProfile;
    QWebEnginePage witness(&witnessProfile);
    witness.setUrlRequestInterceptor(&counter);
    witness.setHtml(poller("/witness"), QUrl("https://witness.test/"));
    for (std::size_t closer = 0; closer < std::size(closers); ++closer) {
        SCOPED_TRACE("closer " + std::to_string(closer));
        const auto &closeIt = closers[closer];
        Window2 window;
        window.furl = "loaded";  // the window's own load is not used here
        // A page of the window's profile that takes inline content (the
        // window's own page loads https addresses only).
        QWebEngineView *view = window.HTMLViewer1();
        auto *page = new QWebEnginePage(view->page()->profile(), view);
        view->setPage(page);
        page->setUrlRequestInterceptor(&counter);
        bool loaded = false;
        QObject::connect(page, &QWebEnginePage::loadFinished, [&loaded](bool ok) { loaded = loaded || ok; });
        window.show();
        // A questionnaire page: with "corvane=" in its address, so that the
        // window's own tick leaves it open until the closer closes it.
        page->setHtml(poller("/poll"), QUrl("https://questionnaire.test/q?corvane=1"));
        ASSERT_TRUE(qttest::waitFor([&] { return loaded; })) << "the page never loaded";
        const int before = counter.polls;
        ASSERT_TRUE(qttest::waitFor([&] { return counter.polls > before; })) << "the page never polled";

        ASSERT_TRUE(window.isVisible()) << "the window closed before it was asked to";
        closeIt(window);
        ASSERT_TRUE(qttest::waitFor([&] { return !window.isVisible(); })) << "the window stayed open";
        EXPECT_FALSE(window.furltimer->isActive());
        // A poll the page sent before the close may still come in: the count
        // is taken once the witness has polled since.
        const int witnessAtClose = counter.witnessPolls;
        ASSERT_TRUE(qttest::waitFor([&] { return counter.witnessPolls > witnessAtClose; })) << "the witness stopped";
        const int atClose = counter.polls;
        const int witnessThen = counter.witnessPolls;
        ASSERT_TRUE(qttest::waitFor([&] { return counter.witnessPolls >= witnessThen + 3; })) << "the witness stopped";
        EXPECT_EQ(counter.polls, atClose) << "the closed window's page went on polling";
    }
}

TEST(QuestionnaireWindow, LoadsTheAddressOnceAndOnlyOverHttps) {
    Window2 window;
    window.fpostinstallurl = "http://127.0.0.1:1/q";
    window.vie();
    EXPECT_EQ(window.furl.left(20), "http://127.0.0.1:1/q");
    EXPECT_TRUE(window.HTMLViewer1()->url().isEmpty());  // never asked to load
    const QString first = window.furl;
    window.fpostinstallurl = "https://127.0.0.1:1/other";
    window.vie();
    EXPECT_EQ(window.furl, first);
}

}  // namespace
