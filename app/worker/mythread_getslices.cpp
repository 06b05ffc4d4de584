#include "AnswerValues.h"
#include "ExtractXMLBlock.h"
#include "worker/KeyDescription.h"
#include "worker/KeyInstaller.h"
#include "worker/ServiceRequest.h"
#include "worker/WorkFolder.h"
#include "worker/WorkerResult.h"
#include "worker/mythread.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr int maxAttempts = 5;
constexpr qint64 maxSleepSeconds = 3600;

// The text of every failure to write a downloaded key file.
QString notWrittenText() {
    return QStringLiteral(
        "Impossible d'enregistrer la clef téléchargée sur le disque !! Contactez le service technique !");
}

}  // namespace

// Download stage: every key of the provision description, fragment by
// fragment from the first key server into the private work folder, then its
// installation. A download error ends the stage; a failed installation does
// not stop the next keys but stays the stage's result.
void mythread::getslices() {
    ferror = WorkerResult::ok;
    ferrorhuman.clear();
    qint64 firstFailure = WorkerResult::ok;
    QString firstFailureText;
    auto fail = [&](qint64 code, const QString &text) {
        ferror = code;
        ferrorhuman = text;
    };
    // The result of the stage: the first failure, whatever came after it.
    auto finish = [&] {
        if (firstFailure != WorkerResult::ok) {
            ferror = firstFailure;
            ferrorhuman = firstFailureText;
        }
    };

    QString files;
    if (!ExtractXMLBlock(fxmlslices, QStringLiteral("FILES"), 1, files)) {
        fail(WorkerResult::noMediaDescription,
             QStringLiteral("Le serveur n'a pas répondu à la demande, aucune description de média n'a été reçue. "
                            "Contactez le service technique !"));
        return;
    }
    QString postInstall;
    if (ExtractXMLBlock(fxmlslices, QStringLiteral("URLPOSTINSTALL"), 1, postInstall) && !postInstall.isEmpty())
        furlpostinstall = decodeBase64Text(postInstall);
    else
        furlpostinstall.clear();
    QString ack;
    if (!ExtractXMLBlock(fxmlslices, QStringLiteral("ACKDEMATOTP"), 1, ack)) {
        fail(WorkerResult::incompleteDescription,
             QStringLiteral("Le serveur n'a pas fourni toutes les informations nécessaires au téléchargement. "
                            "Contactez le service technique !"));
        return;
    }
    QString nbkeys;
    if (!ExtractXMLBlock(fxmlslices, QStringLiteral("NBKEYS"), 1, nbkeys)) {
        fail(WorkerResult::noKeyCount,
             QStringLiteral(
                 "Le serveur n'a pas fourni le nombre de clefs à télécharger !! Contactez le service technique !"));
        return;
    }
    if (fdebug.load()) pushtolog(QStringLiteral("Récupération de ") + nbkeys + QStringLiteral(" Clef(s)"));
    const qint64 keyCount = answerNumber(nbkeys);
    fsleepbetweenfrag = 1;
    QString sleep;
    if (ExtractXMLBlock(fxmlslices, QStringLiteral("SLEEPBETWEENFRAG"), 1, sleep))
        fsleepbetweenfrag = std::clamp<qint64>(answerNumber(sleep), 0, maxSleepSeconds);

    const QString server = furl.isEmpty() ? QString() : furl.first();
    KeyInstaller installer(finstallcode.view(), fdebug.load());
    ServiceRequest request(fconnection, fumid, fmediaid, fotp);
    // One buffer takes every fragment answer of the stage (its memory is
    // reused from one request to the next) and is wiped when the stage ends.
    QByteArray answer;
    struct AnswerWiper {
        QByteArray &bytes;
        ~AnswerWiper() { wipeSecretBytes(bytes); }
    } answerWiper{answer};

    for (qint64 i = 1; i <= keyCount; ++i) {
        QString file;
        if (!ExtractXMLBlock(files, QStringLiteral("FILE"), i, file)) {
            fail(WorkerResult::badKeyDescription,
                 QStringLiteral("Le serveur n'a pas fourni de description d'une des clefs à télécharger !! Contactez "
                                "le service technique !"));
            return finish();
        }
        KeyDescription description;
        const bool readable = readKeyDescription(file, description);
        const QString &keyid = description.keyid;
        const QString &fragqte = description.fragqte;
        KeyInstaller::Key key;
        key.type = description.type;
        key.enctype = description.enctype;
        key.filename = description.filename;
        // A key that could not be installed as described is refused before
        // anything is downloaded.
        if (!readable || KeyInstaller::destinationFolder(key.type).isEmpty()) {
            fail(WorkerResult::badKeyDescription,
                 QStringLiteral("Le serveur n'a pas fourni les informations nécessaire pour la clef à télécharger !! "
                                "Contactez le service technique !"));
            return finish();
        }
        key.downloadedName = key.filename + (key.enctype == 1 ? QStringLiteral(".aes") : QString());
        if (fdebug.load()) pushtolog(QStringLiteral("Téléchargement de la clef ") + key.downloadedName);

        const QString folder = WorkFolder::ensure();
        WorkFolder::File download;
        if (folder.isEmpty() || !download.open(folder, key.downloadedName)) {
            fail(WorkerResult::downloadFileFailed, notWrittenText());
            return finish();
        }
        key.downloadedPath = folder + QLatin1Char('/') + key.downloadedName;

        const qint64 fragments = answerNumber(fragqte);
        for (qint64 n = 1; n <= fragments; ++n) {
            pushtostatus(QStringLiteral("Récupération du fragment ") + QString::number(n) + QLatin1Char('/') + fragqte +
                         QStringLiteral(" de la clef ") + key.downloadedName);
            const ServiceAnswer result = request.postForBytes(
                server + QStringLiteral("getSliceMAD.php"), 500,
                {
                    ServiceRequest::umid,
                    QPair(QStringLiteral("keyid"), keyid),
                    QPair(QStringLiteral("fragnum"), QString::number(n)),
                    ServiceRequest::otp,
                    ServiceRequest::mediaid,
                },
                answer, maxAttempts, [this] { pushtolog(QStringLiteral("Erreur téléchargement, retentative...")); });
            // Only the values read are turned into text; the payload goes
            // from the answer's bytes to the file.
            if (!result.hasCode) {
                fail(WorkerResult::noAnswer,
                     QStringLiteral("Réponse incorrecte du serveur de clefs !! Contactez le service technique !"));
                break;
            }
            ferror = result.error;
            if (ferror != WorkerResult::ok) {
                if (result.human) ferrorhuman = *result.human;
                break;
            }
            QByteArrayView payload;
            if (!ExtractXMLBlock(answer, "PAYLOAD", 1, payload)) {
                fail(WorkerResult::noPayload,
                     QStringLiteral("Réponse incorrect du serveur de clefs, pas d'information sur les données à "
                                    "télécharger. Contactez le service technique !"));
                break;
            }
            if (!download.write(QByteArray::fromBase64(QByteArray::fromRawData(payload.data(), payload.size())))) {
                fail(WorkerResult::downloadFileFailed, notWrittenText());
                break;
            }
            if (fsleepbetweenfrag > 5) pushtostatus(QStringLiteral("Attente...."));
            if (fsleepbetweenfrag > 0) std::this_thread::sleep_for(std::chrono::seconds(fsleepbetweenfrag));
        }
        if (!download.close() && ferror == WorkerResult::ok) fail(WorkerResult::downloadFileFailed, notWrittenText());
        if (ferror != WorkerResult::ok) return finish();

        const QString announcement = KeyInstaller::announcement(key);
        pushtostatus(announcement);
        pushtolog(announcement);
        const KeyInstaller::Result installed = installer.install(key);
        for (const QString &line : installed.log) pushtolog(line);
        if (!installed.ok) {
            fail(installed.status, installed.text);
            if (firstFailure == WorkerResult::ok) {
                firstFailure = ferror;
                firstFailureText = ferrorhuman;
            }
        }
    }
    finish();
}
