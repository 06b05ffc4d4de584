#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Hands the URL of a second `keyfetch URL` to the instance already running,
// over a local socket in the user's runtime folder ($XDG_RUNTIME_DIR, else a
// private 0700 folder of the user in the temporary folder). Both ends check
// that the peer runs as the same user; a message is one line of at most
// maxMessageBytes bytes.
class OpenUrlHandoff : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxMessageBytes = 8192;

    explicit OpenUrlHandoff(QObject *parent = nullptr);
    ~OpenUrlHandoff() override;

    // The socket's path; empty when no private folder can be had.
    static QString socketPath();
    // Client side: true when a running instance took the URL (possibly empty).
    static bool sendToRunning(const QString &url);
    // Server side: listens on socketPath(); false when that is not possible.
    bool listen();

signals:
    // A URL handed over by another start of the program ("" when it had none).
    void received(const QString &url);

private:
    void accept();
    void serve(QLocalSocket *socket);
    QLocalServer *fserver = nullptr;
};
