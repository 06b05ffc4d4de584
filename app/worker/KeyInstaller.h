#pragma once

#include <QString>
#include <QtGlobal>

class mythread;

// One key's decryption and installation, run by the download stage on the
// worker thread after the key's fragments are all in its downloaded key file.
// The cipher tool removes the transport encryption, once or twice by ENCTYPE,
// writing the key into its key folders by TYPE:
//   TYPE 1     primary V1 key folder (ENCTYPE 0: also the secondary one)
//   TYPE 2, 3  V2 key folder
// ENCTYPE 0: one run with the Camellia layer straight into the folder(s).
// ENCTYPE 1: a run with the Camellia layer to "<downloaded>.aes" beside the
// downloaded file, then an AES-only run from there into the folder.
// Installed files get mode 0600. A failed run sets the worker result (the
// tool's exit status and a text); the worker's other keys go on.
class KeyInstaller {
public:
    struct Key {
        qint64 type = 0;
        qint64 enctype = 0;
        QString filename;        // plain file name, checked by the caller
        QString downloadedPath;  // full path of the downloaded key file
        QString downloadedName;  // its name, shown in texts
    };

    explicit KeyInstaller(mythread &worker);
    // True when every run succeeded.
    bool install(const Key &key);

    // The key folder of a TYPE and the second folder of TYPE 1 (empty when none).
    static QString destinationFolder(qint64 type);
    static QString secondFolder(qint64 type);

private:
    bool runTool(const QString &source, const QString &destination, bool camellia,
                 const QString &failureText);
    static void makePrivate(const QString &path);

    mythread &fworker;
};
