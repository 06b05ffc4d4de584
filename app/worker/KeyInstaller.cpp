/*
 * Decrypts one downloaded key file into its key folders by running the cipher tool as a child
 * process. install() chooses the folder and the number of runs. runTool() builds the tool's
 * arguments, passes the installation code as standard input, and on a failed run writes the
 * status, text and error output into the Result shared by all runs of the key. makePrivate() runs
 * after each write that install() means to keep.
 */
#include "worker/KeyInstaller.h"

#include "Settings.h"
#include "worker/ChildProcess.h"
#include "worker/Quitting.h"
#include "worker/WorkerResult.h"

#include <QFile>

#include <sys/stat.h>

KeyInstaller::KeyInstaller(QByteArrayView installCode, bool debug) : finstallcode(installCode), fdebug(debug) {}

QString KeyInstaller::announcement(const Key &key) {
    return QStringLiteral("Installation de la clef : ") + key.downloadedName;
}

QString KeyInstaller::destinationFolder(qint64 type) {
    if (type == 1) return Settings::keyFolderV1Primary();
    if (type == 2 || type == 3) return Settings::keyFolderV2();
    return {};
}

QString KeyInstaller::secondFolder(qint64 type) { return type == 1 ? Settings::keyFolderV1Secondary() : QString(); }

void KeyInstaller::makePrivate(const QString &path) {
    // Only a regular file that the tool wrote is changed; a link is left alone.
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat rather than stat, so a symbolic link at the path is seen as a link and its target
    // keeps its mode.
    if (lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode))
        chmod(native.constData(), 0600);  // a failure leaves the file as it is
}

bool KeyInstaller::runTool(const QString &source, const QString &destination, bool camellia, const QString &failureText,
                           Result &outcome) const {
    const QString tool = Settings::cipherToolPath();
    // The code goes to the tool's standard input ("-k -"), never on its
    // command line, which every local user can read.
    QStringList arguments = {QStringLiteral("-s"), source, QStringLiteral("-d"), destination, QStringLiteral("-a"),
                             QStringLiteral("d")};
    if (camellia) arguments << QStringLiteral("-c");
    arguments << QStringLiteral("-k") << QStringLiteral("-");
    // Only the tool path and arguments are logged; the code travels on standard input and so never
    // reaches this line.
    if (fdebug) outcome.log << QStringLiteral("commande ") + tool + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));

    // No run starts once the program's end has begun.
    const ChildProcess::Result result =
        Quitting::requested() ? ChildProcess::Result{} : ChildProcess::run(tool, arguments, finstallcode);
    if (result.succeeded()) return true;

    // A run that never started has no exit status, so toolNotStarted is reported instead.
    const qint64 status = result.started ? result.exitStatus : WorkerResult::toolNotStarted;
    outcome.ok = false;
    outcome.status = status;
    outcome.text = failureText;
    if (fdebug)
        outcome.log << QStringLiteral("error= ") + QString::number(status) + QLatin1Char(' ') +
                           QString::fromLocal8Bit(result.output);
    return false;
}

KeyInstaller::Result KeyInstaller::install(const Key &key) const {
    Result result;
    const QString folder = destinationFolder(key.type);
    if (folder.isEmpty() || (key.enctype != 0 && key.enctype != 1)) {
        result.ok = false;  // refused before the download; never reached
        return result;
    }
    const QString installed = folder + key.filename;
    const QString primaryFailure =
        QStringLiteral("Déchiffrement primaire de la clef impossible !!! Contactez le service technique !");

    if (key.enctype == 0) {
        if (!runTool(key.downloadedPath, installed, true, primaryFailure, result)) return result;
        makePrivate(installed);
        const QString second = secondFolder(key.type);
        // TYPE 2 and 3 have no second folder, so for them ENCTYPE 0 ends after the primary copy.
        if (second.isEmpty()) return result;
        // A failed secondary run sets ok to false with its own status and text, but the primary
        // copy already installed stays in place.
        runTool(key.downloadedPath, second + key.filename, true,
                QStringLiteral("Déchiffrement secondaire de la clef impossible !!! Contactez le service technique !"),
                result);
        // Called whatever the secondary run returned; a path that is not a regular file is left
        // unchanged.
        makePrivate(second + key.filename);
        return result;
    }

    const QString outer = key.downloadedPath + QStringLiteral(".aes");
    // The intermediate .aes file sits beside the download and is not removed here.
    if (!runTool(key.downloadedPath, outer, true, primaryFailure, result)) return result;
    // Only this AES-only run writes into the key folder; ENCTYPE 1 never uses the secondary
    // folder, even for TYPE 1.
    if (runTool(outer, installed, false,
                QStringLiteral("Déchiffrement de la clef impossible !!! Contactez le service technique !"), result))
        makePrivate(installed);
    return result;
}
