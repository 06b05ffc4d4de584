#pragma once

#include <QString>
#include <QtGlobal>

// One key of the provision description: the inner text of a FILE element.
struct KeyDescription {
    QString keyid;
    QString fragqte;
    QString filename;
    qint64 type = 0;
    qint64 enctype = 0;
};

// A name the server gives for a file: one plain name, nothing that leads
// elsewhere or that the file system or a terminal would read specially.
bool isPlainFileName(const QString &name);

// Reads a FILE element's KEYID, TYPE, FILENAME, FRAGQTE and ENCTYPE. False
// when one is missing, the file name is not a plain name, or ENCTYPE is
// neither 0 nor 1; the key folder of TYPE is the caller's check.
bool readKeyDescription(const QString &file, KeyDescription &key);
