#include "URLConnection.h"

#include "SecretText.h"
#include "Settings.h"
#include "worker/Quitting.h"

#include <QEventLoop>
#include <QUrl>

#include <curl/curl.h>
#include <malloc.h>
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Answers larger than this are refused (the largest real answer, a key
// fragment, stays far below it).
constexpr qsizetype maxAnswerBytes = 64 * 1024 * 1024;

// libcurl's memory: every block is wiped before it is freed, since its
// request buffers hold the forms sent (the one-time code among them).
void wipedFree(void *block) {
    if (!block) return;
    mbedtls_platform_zeroize(block, malloc_usable_size(block));
    std::free(block);
}

void *wipedRealloc(void *block, size_t size) {
    if (!block) return std::malloc(size);
    if (size == 0) {
        wipedFree(block);
        return nullptr;
    }
    const size_t old = malloc_usable_size(block);
    void *moved = std::malloc(size);
    if (!moved) return nullptr;  // the old block stays the caller's
    std::memcpy(moved, block, std::min(old, size));
    wipedFree(block);
    return moved;
}

char *wipedStrdup(const char *text) {
    const size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, wipedFree, wipedRealloc, wipedStrdup, std::calloc);
    });
}

// Idle handles kept for reuse: one for the worker, one for the code dialog.
constexpr std::size_t maxIdleHandles = 2;

struct Download {
    CURL *curl = nullptr;
    QByteArray &data;
    bool tooLarge = false;
};

size_t collect(char *ptr, size_t size, size_t nmemb, void *userdata) {
    auto *download = static_cast<Download *>(userdata);
    const size_t bytes = size * nmemb;
    if (download->data.isEmpty()) {
        // The first bytes of the body: the headers are in, so the announced
        // length gives the room the whole answer needs.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(download->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0) {
            if (announced > maxAnswerBytes) {
                download->tooLarge = true;
                return 0;
            }
            download->data.reserve(qsizetype(announced));
        }
    }
    if (download->data.size() + qsizetype(bytes) > maxAnswerBytes) {
        download->tooLarge = true;
        return 0;  // aborts the transfer
    }
    download->data.append(ptr, qsizetype(bytes));
    return bytes;
}

// The program's end cuts a transfer under way (a non-zero return aborts it)
// and keeps a request that has not gone yet from going; `cuts` points at the
// client's fcutattheend.
int cutAtTheEnd(void *cuts, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return *static_cast<const bool *>(cuts) && Quitting::requested() ? 1 : 0;
}

int sendUnlessEnding(void *, char *, char *, int, int) {
    return Quitting::requested() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

}  // namespace

void URLConnection::Cut::now() {
    const std::lock_guard<std::mutex> guard(flock);
    fcut = true;
    if (fmulti) curl_multi_wakeup(static_cast<CURLM *>(fmulti));
}

bool URLConnection::Cut::done() const {
    const std::lock_guard<std::mutex> guard(flock);
    return fcut;
}

// On a multi handle of its own, so that now() can wake the wait for the
// server at once (the easy form looks at its progress callback only about
// once a second while nothing comes).
int URLConnection::Cut::perform(void *curl) {
    CURLM *multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    {
        const std::lock_guard<std::mutex> guard(flock);
        if (fcut) {
            curl_multi_cleanup(multi);
            return CURLE_ABORTED_BY_CALLBACK;
        }
        fmulti = multi;
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
    } else {
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                while (CURLMsg *message = curl_multi_info_read(multi, &left))
                    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
                break;
            }
            if (done() || Quitting::requested()) break;  // cut: aborted
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // A transfer taken off before its end loses its connection: the
        // server sees the request abandoned.
        curl_multi_remove_handle(multi, curl);
    }
    {
        const std::lock_guard<std::mutex> guard(flock);
        fmulti = nullptr;
    }
    curl_multi_cleanup(multi);
    return result;
}

URLConnection::URLConnection() { initCurlOnce(); }

URLConnection::~URLConnection() {
    wipeSecretBytes(fbody);
    for (void *handle : fidlehandles) curl_easy_cleanup(static_cast<CURL *>(handle));
}

void *URLConnection::takeHandle() {
    {
        const std::lock_guard<std::mutex> lock(fhandleslock);
        if (!fidlehandles.empty()) {
            void *handle = fidlehandles.back();
            fidlehandles.pop_back();
            return handle;
        }
    }
    return curl_easy_init();
}

void URLConnection::giveBackHandle(void *handle) {
    {
        const std::lock_guard<std::mutex> lock(fhandleslock);
        if (fidlehandles.size() < maxIdleHandles) {
            fidlehandles.push_back(handle);
            return;
        }
    }
    curl_easy_cleanup(static_cast<CURL *>(handle));
}

void URLConnection::ClearRequestHeaders() {
    // The only header a request carries is the body's type.
    const std::lock_guard<std::mutex> lock(fhandleslock);
    fmimetype.clear();
}

void URLConnection::SetRequestContent(const QByteArray &body, const QString &mimeType) {
    const std::lock_guard<std::mutex> lock(fhandleslock);
    wipeSecretBytes(fbody);
    fbody = body;
    fmimetype = mimeType;
}

QString URLConnection::SendSync(const QString &method, const QString &url, int timeoutSeconds, Connection connection) {
    QByteArray answer;
    SendSyncBytes(method, url, timeoutSeconds, answer, connection);
    return QString::fromUtf8(answer);
}

bool URLConnection::SendSyncBytes(const QString &method, const QString &url, int timeoutSeconds, QByteArray &answer,
                                  Connection connection) {
    return send(method, url, timeoutSeconds, answer, connection, nullptr);
}

bool URLConnection::SendServingEvents(const QString &method, const QString &url, int timeoutSeconds, QByteArray &answer,
                                      Cut &cut) {
    QEventLoop loop;
    bool received = false;
    std::thread transfer([&] {
        received = send(method, url, timeoutSeconds, answer, Connection::Kept, &cut);
        // Queued: handled by the loop below even when it has not started yet.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // The program's end may come from an event handled here: it never
    // returns (ProgramEnd), so nothing below runs after it.
    loop.exec();
    transfer.join();
    return received;
}

bool URLConnection::send(const QString &method, const QString &url, int timeoutSeconds, QByteArray &answer,
                         Connection connection, Cut *cut) {
    flastsendfailed = true;
    answer.resize(0);  // keeps the memory
    const bool post = method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0;
    QByteArray body;
    QString mimeType;
    if (post) {
        const std::lock_guard<std::mutex> lock(fhandleslock);
        body.swap(fbody);
        mimeType = fmimetype;
    }
    struct BodyWiper {
        QByteArray &bytes;
        ~BodyWiper() { wipeSecretBytes(bytes); }
    } wiper{body};

    if (!post && method.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0) return false;
    if (!url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) return false;
    if (Quitting::requested()) return false;

    CURL *curl = static_cast<CURL *>(takeHandle());
    if (!curl) return false;
    // Every option of the last request is forgotten; the connections, the
    // TLS sessions and the name cache stay.
    curl_easy_reset(curl);
    Download download{curl, answer};
    curl_slist *headers = nullptr;
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray caFile = Settings::caFile().toLocal8Bit();

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(qMax(timeoutSeconds, 1)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, cutAtTheEnd);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &fcutattheend);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, sendUnlessEnding);
    if (connection == Connection::Fresh) {
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        if (!mimeType.isEmpty())
            headers = curl_slist_append(headers, ("Content-Type: " + mimeType.toUtf8()).constData());
        // No "Expect: 100-continue" round trip for larger bodies.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode result = cut ? static_cast<CURLcode>(cut->perform(curl)) : curl_easy_perform(curl);
    // The handle must not point at this request's body, headers or buffer
    // while it waits for the next one.
    curl_easy_reset(curl);
    curl_slist_free_all(headers);
    giveBackHandle(curl);

    // The HTTP status is not consulted; a failed or cut transfer is no answer.
    if (result != CURLE_OK || download.tooLarge) {
        answer.resize(0);
        return false;
    }
    flastsendfailed = false;
    return true;
}

namespace {

bool keptAsIs(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

qsizetype URLConnection::percentEncodedSize(QByteArrayView bytes) {
    qsizetype size = 0;
    for (char c : bytes) size += keptAsIs(c) ? 1 : 3;
    return size;
}

void URLConnection::appendPercentEncoded(QByteArray &out, QByteArrayView bytes) {
    static const char hex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        if (keptAsIs(c)) {
            out += c;
        } else {
            out += '%';
            out += hex[(uchar(c) >> 4) & 0xF];
            out += hex[uchar(c) & 0xF];
        }
    }
}

QByteArray URLConnection::formEncode(const FormPairs &pairs) {
    QByteArray out;
    for (const auto &[key, value] : pairs) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(key);
        out += '=';
        out += QUrl::toPercentEncoding(value);
    }
    return out;
}

QString URLConnection::withQuery(const QString &url, const FormPairs &pairs) {
    return url + QLatin1Char('?') + QString::fromLatin1(formEncode(pairs));
}
