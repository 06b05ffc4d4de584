/*
 * Builds the main window, places its controls on a fixed design grid, starts the worker and its
 * HTTP client, and gives the rest of the program the log, status and secret-wiping helpers. The
 * constructor sets the seams first, because Event_Open already logs through fnow, and then runs
 * Layout, CreateControls and Event_Open in that order. Each control is placed with a design
 * rectangle and anchors, and relayout recomputes every one of them from those values on each panel
 * resize. OK only moves the worker from idle to the request stage, and the one-second tick in Vie
 * carries the installation forward from there. Codes held by the one-time field, the hidden label
 * and the worker are wiped in place before they are let go, and also by the program's end.
 */
#include "Window1.h"

#include "App.h"
#include "ExtractXMLBlock.h"
#include "MachineIdentifier.h"
#include "MainMenuBar.h"
#include "ProgramEnd.h"
#include "SecretText.h"
#include "Settings.h"
#include "URLConnection.h"
#include "getinstallationcode.h"
#include "mytimer.h"
#include "worker/mythread.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>

namespace {

// The single window. The constructor sets it, instance() makes a window when it is null, and the
// destructor clears it only if it still points at the window being destroyed.
Window1 *theWindow = nullptr;

// The panel size the design rectangles were drawn for. relayout shifts or stretches each widget by
// the panel's difference from these values.
constexpr int designWidth = 1014;
constexpr int designHeight = 622;

// The Monospace style hint lets Qt pick another fixed-width font when "monaco" is not installed.
QFont monaco() {
    QFont font(QStringLiteral("monaco"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

QLabel *makeLabel(QWidget *parent, const QString &name, const QString &text) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // Texts may come from a server: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

}  // namespace

// The order matters here: fnow must exist before Event_Open calls AppendToLog, and URLConnection1
// must exist, inside CreateControls, before Event_Open hands it to the worker.
Window1::Window1(QWidget *parent) : QMainWindow(parent) {
    theWindow = this;
    fnow = [] { return QDateTime::currentDateTime(); };
    // Ends at once, whatever the worker is waiting for: the worker and a
    // cipher tool that runs are stopped first, so that nothing is asked for
    // and no key is written once the program has quit; no destructor runs,
    // so the codes are wiped by the end's step.
    fquit = [] { ProgramEnd::now(); };
    // Registered before any control exists, so wipeSecrets has to cope with a null worker or
    // label. The destructor pairs this with ProgramEnd::forget.
    ProgramEnd::atEnd(this, [this] { wipeSecrets(); });
    // The dialog writes into the hidden codedinstallation label. vieAskCode empties the label
    // before exec and treats it as cancelled when it is still empty afterwards.
    faskcode = [this] {
        getinstallationcode dlg(*fmythread, *URLConnection1, *codedinstallation, this);
        dlg.exec();
    };
    fopennavigator = [this] { opennavigator(); };

    Layout();
    CreateControls();
    Event_Open();
}

// The timer stops before the join, so no tick can call the worker's start while the worker is
// being joined.
Window1::~Window1() {
    ProgramEnd::forget(this);
    if (fmytimer) fmytimer->stop();
    if (fmythread) fmythread->join();
    if (theWindow == this) theWindow = nullptr;
}

Window1 *Window1::instance() {
    if (!theWindow) {
        auto *window = new Window1;
        // The window is not deleted on close. closeEvent ignores the close and quits instead.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
    }
    return theWindow;
}

void Window1::Layout() {
    fmenubar = new MainMenuBar(this);
    setMenuBar(fmenubar);
    // The menu's Quit takes the same path as the "Quitter" button.
    connect(fmenubar->itemNamed(QStringLiteral("FileQuit")), &QAction::triggered, this, &Window1::PushButton2_Action);

    setWindowTitle(QStringLiteral("Téléchargement des clefs ZORVANEL™"));
    fpanel = new QWidget(this);
    fpanel->setObjectName(QStringLiteral("Window1Panel"));
    fpanel->setMinimumSize(800, 400);
    fpanel->setMaximumSize(32000, 32000);
    setCentralWidget(fpanel);
    fpanel->installEventFilter(this);
    // The menu bar's height is added so that the central panel itself gets the full design size.
    // For example, a 24-pixel menu bar gives a window height of 646.
    resize(designWidth, designHeight + fmenubar->sizeHint().height());
}

// Applies the design geometry at once and records it, so that relayout can redo it from the
// original rectangle rather than from the current geometry.
void Window1::place(QWidget *widget, const QRect &design, int anchors) {
    widget->setGeometry(design);
    fplacements.push_back({widget, design, anchors});
}

// Worked example with the panel at 1214×722, so dx=200 and dy=100: OK {914,582} (Right|Bottom)
// moves to {1114,682}; the log (all four anchors) grows to 1192×410; Left|Top widgets stay put. At
// the 800×400 minimum size, dx=-214 and dy=-222, so the same rules move widgets left and up or
// shrink them.
void Window1::relayout() {
    const int dx = fpanel->width() - designWidth;
    const int dy = fpanel->height() - designHeight;
    for (const Placement &p : fplacements) {
        QRect r = p.design;
        if ((p.anchors & Left) && (p.anchors & Right))
            r.setWidth(r.width() + dx);
        else if (p.anchors & Right)
            r.moveLeft(r.left() + dx);
        if ((p.anchors & Top) && (p.anchors & Bottom))
            r.setHeight(r.height() + dy);
        else if (p.anchors & Bottom)
            r.moveTop(r.top() + dy);
        p.widget->setGeometry(r);
    }
}

bool Window1::eventFilter(QObject *watched, QEvent *event) {
    // The filter only reacts to the resize. It passes the event on to the base class, so the panel
    // still handles it.
    if (watched == fpanel && event->type() == QEvent::Resize) relayout();
    return QMainWindow::eventFilter(watched, event);
}

// The controls are made in their design order (which is also the order of
// the panel's children), one area of the window after the other.
void Window1::CreateControls() {
    // Read once and shared by the media-id tooltip and the introduction text.
    const QString site = Settings::webSiteHost();
    createMediaIdField(site);
    createStatusLine();
    createButtons();
    createLogField();
    createInfoLabels();
    // Created between the builders and before Event_Open, which builds the worker on it.
    URLConnection1 = std::make_unique<URLConnection>();
    createLogHeader();
    createIntroduction(site);
    createOtpField();
    createInstallOptions();
    createClockCaption();
    createKeyboardNavigation();
}

void Window1::createMediaIdField(const QString &site) {
    Label1 = makeLabel(fpanel, QStringLiteral("Label1"), QStringLiteral("Média ID : "));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(Label1, {20, 99, 86, 20}, Left | Top);

    mediaid = new QLineEdit(fpanel);
    mediaid->setObjectName(QStringLiteral("mediaid"));
    mediaid->setToolTip(QStringLiteral("Indiquez le numéro de Média virtuel à télécharger (automatiquement "
                                       "renseigné si vous cliquez sur le lien de téléchargement dans votre "
                                       "espace personne sur ") +
                        site + QStringLiteral(")"));
    place(mediaid, {118, 98, 76, 25}, Left | Top);
    connect(mediaid, &QLineEdit::textChanged, this, &Window1::mediaid_TextChange);
}

void Window1::createStatusLine() {
    status = makeLabel(fpanel, QStringLiteral("status"), QString());
    QPalette palette = status->palette();
    // The status line is shown in red.
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    status->setPalette(palette);
    place(status, {20, 227, 734, 20}, Left | Top);
}

void Window1::createButtons() {
    PushButtonok = new QPushButton(QStringLiteral("OK"), fpanel);
    PushButtonok->setObjectName(QStringLiteral("PushButtonok"));
    PushButtonok->setDefault(true);
    place(PushButtonok, {914, 582, 80, 20}, Right | Bottom);
    connect(PushButtonok, &QPushButton::clicked, this, &Window1::PushButtonok_Action);

    PushButton2 = new QPushButton(QStringLiteral("Quitter"), fpanel);
    PushButton2->setObjectName(QStringLiteral("PushButton2"));
    // Not auto-default, so a focused "Quitter" does not take over Return from OK.
    PushButton2->setAutoDefault(false);
    place(PushButton2, {822, 582, 80, 20}, Right | Bottom);
    connect(PushButton2, &QPushButton::clicked, this, &Window1::PushButton2_Action);
}

void Window1::createLogField() {
    logfield = new QPlainTextEdit(fpanel);
    logfield->setObjectName(QStringLiteral("logfield"));
    logfield->setReadOnly(true);
    // Lines are only ever inserted, so undo history would just keep growing.
    logfield->setUndoRedoEnabled(false);
    logfield->setFont(monaco());
    logfield->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logfield->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logfield->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    logfield->setTabChangesFocus(true);
    // The log has all four anchors, so it takes every pixel the window gains or loses.
    place(logfield, {10, 259, 992, 310}, Left | Top | Right | Bottom);
}

// The labels the program fills in: the time of the tick, the version and the
// hidden request counter.
void Window1::createInfoLabels() {
    heure = makeLabel(fpanel, QStringLiteral("heure"), QString());
    heure->setFont(monaco());
    heure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(heure, {68, 206, 86, 17}, Left | Top);

    versioninfos = makeLabel(fpanel, QStringLiteral("versioninfos"), QString());
    {
        QFont font = versioninfos->font();
        font.setPointSize(9);
        versioninfos->setFont(font);
        QPalette palette = versioninfos->palette();
        palette.setColor(QPalette::WindowText, QColor(50, 50, 50));
        versioninfos->setPalette(palette);
    }
    place(versioninfos, {20, 593, 308, 20}, Left | Bottom);

    compteur = makeLabel(fpanel, QStringLiteral("compteur"), QString());
    // Hidden. Each tick writes the worker's counter into it.
    compteur->setVisible(false);
    // Top|Right: the label follows the right edge, and its width never changes.
    place(compteur, {869, 112, 133, 20}, Top | Right);
}

// The heading above the log and the switch of its detailed lines.
void Window1::createLogHeader() {
    status1 = makeLabel(fpanel, QStringLiteral("status1"), QStringLiteral("Résumé des opérations :"));
    QFont font = status1->font();
    font.setBold(true);
    status1->setFont(font);
    place(status1, {20, 181, 174, 20}, Left | Top);

    checkfdebug = new QCheckBox(QStringLiteral("Informations détaillées"), fpanel);
    checkfdebug->setObjectName(QStringLiteral("checkfdebug"));
    place(checkfdebug, {10, 571, 201, 20}, Left | Bottom);
    connect(checkfdebug, &QCheckBox::clicked, this, &Window1::checkfdebug_Action);
}

void Window1::createIntroduction(const QString &site) {
    // The text's carriage returns are line breaks; a label here breaks lines
    // only at line feeds.
    const QChar cr(13);
    Label6 = makeLabel(
        fpanel, QStringLiteral("Label6"),
        QString(QStringLiteral("Cet utilitaire vous permet de télécharger vos clefs personnelles ZORVANEL™. ") + cr +
                cr + QStringLiteral("Dans votre espace personnel sur le site ") + site +
                QStringLiteral(", vous trouverez un lien vous permettant de pré-renseigner les "
                               "champs ci-dessous.") +
                cr)
            .replace(cr, QLatin1Char('\n')));
    QFont font = Label6->font();
    font.setBold(true);
    Label6->setFont(font);
    Label6->setWordWrap(true);
    Label6->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(Label6, {20, 7, 580, 79}, Left | Top);
}

void Window1::createOtpField() {
    otp = new QLineEdit(fpanel);
    otp->setObjectName(QStringLiteral("otp"));
    otp->setToolTip(QStringLiteral("un OTP (one time password, est un mot de passe à usage unique)"));
    place(otp, {303, 98, 534, 22}, Left | Top);
    connect(otp, &QLineEdit::textChanged, this, &Window1::otp_TextChange);

    Labelotp = makeLabel(fpanel, QStringLiteral("Labelotp"), QStringLiteral("OTP"));
    Labelotp->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Labelotp->setToolTip(
        QStringLiteral("c'est un mot de passe à usage unique renseigné par les pages "
                       "personnelles lors de la demande de téléchargement d'un média"));
    place(Labelotp, {206, 99, 86, 20}, Left | Top);
}

// The choice of an installation code already received (held in the hidden
// label) and the sending of the installed key list to the support.
void Window1::createInstallOptions() {
    checkdejacode = new QCheckBox(QStringLiteral("J'ai déjà reçu mon code d'installation par SMS (ou courrier, "
                                                 "email...), (Il ne s'agit pas du mot de passe)."),
                                  fpanel);
    checkdejacode->setObjectName(QStringLiteral("checkdejacode"));
    place(checkdejacode, {42, 131, 664, 20}, Left | Top);
    connect(checkdejacode, &QCheckBox::clicked, this, &Window1::checkdejacode_Action);

    // Holds the installation code that the code dialog hands back. It is never shown, and
    // vieAskCode takes the code from it and empties it.
    codedinstallation = makeLabel(fpanel, QStringLiteral("codedinstallation"), QStringLiteral("Untitled"));
    codedinstallation->setVisible(false);
    codedinstallation->setEnabled(false);
    place(codedinstallation, {948, 188, 66, 25}, Top | Right);

    checkoksupport =
        new QCheckBox(QStringLiteral("Envoyer au support technique la liste des clefs installées"), fpanel);
    checkoksupport->setObjectName(QStringLiteral("checkoksupport"));
    checkoksupport->setChecked(true);
    checkoksupport->setToolTip(QStringLiteral(
        "En fin d'installation, la liste des clefs présentes (le nom des fichiers) sera envoyé au support "
        "technique et lié à votre dossier pour faciliter le support technique éventuel."));
    place(checkoksupport, {42, 156, 664, 20}, Left | Top);
    connect(checkoksupport, &QCheckBox::clicked, this, &Window1::checkoksupport_Action);
}

void Window1::createClockCaption() {
    Label7 = makeLabel(fpanel, QStringLiteral("Label7"), QStringLiteral("Heure :"));
    Label7->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(Label7, {20, 203, 44, 20}, Left | Top);
}

void Window1::createKeyboardNavigation() {
    // Keyboard focus order of the controls that take the focus.
    const QList<QWidget *> focusOrder{mediaid,      logfield, checkfdebug,   PushButton2,
                                      PushButtonok, otp,      checkdejacode, checkoksupport};
    // Links each widget to the next in the list, so the 8 widgets take 7 setTabOrder calls.
    for (qsizetype i = 1; i < focusOrder.size(); ++i) setTabOrder(focusOrder[i - 1], focusOrder[i]);

    // Return presses OK (only while it is enabled), Escape presses "Quitter".
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Return and Enter do nothing until both fields are filled and requests are allowed.
            if (PushButtonok->isEnabled()) PushButtonok->click();
        });
    }
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, PushButton2, &QPushButton::click);
}

void Window1::Event_Open() {
    // The machine identifier is read once here and copied into the worker after the worker is
    // built.
    fumid = MachineIdentifier::read();
    fhtmlwindow = nullptr;
    fmytimer = new mytimer(this);
    versioninfos->setText(App::longVersion());
    // Stage 1 makes the first tick run vieStart, which checks the folders and starts the worker.
    fetape = 1;
    // The worker keeps using URLConnection1. The header declares the client before the worker, so
    // the worker is destroyed first.
    fmythread = std::make_unique<mythread>(*URLConnection1);
    fmythread->initcreate();
    // Clears fcanenable as well, so typing in the fields cannot enable OK before
    // vieGetServicesDone allows requests.
    enabledisablerequest(false);
    fmythread->fumid = fumid;
    AppendToLog(QStringLiteral("Initialisation....    Version : ") + App::shortVersion());
    checkoksupport->setChecked(true);
}

void Window1::closeEvent(QCloseEvent *event) {
    // The close box quits like "Quitter".
    event->ignore();
    fquit();
}

// Menu items.
QMenu *Window1::EditMenu() const { return fmenubar->menuNamed(QStringLiteral("EditMenu")); }
QAction *Window1::EditSelectAll() const { return fmenubar->itemNamed(QStringLiteral("EditSelectAll")); }
QAction *Window1::EditSeparator2() const { return fmenubar->itemNamed(QStringLiteral("EditSeparator2")); }
QAction *Window1::EditClear() const { return fmenubar->itemNamed(QStringLiteral("EditClear")); }
QAction *Window1::EditPaste() const { return fmenubar->itemNamed(QStringLiteral("EditPaste")); }
QAction *Window1::EditCopy() const { return fmenubar->itemNamed(QStringLiteral("EditCopy")); }
QAction *Window1::EditCut() const { return fmenubar->itemNamed(QStringLiteral("EditCut")); }
QAction *Window1::EditSeparator1() const { return fmenubar->itemNamed(QStringLiteral("EditSeparator1")); }
QAction *Window1::EditUndo() const { return fmenubar->itemNamed(QStringLiteral("EditUndo")); }
QMenu *Window1::FileMenu() const { return fmenubar->menuNamed(QStringLiteral("FileMenu")); }
QAction *Window1::FileQuit() const { return fmenubar->itemNamed(QStringLiteral("FileQuit")); }

// Handlers.
void Window1::mediaid_TextChange() { enabledisable(); }

void Window1::otp_TextChange() { enabledisable(); }

void Window1::PushButtonok_Action() {
    // At etapeIdle no run is under way, so this write cannot meet a worker one.
    if (fmythread->etape() == etapeIdle) fmythread->setetape(etapeRequest);
}

void Window1::PushButton2_Action() { fquit(); }

// An atomic store, because the worker thread reads this flag while it runs. vieGetMadDone reads it
// too.
void Window1::checkfdebug_Action() { fmythread->fdebug.store(checkfdebug->isChecked()); }

bool Window1::ExtractXMLBlock(const QString &text, const QString &tag, qint64 n, QString &value) {
    return ::ExtractXMLBlock(text, tag, n, value);
}

// Log and status.
void Window1::setstatus(const QString &text) {
    status->setText(text);
    // Paints at once instead of waiting for the event loop, so the text appears even when a long
    // step follows on this thread.
    status->repaint();
}

void Window1::AppendToLog(const QString &text) {
    // Each entry gets its own timestamp and a trailing line feed, so multi-line text from the
    // worker is stamped only on its first line.
    const QString entry =
        fnow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + text + QLatin1Char('\n');
    QTextCursor cursor(logfield->document());
    // Inserted at the start, so the log reads newest first.
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(entry);
    logfield->viewport()->update();
}

void Window1::enabledisablerequest(bool enabled) {
    PushButtonok->setEnabled(enabled);
    mediaid->setEnabled(enabled);
    otp->setEnabled(enabled);
    // When requests are re-enabled, OK is re-judged at once. For example, with the one-time field
    // empty, OK is set enabled and then immediately disabled again.
    fcanenable = enabled;
    enabledisable();
}

void Window1::enabledisable() {
    // While requests are disabled, edits to the fields leave OK as it is.
    if (!fcanenable) return;
    // OK needs both a media id and a one-time code. Their content is not checked here.
    PushButtonok->setEnabled(!mediaid->text().isEmpty() && !otp->text().isEmpty());
}

void Window1::clearfields() {
    // The one-time code's field: its own text is wiped in place before the
    // field lets it go (the worker keeps a copy of its own). The media id is
    // still the worker's, for the questionnaire.
    mediaid->setText(QString());
    QString held = otp->text();
    SecretText::wipeEverywhere(held);
    // The copy the field shows (its display text) is one of its own.
    QString shown = otp->displayText();
    SecretText::wipeEverywhere(shown);
    otp->setText(QString());
}

void Window1::wipeSecrets() {
    // Either pointer may be null when the end comes during construction, since the end's step is
    // registered first.
    if (fmythread) fmythread->wipeSecrets();
    if (codedinstallation) {
        QString held = codedinstallation->text();
        SecretText::wipeEverywhere(held);
        codedinstallation->setText(QString());
    }
}

void Window1::handlepushlog() {
    // The worker's mailbox readers take each guard on its own, one after the
    // other, never both at once.
    const QString log = fmythread->takelog();
    // An empty take adds nothing, so no bare timestamp line appears in the log.
    if (!log.isEmpty()) AppendToLog(log);
    const QString text = fmythread->takestatus();
    if (!text.isEmpty()) setstatus(text);
}
