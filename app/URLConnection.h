#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

// The program's one HTTP client: synchronous HTTPS requests with a time-out in
// seconds. Only https addresses are accepted, no redirect is followed and the
// server's certificate is always verified (against the CA file setting when
// one is given, else the system's store). A failed or timed-out transfer gives
// an empty answer; a partial body is never returned.
//
// The connection to a server (and its TLS session) is kept between requests
// and reused by the next request to the same server, except for a request
// sent on a fresh connection (see Connection) or while serving events (see
// SendServingEvents). Requests may come from two threads at once (the worker
// and the code dialog): each request has a transfer handle of its own while
// it runs, and handles are kept for reuse.
class URLConnection {
public:
    using FormPairs = QList<QPair<QString, QString>>;

    // Kept: the request may go on a kept connection, and its connection is
    // kept for the next one. Fresh: for a request that must not be repeated
    // (it sends an SMS, asks for a provision, acknowledges one): it goes on a
    // new connection that is closed after it, so the client never sends it a
    // second time on a fresh connection after a kept one was found closed.
    enum class Connection { Kept, Fresh };

    URLConnection();
    virtual ~URLConnection();
    URLConnection(const URLConnection &) = delete;
    URLConnection &operator=(const URLConnection &) = delete;

    void ClearRequestHeaders();
    // The body of the next POST (virtual, as SendSync: a test sees what is set).
    virtual void SetRequestContent(const QByteArray &body, const QString &mimeType);
    // method "GET" or "POST". The body set by SetRequestContent is sent with a
    // POST and then forgotten.
    virtual QString SendSync(const QString &method, const QString &url, int timeoutSeconds,
                             Connection connection = Connection::Kept);
    // The same request with the answer left as the bytes received, in
    // `answer`: it is emptied first and keeps its memory, so a caller that
    // passes one buffer to a series of requests does not allocate again.
    // False when the transfer failed (answer then empty). Virtual, as
    // SendSync: a test may stand in for the transfer.
    virtual bool SendSyncBytes(const QString &method, const QString &url, int timeoutSeconds, QByteArray &answer,
                               Connection connection = Connection::Kept);

    // Cuts a request sent with SendServingEvents from an event handled while
    // it waits (the code dialog's Cancel): the transfer ends at once and the
    // request fails, as one cut by the program's end. A cut is for good: a
    // later request sent with the same Cut does not go.
    class Cut {
    public:
        Cut() = default;
        Cut(const Cut &) = delete;
        Cut &operator=(const Cut &) = delete;
        void now();
        bool done() const;

    private:
        friend class URLConnection;
        // The transfer of the CURL easy handle `curl` (a CURLcode).
        int perform(void *curl);
        mutable std::mutex flock;
        bool fcut = false;
        void *fmulti = nullptr;  // the CURLM of the transfer under way, woken by now()
    };

    // The same request as SendSyncBytes (on a connection of its own, closed
    // after it), for the user-interface thread: the transfer runs on a thread
    // of its own while a local event loop here keeps serving this thread's
    // events, so that the windows repaint and a quit ends the program at
    // once; `cut` ends it from one of those events. Returns once the transfer
    // has ended; false when it failed or was cut (answer then empty).
    bool SendServingEvents(const QString &method, const QString &url, int timeoutSeconds, QByteArray &answer, Cut &cut);

    // Whether the last SendSync failed (no connection, certificate refused,
    // time-out, any transfer error) rather than receiving an answer, an empty
    // one included. The fragment download retries both but logs only failures.
    bool lastSendFailed() const { return flastsendfailed; }

    // key=value pairs joined by "&", every key and value percent-encoded.
    static QByteArray formEncode(const FormPairs &pairs);
    // The percent-encoding of formEncode, byte by byte (letters, digits and
    // "-._~" stay, every other byte becomes "%" and two upper-case hex
    // digits), appended straight to out, so that a secret leaves no encoded
    // copy of its own (QUrl's encoder returns one); and the size it takes
    // there.
    static void appendPercentEncoded(QByteArray &out, QByteArrayView bytes);
    static qsizetype percentEncodedSize(QByteArrayView bytes);
    // url + "?" + formEncode(pairs)
    static QString withQuery(const QString &url, const FormPairs &pairs);

protected:
    std::atomic<bool> flastsendfailed = false;  // set by every SendSync
    // Whether the program's end cuts a transfer under way (the progress
    // callback, which libcurl also calls before it connects). Always so in
    // the program; a test subclass turns it off to see the other checks of
    // the end (before a request, before sending on a connection, in the
    // wait of SendServingEvents) act on their own.
    bool fcutattheend = true;

private:
    // The request of SendSyncBytes; with `cut`, driven so that the cut ends it at once.
    bool send(const QString &method, const QString &url, int timeoutSeconds, QByteArray &answer, Connection connection,
              Cut *cut);
    void *takeHandle();
    void giveBackHandle(void *handle);

    QByteArray fbody;
    QString fmimetype;
    std::mutex fhandleslock;
    std::vector<void *> fidlehandles;  // CURL easy handles not in use, with their connections
};
