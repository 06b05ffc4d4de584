/*
 * The installation-code dialog: the user types a short or full code, OK asks the short-code
 * service for the full code, and a 41-character code ends up in the main window's label. OK builds
 * a GET request from the worker's media id and the typed text and waits on the connection while
 * events keep being served; reject cuts that wait through the Cut held in fasking. Copies of the
 * code and of the service's answer are wiped once used. exec runs its own event loop rather than a
 * modal one, so other windows keep their input.
 */
#include "getinstallationcode.h"

#include "AnswerValues.h"
#include "ExtractXMLBlock.h"
#include "MainMenuBar.h"
#include "SecretText.h"
#include "Settings.h"
#include "URLConnection.h"
#include "worker/mythread.h"

#include <QEventLoop>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
// The code the user receives has 4 characters and the full one 41; OK is enabled only for these
// two lengths, so a 5-character entry leaves it disabled.
constexpr int shortCodeLength = 4;
constexpr int fullCodeLength = 41;
}  // namespace

getinstallationcode::getinstallationcode(mythread &worker, URLConnection &connection, QLabel &target, QWidget *parent)
    : QDialog(parent), fworker(worker), fconnection(connection), ftarget(target) {
    Layout();
    CreateControls();
}

getinstallationcode::~getinstallationcode() {
    // The field held the code: its characters are wiped, not only dropped.
    QString held = fcodedinstallation->text();
    SecretText::wipeEverywhere(held);
    fcodedinstallation->clear();
}

void getinstallationcode::Layout() {
    setWindowTitle(QStringLiteral("Code d'installation du média"));
    setFixedSize(600, 178);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

void getinstallationcode::CreateControls() {
    fLabel2 = new QLabel(QStringLiteral("Code d'installation :"), this);
    fLabel2->setObjectName(QStringLiteral("Label2"));
    fLabel2->setGeometry(0, 73, 138, 20);
    fLabel2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    fcodedinstallation = new QLineEdit(this);
    fcodedinstallation->setObjectName(QStringLiteral("codedinstallation"));
    fcodedinstallation->setGeometry(150, 72, 367, 25);
    connect(fcodedinstallation, &QLineEdit::textChanged, this, [this] { codedinstallation_TextChange(); });

    fLabel3 = new QLabel(QStringLiteral("Saissez ici le code d'installation en 4 chiffres/lettres reçu par SMS "
                                        "(ou courrier papier, email…) puis cliquez sur OK"),
                         this);
    fLabel3->setObjectName(QStringLiteral("Label3"));
    fLabel3->setGeometry(20, 20, 560, 41);
    fLabel3->setWordWrap(true);
    QFont bold = fLabel3->font();
    bold.setBold(true);
    fLabel3->setFont(bold);

    fPushButton1 = new QPushButton(QStringLiteral("OK"), this);
    fPushButton1->setObjectName(QStringLiteral("PushButton1"));
    fPushButton1->setGeometry(500, 138, 80, 20);
    fPushButton1->setDefault(true);
    fPushButton1->setAutoDefault(true);
    connect(fPushButton1, &QPushButton::clicked, this, [this] { PushButton1_Action(); });

    // Cancel: also the Escape key and the close button (QDialog's reject).
    fPushButton2 = new QPushButton(QStringLiteral("Cancel"), this);
    fPushButton2->setObjectName(QStringLiteral("PushButton2"));
    fPushButton2->setGeometry(408, 138, 80, 20);
    fPushButton2->setAutoDefault(false);
    connect(fPushButton2, &QPushButton::clicked, this, [this] { PushButton2_Action(); });

    fstatus = new QLabel(this);
    fstatus->setObjectName(QStringLiteral("status"));
    // The service's texts are shown as they are, never read as markup.
    fstatus->setTextFormat(Qt::PlainText);
    fstatus->setGeometry(20, 105, 580, 20);

    // Ctrl+Q quits from here as from the main window.
    addAction(MainMenuBar::quitAction());

    setTabOrder(fcodedinstallation, fPushButton1);
    setTabOrder(fPushButton1, fPushButton2);
    fcodedinstallation->setFocus();
}

void getinstallationcode::codedinstallation_TextChange() { enabledisable(); }

void getinstallationcode::enabledisable() {
    const qsizetype length = fcodedinstallation->text().size();
    // fasking is non-null only while a request waits, so OK stays disabled then whatever the
    // length.
    fPushButton1->setEnabled(!fasking && (length == shortCodeLength || length == fullCodeLength));
}

// show() is not modal: the local loop ends on finished, which accept and reject both emit, and
// result() is read after that.
int getinstallationcode::exec() {
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec();
    return result();
}

void getinstallationcode::reject() {
    // Cutting first lets SendServingEvents return inside PushButton1_Action, which then sees the
    // cut and hands nothing back.
    if (fasking) fasking->now();
    QDialog::reject();
}

void getinstallationcode::setstatus(const QString &text) {
    fstatus->setText(text);
    // repaint paints the status at once, before the request starts waiting.
    fstatus->repaint();
}

void getinstallationcode::PushButton1_Action() {
    // One request at a time (the button is disabled while one waits).
    if (fasking) return;
    setstatus(QStringLiteral("Recherche du code d'installation complet..."));
    const QString url = URLConnection::withQuery(
        QStringLiteral("https://") + Settings::shortCodeHost() + QStringLiteral("/getLongCode.php"),
        {{QStringLiteral("mediaid"), fworker.fmediaid}, {QStringLiteral("shortCode"), fcodedinstallation->text()}});
    // While it waits, the code sent stays in the field and OK is disabled.
    URLConnection::Cut cut;
    fasking = &cut;
    // The button state is saved so that the wait does not change it once the request is over.
    const bool okEnabled = fPushButton1->isEnabled();
    fPushButton1->setEnabled(false);
    fcodedinstallation->setReadOnly(true);
    QByteArray bytes;
    // Up to 30 (the value passed) for the wait; events, including Cancel, are served meanwhile.
    fconnection.SendServingEvents(QStringLiteral("GET"), url, 30, bytes, cut);
    fasking = nullptr;
    fcodedinstallation->setReadOnly(false);
    fPushButton1->setEnabled(okEnabled);
    QString answer = QString::fromUtf8(bytes);
    SecretText::wipeEverywhere(bytes);
    if (cut.done()) {
        // Cancelled: the dialog has closed, nothing is handed back.
        SecretText::wipeEverywhere(answer);
        return;
    }

    QString code;
    // The code is taken only when errno is 0 and the decoded text has exactly 41 characters; errno
    // 0 with a 10-character text, or any other errno, shows the decoded text as status and keeps
    // the dialog open.
    if (ExtractXMLBlock(answer, QStringLiteral("errno"), 1, code)) {
        const qint64 result = answerNumber(code);
        QString display;
        if (ExtractXMLBlock(answer, QStringLiteral("stringToDisplay"), 1, display)) {
            // decodeBase64Text, with every intermediate copy of the code wiped.
            QByteArray encoded = display.toLatin1();
            QByteArray decoded = QByteArray::fromBase64(encoded);
            const QString text = QString::fromUtf8(decoded);
            SecretText::wipeEverywhere(encoded);
            SecretText::wipeEverywhere(decoded);
            SecretText::wipeEverywhere(display);
            if (text.size() == fullCodeLength && result == 0) {
                fcodedinstallation->setText(text);
                fcodedinstallation->repaint();
            } else {
                setstatus(text);
            }
        } else {
            setstatus(QStringLiteral("Pas de réponse du service !!!"));
        }
    } else {
        setstatus(QStringLiteral("Pas de réponse du service !!!"));
    }
    // The answer carried the code (Base64).
    SecretText::wipeEverywhere(answer);

    // Checked on the field, not on the answer: a full code typed by the user is handed back even
    // when the service gave an error.
    const QString field = fcodedinstallation->text();
    if (field.size() == fullCodeLength) {
        // A copy of its own: the field's characters are wiped when the dialog
        // goes, the label's when the main window takes the code.
        ftarget.setText(QString(field.constData(), field.size()));
        accept();
    }
}

// Cancel goes through reject, so a waiting request is cut the same way as with Escape or the close
// box.
void getinstallationcode::PushButton2_Action() { reject(); }
