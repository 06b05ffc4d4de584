#include "Window1.h"

#include "SecretText.h"
#include "Settings.h"
#include "worker/WorkFolder.h"
#include "worker/WorkerResult.h"
#include "worker/mythread.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

namespace {

QString longTime(const QDateTime &now) {
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));  // no time-zone name in the small label
    return now.time().toString(format.trimmed());
}

bool drainsAfterStep(qint64 t) {
    switch (t) {
        case etapeIdle:
        case etapeSendSmsDone:
        case etapeGetSlicesRunning:
        case etapeGetSlicesDone:
        case etapeUrlAckRunning:
        case etapeUrlAckDone: return true;
        default: return false;
    }
}

}  // namespace

// One tick: at most one step of the installation, chosen by the worker's
// stage number. Never re-entered: the tick waits for the installation-code
// dialog and the questionnaire window in event loops of their own, which keep
// this timer going.
void Window1::Vie() {
    if (finvie) return;
    finvie = true;
    struct Leave {
        bool &flag;
        ~Leave() { flag = false; }
    } leave{finvie};

    mythread &worker = *fmythread;
    const QDateTime now = fnow();
    heure->setText(longTime(now));

    if (fetape == 1) vieStart();

    const qint64 t = worker.etape();
    // What the worker pushed during a stage is shown before the stage's result
    // is judged, so that an error shown now stays on the status line and above
    // the worker's own lines in the log.
    if (t == etapeSendSmsDone || t == etapeGetSlicesDone || t == etapeUrlAckDone) handlepushlog();

    switch (t) {
        case etapeGetServicesDone: vieGetServicesDone(); break;
        case etapeRequest: vieRequest(); break;
        case etapeGetMadDone: vieGetMadDone(); break;
        case etapeSmsChoice: vieSmsChoice(); break;
        case etapeSendSmsDone: vieSendSmsDone(); break;
        case etapeAskCode: vieAskCode(); break;
        case etapeGetSlicesDone: vieGetSlicesDone(); break;
        case etapeUrlAckDone: vieUrlAckDone(); break;
        case etapeWaitStart: vieWaitStart(now); break;
        case etapeWaitRetry: vieWaitRetry(now); break;
        default:
            // etapeIdle waits for OK; running and request values wait for the worker.
            break;
    }

    if (drainsAfterStep(worker.etape())) handlepushlog();

    compteur->setText(QString::number(worker.fcompteur.load(std::memory_order_acquire)));
}

// The first tick: the key folders and the private work folder are checked,
// then the service directory is asked for the servers.
void Window1::vieStart() {
    const bool keyFolders = checkfolders();
    const bool workFolder = !WorkFolder::ensure().isEmpty();
    if (keyFolders && workFolder) {
        fetape = 100;
        setstatus(QStringLiteral("Recherche des serveurs Zorvanel…"));
        fmythread->start();
        return;
    }
    AppendToLog(QString());
    if (!keyFolders)
        AppendToLog(
            QStringLiteral("Les dossiers nécessaires à l'installation des clefs ZORVANEL™ n'existent pas tous ou "
                           "n'autorisent pas l'ajout des Clefs. Utilisez l'installeur 'Corvane macOS et compagnon.pkg' "
                           "pour réinstaller les outils et créer les dossiers nécessaires au bon fonctionnement "
                           "d'ZORVANEL™."));
    if (!workFolder) AppendToLog(workFolderText());
    setstatus(QStringLiteral("Erreur initialisation !"));
    fetape = 0;
}

// Why no installation can start without the private work folder, where it
// should be and what to change.
QString Window1::workFolderText() {
    const WorkFolder::Place place = WorkFolder::place();
    const QString where = place.path.isEmpty() ? QStringLiteral("$HOME/.cache/keyfetch") : place.path;
    return QStringLiteral("Le dossier de travail privé ") + where +
           QStringLiteral(
               " ne peut pas être créé ou n'est pas réservé à votre compte : les clefs ne peuvent pas être "
               "téléchargées. Indiquez un dossier qui vous appartient dans la variable "
               "d'environnement ") +
           place.settings.join(QStringLiteral(" ou ")) + QStringLiteral(", puis relancez le programme.");
}

// The servers are known: the user may ask for the keys.
void Window1::vieGetServicesDone() {
    const QChar cr(13);
    setstatus(QString());
    AppendToLog(QString(cr) + cr +
                QStringLiteral("Renseignez les informations demandées et cliquez sur OK ou allez dans votre "
                               "espace personnel sur ") +
                Settings::webSiteHost() +
                QStringLiteral(" et cliquez sur le lien de téléchargement de vos clefs de chiffrement et "
                               "signature pour que les champs ci-dessus soient renseignés automatiquement...") +
                cr + cr);
    setstatus(QString());
    fmythread->setetape(etapeIdle);
    enabledisablerequest(true);
}

// OK was pressed: the media and the one-time code go to the provision request.
void Window1::vieRequest() {
    mythread &worker = *fmythread;
    enabledisablerequest(false);
    worker.fmediaid = mediaid->text();
    worker.fotp = SecretText::copyOf(otp->text());
    worker.setetape(etapeGetMad);
    AppendToLog(QStringLiteral("Demande de téléchargement pour le média : ") + worker.fmediaid);
    AppendToLog(QString());
    setstatus(QStringLiteral("Demande de Média en cours..."));
    worker.start();
}

// The provision answer: keys ready, keys to wait for, or the request refused.
void Window1::vieGetMadDone() {
    mythread &worker = *fmythread;
    // Keys not ready yet: a new provision request in a minute.
    const auto wait = [&](const QString &text) {
        AppendToLog(text);
        setstatus(text);
        worker.setetape(etapeWaitStart);
    };
    // The request ends here; the user may ask again.
    const auto refuse = [&](const QString &statusText, const QString &logText) {
        setstatus(statusText);
        AppendToLog(logText);
        worker.setetape(etapeIdle);
    };
    switch (worker.ferror) {
        case WorkerResult::provisionRegistered:
            wait(QStringLiteral("Nouvelle demande prise en compte, attente de mise à disposition des clefs..."));
            break;
        case WorkerResult::provisionPreparing: wait(QStringLiteral("Préparation des clefs sur le serveur...")); break;
        case WorkerResult::mediaNotFound:
            refuse(QString(), QStringLiteral("Média introuvable ! Vérifier votre demande..."));
            break;
        case WorkerResult::noProvisionRequest:
            refuse(QString(),
                   QStringLiteral("Aucune demande de mise à disopsition trouvée ! Vérifier votre demande..."));
            break;
        case WorkerResult::mediaDoesNotExist:
            refuse(QString(), QStringLiteral("Média inexistant ! Vérifier votre demande..."));
            break;
        case WorkerResult::downloadCodeInvalid:
            refuse(worker.ferrorhuman,
                   QStringLiteral("Code de téléchargement non valide, merci d'en générer un nouveau..."));
            break;
        case WorkerResult::ok: {
            const QString text =
                QStringLiteral("Clefs prêtes au téléchargement. Vérification du code d'installation...");
            setstatus(text);
            if (worker.fdebug.load()) AppendToLog(text);
            worker.setetape(etapeSmsChoice);
            break;
        }
        default: refuse(QString(), QStringLiteral("Erreur autre....")); break;
    }
}

// The SMS request: sent only when the user does not have the code yet.
void Window1::vieSmsChoice() {
    mythread &worker = *fmythread;
    if (checkdejacode->isChecked()) {
        worker.fsmssendvalue = 0;
    } else {
        worker.fsmssendvalue = 1;
        setstatus(QStringLiteral("Demande d'envoi d'un SMS avec le code d'installation..."));
        setstatus(QString());
    }
    worker.setetape(etapeSendSms);
    worker.start();
}

// The SMS request is over: its text is shown, the code is asked for next.
void Window1::vieSendSmsDone() {
    fmythread->setetape(etapeAskCode);
    handlepushlog();
}

// The installation code is asked for, and the download starts with it.
void Window1::vieAskCode() {
    mythread &worker = *fmythread;
    const auto cancel = [&] {
        worker.setetape(etapeIdle);
        setstatus(QString());
        AppendToLog(QStringLiteral("Annulation de la demande"));
    };
    if (worker.ferror != 0 && worker.ferror != -1) {
        handlepushlog();
        cancel();
        return;
    }
    codedinstallation->setText(QString());
    faskcode();
    if (codedinstallation->text().isEmpty()) {
        cancel();
        return;
    }
    // The worker becomes the code's only holder: the label's copy is wiped as
    // the code is taken.
    QString handed = codedinstallation->text();
    worker.finstallcode = SecretText::take(handed);
    codedinstallation->setText(QString());
    // The code itself is never written to the log.
    AppendToLog(QStringLiteral("Code d'installation reçu : "));
    worker.setetape(etapeGetSlices);
    worker.start();
}

// The keys are installed: the acknowledgement goes with the installed-key
// lists when the user allows it.
void Window1::vieGetSlicesDone() {
    mythread &worker = *fmythread;
    if (worker.ferror != WorkerResult::ok) {
        setstatus(worker.ferrorhuman);
        AppendToLog(worker.ferrorhuman);
        worker.setetape(etapeIdle);
        return;
    }
    setstatus(QStringLiteral("Envoi d'une confirmation de l'installation"));
    worker.flisteclefspresentesv1.clear();
    worker.flisteclefspresentesv2.clear();
    worker.flistecertspresents.clear();
    if (checkoksupport->isChecked()) {
        setstatus(QStringLiteral("Envoi de la liste des clefs installées au support technique."));
        worker.flisteclefspresentesv1 = getlisteclefspresentes(1) + QLatin1Char('|') + getlisteclefspresentes(-1);
        worker.flisteclefspresentesv2 = getlisteclefspresentes(2);
        worker.flistecertspresents = getlisteclefspresentes(3);
    }
    worker.setetape(etapeUrlAck);
    worker.start();
}

// The installation is over: the fields are emptied and the questionnaire shown.
void Window1::vieUrlAckDone() {
    setstatus(QString());
    AppendToLog(QString());
    AppendToLog(QStringLiteral("*** Installation terminée ***"));
    clearfields();
    enabledisablerequest(true);
    fopennavigator();
    fmythread->setetape(etapeIdle);
}

// Keys not ready: the wait for the next provision request starts.
void Window1::vieWaitStart(const QDateTime &now) {
    fdebutwait = now;
    fmythread->setetape(etapeWaitRetry);
}

// Keys not ready: a new provision request once a minute has passed.
void Window1::vieWaitRetry(const QDateTime &now) {
    if (fdebutwait.msecsTo(now) <= 60000) return;
    AppendToLog(
        QStringLiteral("Attente d'une minute supplémentaire avant retentative automatique "
                       "(plusieurs minutes peuvent être nécessaires)"));
    fmythread->setetape(etapeGetMad);
    fmythread->start();
}
