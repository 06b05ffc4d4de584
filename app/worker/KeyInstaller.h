#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// One key's decryption and installation, run by the download stage on the
// worker thread after the key's fragments are all in its downloaded key file.
// The cipher tool removes the transport encryption, once or twice by ENCTYPE,
// writing the key into its key folders by TYPE:
//   TYPE 1     primary V1 key folder (ENCTYPE 0: also the secondary one)
//   TYPE 2, 3  V2 key folder
// ENCTYPE 0: one run with the Camellia layer straight into the folder(s).
// ENCTYPE 1: a run with the Camellia layer to "<downloaded>.aes" beside the
// downloaded file, then an AES-only run from there into the folder.
// The installation code reaches the tool on its standard input ("-k -"),
// never on its command line. Installed files get mode 0600 (also when they
// replace a copy that others could read). A failed run ends the key's installation
// with the tool's exit status and a text; the worker's other keys go on.
class KeyInstaller {
public:
    struct Key {
        qint64 type = 0;
        qint64 enctype = 0;
        QString filename;        // plain file name, checked by the caller
        QString downloadedPath;  // full path of the downloaded key file
        QString downloadedName;  // its name, shown in texts
    };

    struct Result {
        bool ok = true;     // every run succeeded
        qint64 status = 0;  // exit status of the failed run (toolNotStarted when it could not start)
        QString text;       // what the window shows for the failure
        QStringList log;    // lines for the log, oldest first (the tool's command lines in debug mode)
    };

    // `installCode` stays the caller's and must outlive the installer.
    KeyInstaller(QByteArrayView installCode, bool debug);
    // The status and log line that the caller shows while the key installs.
    static QString announcement(const Key &key);
    Result install(const Key &key) const;

    // The key folder of a TYPE and the second folder of TYPE 1 (empty when none).
    static QString destinationFolder(qint64 type);
    static QString secondFolder(qint64 type);

private:
    bool runTool(const QString &source, const QString &destination, bool camellia, const QString &failureText,
                 Result &result) const;
    static void makePrivate(const QString &path);

    QByteArrayView finstallcode;
    bool fdebug;
};
