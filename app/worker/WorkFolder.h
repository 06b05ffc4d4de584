#pragma once

#include <QByteArray>
#include <QString>

// The user's private folder for downloaded key files and the cipher tool's
// intermediate files: "keyfetch-<uid>" in the temporary folder (TMPDIR or
// /tmp), made with mode 0700. An existing entry is used only when it is a real
// folder (not a symbolic link) owned by this user; looser permissions are
// tightened to 0700. Files in it are opened without following links, 0600.
class WorkFolder {
public:
    // The folder's path (no final "/"), made or checked now; empty when it
    // cannot be made safely.
    static QString ensure();

    // A file of the folder, created or emptied. Write with write(), then close().
    class File {
    public:
        File() = default;
        ~File();
        File(const File &) = delete;
        File &operator=(const File &) = delete;

        bool open(const QString &folder, const QString &name);
        bool write(const QByteArray &bytes);
        // False when the file was not open or a close failed.
        bool close();

    private:
        int ffd = -1;
    };
};
