#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The user's private folder for downloaded key files, the cipher tool's
// intermediate files and the open-URL hand-over socket: "keyfetch" in the
// user's runtime folder ($XDG_RUNTIME_DIR, when it is a folder of this user
// that nobody else may enter), else in the user's cache folder
// ($XDG_CACHE_HOME, default ~/.cache, made when missing). Only absolute paths
// count in these settings; a relative one is ignored. Never in the shared
// temporary folder, where another user could take the name first.
// The folder is made with mode 0700; an existing entry is used only when it
// is a real folder (not a symbolic link) owned by this user, and looser
// permissions are tightened to 0700. Files in it are opened without
// following links, 0600.
class WorkFolder {
public:
    // Where the folder goes, and the settings that chose that place (to be
    // changed when the folder cannot be used there). `path` is empty when
    // no place can be had (no absolute XDG_CACHE_HOME nor HOME).
    struct Place {
        QString path;
        QStringList settings;
    };
    static Place place();

    // The folder's path (no final "/"), made or checked now; empty when it
    // cannot be made safely.
    static QString ensure();

    // Removes every entry of `folder` whose name begins with `name` (a
    // downloaded key file and what the cipher tool wrote beside it); a link
    // is removed itself, never followed.
    static void removeFilesOf(const QString &folder, const QString &name);
    // The same for every file made through File that removeFilesOf has not
    // removed yet: the files of the key in progress, at the program's end.
    static void removeUnfinished();
    // Removes every entry of `folder` but its subfolders and the names in
    // `kept`: what an earlier run left (key files of a download cut short),
    // for a start that knows no other program uses the folder.
    static void removeLeftovers(const QString &folder, const QStringList &kept);

    // A file of the folder, created or emptied. Write with write(), then
    // close(). No file is made once the program's end has begun.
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
