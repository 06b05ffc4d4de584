#include "Window2.h"

#include "MainMenuBar.h"
#include "urltimer.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QShortcut>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

bool isHttps(const QUrl &url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

// A page that goes to https addresses only and opens no other window.
class QuestionnairePage : public QWebEnginePage {
public:
    QuestionnairePage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
                [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override { return isHttps(url); }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
};

}  // namespace

Window2::Window2(QWidget *parent) : QDialog(parent) {
    fnow = [] { return QDateTime::currentDateTime(); };
    Layout();
    CreateControls();
    Event_Open();
}

Window2::~Window2() {
    // The page goes before its profile.
    delete fHTMLViewer1;
    fHTMLViewer1 = nullptr;
    delete fclosedview;
}

void Window2::Layout() {
    setWindowTitle(QStringLiteral("Questionnaire"));
    resize(1024, 806);
    setMinimumSize(800, 200);
    setMaximumSize(32000, 32000);
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
}

void Window2::CreateControls() {
    // No storage name: an off-the-record profile, nothing kept on disk.
    fprofile = new QWebEngineProfile(this);
    fprofile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    fprofile->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    fprofile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    fprofile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    fprofile->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    fprofile->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    connect(fprofile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });

    fHTMLViewer1 = new QWebEngineView(this);
    fHTMLViewer1->setObjectName(QStringLiteral("HTMLViewer1"));
    fHTMLViewer1->setPage(new QuestionnairePage(fprofile, fHTMLViewer1));
    connect(fHTMLViewer1, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok) HTMLViewer1_DocumentComplete(fHTMLViewer1->url().toString());
    });

    fLabel1 = new QLabel(
        QStringLiteral("Merci de répondre à quelques questions pour nous aider à améliorer nos outils :"), this);
    fLabel1->setObjectName(QStringLiteral("Label1"));

    fPushButton1 = new QPushButton(QStringLiteral("Je ne veux pas répondre"), this);
    fPushButton1->setObjectName(QStringLiteral("PushButton1"));
    fPushButton1->setAutoDefault(false);
    fPushButton1->setDefault(false);
    connect(fPushButton1, &QPushButton::clicked, this, [this] { PushButton1_Action(); });
    // Escape closes the dialog as well (QDialog's reject), wherever the focus
    // is: in the page too, which otherwise would have to hand the key back,
    // and a busy engine may never do so.
    auto *cancel = new QShortcut(QKeySequence::Cancel, this);
    connect(cancel, &QShortcut::activated, this, &QDialog::reject);

    // Ctrl+Q quits from here as from the main window.
    addAction(MainMenuBar::quitAction());

    setTabOrder(fHTMLViewer1, fPushButton1);
    placeControls();
}

void Window2::placeControls() {
    const int w = width(), h = height();
    if (fHTMLViewer1) fHTMLViewer1->setGeometry(20, 36, w - 40, h - 79);
    fLabel1->setGeometry(20, 4, w - 40, 20);
    fPushButton1->setGeometry(w - 215, h - 31, 195, 20);
}

void Window2::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    placeControls();
}

void Window2::Event_Open() {
    fshouldclose = false;
    furl.clear();
    fpostinstallurl.clear();
    furltimer = new urltimer(this);
    furltimer->setSingleShot(false);
    furltimer->start(1000);
}

QString Window2::addressToLoad() const {
    QString stamp = fnow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    stamp.replace(QLatin1Char(' '), QStringLiteral("%20"));
    return fpostinstallurl + QStringLiteral("&timemachine=") + stamp + QStringLiteral("&os=mac&mediaid=") +
           QString::number(fmediaid);
}

void Window2::vie() {
    if (furl.isEmpty()) {
        furl = addressToLoad();
        // Only a secure page is ever loaded; anything else leaves the view empty.
        const QUrl url(furl, QUrl::StrictMode);
        if (url.isValid() && isHttps(url) && fHTMLViewer1) fHTMLViewer1->load(url);
    }
    if (fshouldclose) {
        furltimer->stop();
        close();
    }
}

void Window2::HTMLViewer1_DocumentComplete(const QString &url) {
    if (!url.contains(QLatin1String("corvane="), Qt::CaseInsensitive)) fshouldclose = true;
}

void Window2::PushButton1_Action() { close(); }

void Window2::done(int result) {
    stopPage();
    QDialog::done(result);
}

void Window2::closeEvent(QCloseEvent *event) {
    QDialog::closeEvent(event);
    if (event->isAccepted()) stopPage();
}

// A closed window's page has nothing left to do: no script of it may go on
// running behind the hidden window. The view (and its page) is deleted as
// soon as control is back in the event loop: the close may come from inside
// one of the view's own events (Escape in the page).
void Window2::stopPage() {
    if (furltimer) furltimer->stop();
    if (!fHTMLViewer1) return;
    disconnect(fHTMLViewer1, nullptr, this, nullptr);
    fHTMLViewer1->hide();
    fclosedview = fHTMLViewer1;
    fHTMLViewer1 = nullptr;
    fclosedview->deleteLater();
}
