#include "Window1.h"

#include "SecretText.h"
#include "Settings.h"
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
    case etapeUrlAckDone:
        return true;
    default:
        return false;
    }
}

}  // namespace

// One tick: at most one step of the installation, chosen by the worker's
// stage number. Never re-entered: the installation-code dialog and the
// questionnaire window are modal, and their event loops keep this timer going.
void Window1::Vie() {
    if (finvie)
        return;
    finvie = true;
    struct Leave {
        bool &flag;
        ~Leave() { flag = false; }
    } leave{finvie};

    mythread &worker = *fmythread;
    const QDateTime now = fnow();
    heure->setText(longTime(now));

    if (fetape == 1) {
        if (checkfolders()) {
            fetape = 100;
            setstatus(QStringLiteral("Recherche des serveurs Zorvanel…"));
            worker.start();
        } else {
            AppendToLog(QString());
            AppendToLog(QStringLiteral(
                "Les dossiers nécessaires à l'installation des clefs ZORVANEL™ n'existent pas tous ou "
                "n'autorisent pas l'ajout des Clefs. Utilisez l'installeur 'Corvane macOS et compagnon.pkg' "
                "pour réinstaller les outils et créer les dossiers nécessaires au bon fonctionnement "
                "d'ZORVANEL™."));
            setstatus(QStringLiteral("Erreur initialisation !"));
            fetape = 0;
        }
    }

    const qint64 t = worker.etape();
    // What the worker pushed during a stage is shown before the stage's result
    // is judged, so that an error shown now stays on the status line and above
    // the worker's own lines in the log.
    if (t == etapeSendSmsDone || t == etapeGetSlicesDone || t == etapeUrlAckDone)
        handlepushlog();

    switch (t) {
    case etapeGetServicesDone: {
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
        worker.setetape(etapeIdle);
        enabledisablerequest(true);
        break;
    }
    case etapeRequest:
        enabledisablerequest(false);
        worker.fmediaid = mediaid->text();
        worker.fotp = SecretText::copyOf(otp->text());
        worker.setetape(etapeGetMad);
        AppendToLog(QStringLiteral("Demande de téléchargement pour le média : ") + worker.fmediaid);
        AppendToLog(QString());
        setstatus(QStringLiteral("Demande de Média en cours..."));
        worker.start();
        break;
    case etapeGetMadDone:
        switch (worker.ferror) {
        case 10: {
            const QString text = QStringLiteral(
                "Nouvelle demande prise en compte, attente de mise à disposition des clefs...");
            AppendToLog(text);
            setstatus(text);
            worker.setetape(etapeWaitStart);
            break;
        }
        case 3: {
            const QString text = QStringLiteral("Préparation des clefs sur le serveur...");
            AppendToLog(text);
            setstatus(text);
            worker.setetape(etapeWaitStart);
            break;
        }
        case -4:
            setstatus(QString());
            AppendToLog(QStringLiteral("Média introuvable ! Vérifier votre demande..."));
            worker.setetape(etapeIdle);
            break;
        case -5:
            setstatus(QString());
            AppendToLog(QStringLiteral("Aucune demande de mise à disopsition trouvée ! Vérifier votre demande..."));
            worker.setetape(etapeIdle);
            break;
        case -7:
            setstatus(QString());
            AppendToLog(QStringLiteral("Média inexistant ! Vérifier votre demande..."));
            worker.setetape(etapeIdle);
            break;
        case -8:
            setstatus(worker.ferrorhuman);
            AppendToLog(QStringLiteral("Code de téléchargement non valide, merci d'en générer un nouveau..."));
            worker.setetape(etapeIdle);
            break;
        case 0: {
            const QString text =
                QStringLiteral("Clefs prêtes au téléchargement. Vérification du code d'installation...");
            setstatus(text);
            if (worker.fdebug.load())
                AppendToLog(text);
            worker.setetape(etapeSmsChoice);
            break;
        }
        default:
            setstatus(QString());
            AppendToLog(QStringLiteral("Erreur autre...."));
            worker.setetape(etapeIdle);
            break;
        }
        break;
    case etapeSmsChoice:
        if (checkdejacode->isChecked()) {
            worker.fsmssendvalue = 0;
        } else {
            worker.fsmssendvalue = 1;
            setstatus(QStringLiteral("Demande d'envoi d'un SMS avec le code d'installation..."));
            setstatus(QString());
        }
        worker.setetape(etapeSendSms);
        worker.start();
        break;
    case etapeSendSmsDone:
        worker.setetape(etapeAskCode);
        handlepushlog();
        break;
    case etapeAskCode:
        if (worker.ferror != 0 && worker.ferror != -1) {
            handlepushlog();
            worker.setetape(etapeIdle);
            setstatus(QString());
            AppendToLog(QStringLiteral("Annulation de la demande"));
            break;
        }
        codedinstallation->setText(QString());
        faskcode();
        if (codedinstallation->text().isEmpty()) {
            worker.setetape(etapeIdle);
            setstatus(QString());
            AppendToLog(QStringLiteral("Annulation de la demande"));
        } else {
            // The worker becomes the code's only holder: the label's copy is
            // wiped as the code is taken.
            QString handed = codedinstallation->text();
            worker.finstallcode = SecretText::take(handed);
            codedinstallation->setText(QString());
            // The code itself is never written to the log.
            AppendToLog(QStringLiteral("Code d'installation reçu : "));
            worker.setetape(etapeGetSlices);
            worker.start();
        }
        break;
    case etapeGetSlicesDone:
        if (worker.ferror != 0) {
            setstatus(worker.ferrorhuman);
            AppendToLog(worker.ferrorhuman);
            worker.setetape(etapeIdle);
            break;
        }
        setstatus(QStringLiteral("Envoi d'une confirmation de l'installation"));
        worker.flisteclefspresentesv1.clear();
        worker.flisteclefspresentesv2.clear();
        worker.flistecertspresents.clear();
        if (checkoksupport->isChecked()) {
            setstatus(QStringLiteral("Envoi de la liste des clefs installées au support technique."));
            worker.flisteclefspresentesv1 =
                getlisteclefspresentes(1) + QLatin1Char('|') + getlisteclefspresentes(-1);
            worker.flisteclefspresentesv2 = getlisteclefspresentes(2);
            worker.flistecertspresents = getlisteclefspresentes(3);
        }
        worker.setetape(etapeUrlAck);
        worker.start();
        break;
    case etapeUrlAckDone:
        setstatus(QString());
        AppendToLog(QString());
        AppendToLog(QStringLiteral("*** Installation terminée ***"));
        clearfields();
        enabledisablerequest(true);
        fopennavigator();
        worker.setetape(etapeIdle);
        break;
    case etapeWaitStart:
        fdebutwait = now;
        worker.setetape(etapeWaitRetry);
        break;
    case etapeWaitRetry:
        if (fdebutwait.msecsTo(now) > 60000) {
            AppendToLog(QStringLiteral("Attente d'une minute supplémentaire avant retentative automatique "
                                       "(plusieurs minutes peuvent être nécessaires)"));
            worker.setetape(etapeGetMad);
            worker.start();
        }
        break;
    default:
        // etapeIdle waits for OK; running and request values wait for the worker.
        break;
    }

    if (drainsAfterStep(worker.etape()))
        handlepushlog();

    compteur->setText(QString::number(worker.fcompteur.load(std::memory_order_acquire)));
}
