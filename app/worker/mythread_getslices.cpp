#include "AnswerValues.h"
#include "ExtractXMLBlock.h"
#include "worker/KeyDescription.h"
#include "worker/KeyInstaller.h"
#include "worker/Quitting.h"
#include "worker/ServiceRequest.h"
#include "worker/WorkFolder.h"
#include "worker/WorkerResult.h"
#include "worker/mythread.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int maxAttempts = 5;
constexpr qint64 maxSleepSeconds = 3600;

// The text of every failure to write a downloaded key file.
QString notWrittenText() {
    return QStringLiteral(
        "Impossible d'enregistrer la clef téléchargée sur le disque !! Contactez le service technique !");
}

void fail(mythread &worker, qint64 code, const QString &text) {
    worker.ferror = code;
    worker.ferrorhuman = text;
}

// The n-th element `tag` of `text`, which the stage cannot do without: when it
// is missing, the worker result becomes `code` and `human`.
bool findRequired(mythread &worker, const QString &text, const QString &tag, qint64 n, QString &value, qint64 code,
                  const QString &human) {
    if (ExtractXMLBlock(text, tag, n, value)) return true;
    fail(worker, code, human);
    return false;
}

}  // namespace

// What every key of one run of the download stage shares.
struct mythread::SliceStage {
    SliceStage(mythread &worker, const QString &keyServer)
        : server(keyServer),
          installer(worker.finstallcode.view(), worker.fdebug.load()),
          request(worker.fconnection, worker.fumid, worker.fmediaid, worker.fotp) {}
    SliceStage(const SliceStage &) = delete;
    SliceStage &operator=(const SliceStage &) = delete;
    ~SliceStage() { wipeSecretBytes(answer); }

    const QString server;
    const KeyInstaller installer;
    ServiceRequest request;
    // One buffer takes every fragment answer of the stage (its memory is
    // reused from one request to the next) and is wiped when the stage ends.
    QByteArray answer;
    // The stage's result: the first failed installation, whatever came after it.
    qint64 firstFailure = WorkerResult::ok;
    QString firstFailureText;
};

// One key of the provision description, as the stage downloads it.
struct mythread::SliceKey {
    QString keyid;
    QString fragqte;
    KeyInstaller::Key install;
    QString folder;             // the work folder, once the downloaded file is made there
    WorkFolder::File download;  // the downloaded key file, open while its fragments come
};

// Download stage: every key of the provision description, fragment by
// fragment from the first key server into the private work folder, then its
// installation. A download error ends the stage; a failed installation does
// not stop the next keys but stays the stage's result.
void mythread::getslices() {
    ferror = WorkerResult::ok;
    ferrorhuman.clear();
    QString files;
    qint64 keyCount = 0;
    if (!readSlicesDescription(files, keyCount)) return;

    SliceStage stage(*this, furl.isEmpty() ? QString() : furl.first());
    // The program's end stops the stage before the next key.
    for (qint64 i = 1; i <= keyCount && !Quitting::requested(); ++i) {
        SliceKey key;
        if (!readSliceKey(files, i, key)) break;
        const bool downloaded = downloadSliceKey(stage, key);
        if (downloaded) installSliceKey(stage, key);
        // The downloaded file and what the tool wrote beside it are copies of
        // the key outside the key folders: none is kept, whatever happened.
        if (!key.folder.isEmpty()) WorkFolder::removeFilesOf(key.folder, key.install.downloadedName);
        if (!downloaded) break;
    }
    if (stage.firstFailure != WorkerResult::ok) fail(*this, stage.firstFailure, stage.firstFailureText);
}

// The description's own elements: the key list, the post-installation
// address, the acknowledgement mark, the key count and the pause.
bool mythread::readSlicesDescription(QString &files, qint64 &keyCount) {
    if (!findRequired(*this, fxmlslices, QStringLiteral("FILES"), 1, files, WorkerResult::noMediaDescription,
                      QStringLiteral("Le serveur n'a pas répondu à la demande, aucune description de média n'a été "
                                     "reçue. Contactez le service technique !")))
        return false;
    QString postInstall;
    if (ExtractXMLBlock(fxmlslices, QStringLiteral("URLPOSTINSTALL"), 1, postInstall) && !postInstall.isEmpty())
        furlpostinstall = decodeBase64Text(postInstall);
    else
        furlpostinstall.clear();
    QString ack, nbkeys;
    if (!findRequired(*this, fxmlslices, QStringLiteral("ACKDEMATOTP"), 1, ack, WorkerResult::incompleteDescription,
                      QStringLiteral("Le serveur n'a pas fourni toutes les informations nécessaires au "
                                     "téléchargement. Contactez le service technique !")) ||
        !findRequired(*this, fxmlslices, QStringLiteral("NBKEYS"), 1, nbkeys, WorkerResult::noKeyCount,
                      QStringLiteral("Le serveur n'a pas fourni le nombre de clefs à télécharger !! Contactez le "
                                     "service technique !")))
        return false;
    if (fdebug.load()) pushtolog(QStringLiteral("Récupération de ") + nbkeys + QStringLiteral(" Clef(s)"));
    keyCount = answerNumber(nbkeys);
    fsleepbetweenfrag = 1;
    QString sleep;
    if (ExtractXMLBlock(fxmlslices, QStringLiteral("SLEEPBETWEENFRAG"), 1, sleep))
        fsleepbetweenfrag = std::clamp<qint64>(answerNumber(sleep), 0, maxSleepSeconds);
    return true;
}

// The index-th key of the list. A key that could not be installed as
// described is refused before anything is downloaded.
bool mythread::readSliceKey(const QString &files, qint64 index, SliceKey &key) {
    QString file;
    if (!findRequired(*this, files, QStringLiteral("FILE"), index, file, WorkerResult::badKeyDescription,
                      QStringLiteral("Le serveur n'a pas fourni de description d'une des clefs à télécharger !! "
                                     "Contactez le service technique !")))
        return false;
    KeyDescription description;
    const bool readable = readKeyDescription(file, description);
    key.keyid = description.keyid;
    key.fragqte = description.fragqte;
    key.install.type = description.type;
    key.install.enctype = description.enctype;
    key.install.filename = description.filename;
    if (!readable || KeyInstaller::destinationFolder(key.install.type).isEmpty()) {
        fail(*this, WorkerResult::badKeyDescription,
             QStringLiteral("Le serveur n'a pas fourni les informations nécessaire pour la clef à télécharger !! "
                            "Contactez le service technique !"));
        return false;
    }
    key.install.downloadedName = key.install.filename + (key.install.enctype == 1 ? QStringLiteral(".aes") : QString());
    if (fdebug.load()) pushtolog(QStringLiteral("Téléchargement de la clef ") + key.install.downloadedName);
    return true;
}

// Every fragment of one key into its downloaded key file, made anew in the
// work folder. False when the download failed (the worker result says why).
bool mythread::downloadSliceKey(SliceStage &stage, SliceKey &key) {
    const QString folder = WorkFolder::ensure();
    if (folder.isEmpty() || !key.download.open(folder, key.install.downloadedName)) {
        fail(*this, WorkerResult::downloadFileFailed, notWrittenText());
        return false;
    }
    key.folder = folder;
    key.install.downloadedPath = folder + QLatin1Char('/') + key.install.downloadedName;

    // The key's own outcome: the worker result may still hold an earlier
    // key's failed installation, which is no download error of this key.
    bool downloaded = true;
    const qint64 fragments = answerNumber(key.fragqte);
    for (qint64 n = 1; n <= fragments && downloaded; ++n) downloaded = downloadFragment(stage, key, n);
    if (!key.download.close() && downloaded) {
        fail(*this, WorkerResult::downloadFileFailed, notWrittenText());
        downloaded = false;
    }
    return downloaded;
}

// Fragment n of a key, asked for up to maxAttempts times, appended to the
// file, then the pause the description asks for.
bool mythread::downloadFragment(SliceStage &stage, SliceKey &key, qint64 n) {
    if (Quitting::requested()) return false;
    pushtostatus(QStringLiteral("Récupération du fragment ") + QString::number(n) + QLatin1Char('/') + key.fragqte +
                 QStringLiteral(" de la clef ") + key.install.downloadedName);
    const ServiceAnswer result = stage.request.postForBytes(
        stage.server + QStringLiteral("getSliceMAD.php"), 500,
        {
            ServiceRequest::umid,
            QPair(QStringLiteral("keyid"), key.keyid),
            QPair(QStringLiteral("fragnum"), QString::number(n)),
            ServiceRequest::otp,
            ServiceRequest::mediaid,
        },
        stage.answer, maxAttempts, [this] { pushtolog(QStringLiteral("Erreur téléchargement, retentative...")); });
    // Only the values read are turned into text; the payload goes from the
    // answer's bytes to the file.
    if (!result.hasCode) {
        fail(*this, WorkerResult::noAnswer,
             QStringLiteral("Réponse incorrecte du serveur de clefs !! Contactez le service technique !"));
        return false;
    }
    ferror = result.error;
    if (ferror != WorkerResult::ok) {
        if (result.human) ferrorhuman = *result.human;
        return false;
    }
    QByteArrayView payload;
    if (!ExtractXMLBlock(stage.answer, "PAYLOAD", 1, payload)) {
        fail(*this, WorkerResult::noPayload,
             QStringLiteral("Réponse incorrect du serveur de clefs, pas d'information sur les données à "
                            "télécharger. Contactez le service technique !"));
        return false;
    }
    if (!key.download.write(QByteArray::fromBase64(QByteArray::fromRawData(payload.data(), payload.size())))) {
        fail(*this, WorkerResult::downloadFileFailed, notWrittenText());
        return false;
    }
    if (fsleepbetweenfrag > 5) pushtostatus(QStringLiteral("Attente...."));
    // The pause ends early at the program's end, which also ends the download.
    return fsleepbetweenfrag <= 0 || Quitting::pause(std::chrono::seconds(fsleepbetweenfrag));
}

// The installation of a downloaded key; its failure is kept as the stage's
// result when it is the first one.
void mythread::installSliceKey(SliceStage &stage, const SliceKey &key) {
    const QString announcement = KeyInstaller::announcement(key.install);
    pushtostatus(announcement);
    pushtolog(announcement);
    const KeyInstaller::Result installed = stage.installer.install(key.install);
    for (const QString &line : installed.log) pushtolog(line);
    if (installed.ok) return;
    fail(*this, installed.status, installed.text);
    if (stage.firstFailure == WorkerResult::ok) {
        stage.firstFailure = ferror;
        stage.firstFailureText = ferrorhuman;
    }
}
