#include "URLConnection.h"

#include "SecretText.h"
#include "Settings.h"

#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace {

// Answers larger than this are refused (the largest real answer, a key
// fragment, stays far below it).
constexpr qsizetype maxAnswerBytes = 64 * 1024 * 1024;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Download {
    QByteArray data;
    bool tooLarge = false;
};

size_t collect(char *ptr, size_t size, size_t nmemb, void *userdata) {
    auto *download = static_cast<Download *>(userdata);
    const size_t bytes = size * nmemb;
    if (download->data.size() + qsizetype(bytes) > maxAnswerBytes) {
        download->tooLarge = true;
        return 0;  // aborts the transfer
    }
    download->data.append(ptr, qsizetype(bytes));
    return bytes;
}

}  // namespace

URLConnection::URLConnection() {
    initCurlOnce();
}

URLConnection::~URLConnection() {
    wipeSecretBytes(fbody);
}

void URLConnection::ClearRequestHeaders() {
    // The only header a request carries is the body's type.
    fmimetype.clear();
}

void URLConnection::SetRequestContent(const QByteArray &body, const QString &mimeType) {
    wipeSecretBytes(fbody);
    fbody = body;
    fmimetype = mimeType;
}

QString URLConnection::SendSync(const QString &method, const QString &url, int timeoutSeconds) {
    flastsendfailed = true;
    const bool post = method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0;
    QByteArray body;
    QString mimeType;
    if (post) {
        body.swap(fbody);
        mimeType = fmimetype;
    }
    struct BodyWiper {
        QByteArray &bytes;
        ~BodyWiper() { wipeSecretBytes(bytes); }
    } wiper{body};

    if (!post && method.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0)
        return {};
    if (!url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return {};

    CURL *curl = curl_easy_init();
    if (!curl)
        return {};
    Download download;
    curl_slist *headers = nullptr;
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray caFile = Settings::caFile().toLocal8Bit();

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(qMax(timeoutSeconds, 1)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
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

    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    // The HTTP status is not consulted; a failed or cut transfer is no answer.
    if (result != CURLE_OK || download.tooLarge)
        return {};
    flastsendfailed = false;
    return QString::fromUtf8(download.data);
}

QByteArray URLConnection::formEncode(const FormPairs &pairs) {
    QByteArray out;
    for (const auto &[key, value] : pairs) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(key);
        out += '=';
        out += QUrl::toPercentEncoding(value);
    }
    return out;
}

QString URLConnection::withQuery(const QString &url, const FormPairs &pairs) {
    return url + QLatin1Char('?') + QString::fromLatin1(formEncode(pairs));
}
