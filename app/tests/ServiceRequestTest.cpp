// The form every stage posts to the key service: the common keys where each
// stage puts them, the same bytes as the plain form encoder, the ERR /
// ERRHUMAIN reading the stages share, and the encoded form wiped however the
// request ends (seen through a copy that shares its bytes).
#include "URLConnection.h"
#include "worker/ServiceRequest.h"

#include "FakeKeyService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using Fields = ServiceRequest::Fields;

// True for an empty array too, so the checks that follow also compare the size to tell a wiped
// form from a form that was never set.
bool allZero(const QByteArray &bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// One server answer and what readServiceAnswer must read from it; a nullptr human means no
// ERRHUMAIN value is expected, while "" means an empty one is present.
struct AnswerRow {
    const char *name;
    std::string answer;
    bool hasCode;
    qint64 error;
    const char *human;  // nullptr: no text
};

TEST(ServiceRequest, ReadsErrAndErrhumainAsTheStagesDo) {
    // The answers carry the human text base64-encoded, and the rows expect it decoded, accent
    // included.
    const std::string text = FakeKeyService::base64("Code expiré");
    // The rows pin the reading: hasCode is false unless a closed ERR tag is found, a non-numeric
    // or empty ERR reads as 0, a code of 0 drops any text, and tags match in any case with spaces
    // trimmed.
    const AnswerRow rows[] = {
        {"empty answer", "", false, WorkerResult::noAnswer, nullptr},
        {"no ERR", "<html>Erreur 500</html>", false, WorkerResult::noAnswer, nullptr},
        {"text without ERR", "<ERRHUMAIN>" + text + "</ERRHUMAIN>", false, WorkerResult::noAnswer, nullptr},
        {"unclosed ERR", "<ERR>5", false, WorkerResult::noAnswer, nullptr},
        {"server's own -1 is an answer", "<ERR>-1</ERR>", true, -1, nullptr},
        {"ERR 0 ignores the text", "<ERR>0</ERR><ERRHUMAIN>" + text + "</ERRHUMAIN>", true, 0, nullptr},
        {"ERR not a number reads as 0", "<ERR>abc</ERR><ERRHUMAIN>" + text + "</ERRHUMAIN>", true, 0, nullptr},
        {"empty ERR reads as 0", "<ERR></ERR>", true, 0, nullptr},
        {"code with its text", "<ERR>-8</ERR><ERRHUMAIN>" + text + "</ERRHUMAIN>", true, -8, "Code expiré"},
        {"code without text", "<ERR>5</ERR>", true, 5, nullptr},
        {"code with an empty text", "<ERR>5</ERR><ERRHUMAIN></ERRHUMAIN>", true, 5, ""},
        {"lower-case tags, spaces", "<err> 3 </err><errhumain>" + text + "</errhumain>", true, 3, "Code expiré"},
    };
    for (const AnswerRow &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray bytes = QByteArray::fromStdString(row.answer);
        // The text and byte overloads must read every answer the same way, so both results are
        // checked against one row.
        const ServiceAnswer fromText = readServiceAnswer(QString::fromUtf8(bytes));
        const ServiceAnswer fromBytes = readServiceAnswer(QByteArrayView(bytes));
        for (const ServiceAnswer &answer : {fromText, fromBytes}) {
            EXPECT_EQ(answer.hasCode, row.hasCode);
            EXPECT_EQ(answer.error, row.error);
            EXPECT_EQ(answer.human.has_value(), row.human != nullptr);
            // For nullptr rows both sides are empty strings, so only the has_value check tells a
            // missing text from an empty one.
            EXPECT_EQ(answer.human.value_or(QString()), QString::fromUtf8(row.human));
        }
    }
}

// The stage's fields and markers given to encode, with the exact body the request must produce.
struct FormRow {
    const char *name;
    Fields fields;
    const char *body;
};

TEST(ServiceRequest, PutsTheCommonKeysWhereTheStagePlacesThem) {
    const QString umid = QStringLiteral("UMID 1/2");
    const QString mediaid = QStringLiteral("0042");
    const SecretText otp = SecretText::copyOf("o&t=p");
    URLConnection connection;
    const ServiceRequest request(connection, umid, mediaid, otp);
    // softwareversion, version and plateforme always lead, each marker is replaced in place by the
    // request's value, and markers not placed are appended as umid, mediaid, otp; e.g. with only
    // mediaid placed, the body ends "mediaid=0042&umid=UMID%201%2F2&otp=o%26t%3Dp".
    const FormRow rows[] = {
        {"provision order",
         {ServiceRequest::umid, ServiceRequest::mediaid, ServiceRequest::otp},
         "softwareversion=2&version=2&plateforme=1&umid=UMID%201%2F2&mediaid=0042&otp=o%26t%3Dp"},
        {"stage fields between them",
         {ServiceRequest::umid, QPair(QStringLiteral("keyid"), QStringLiteral("K 1")), ServiceRequest::otp,
          ServiceRequest::mediaid},
         "softwareversion=2&version=2&plateforme=1&umid=UMID%201%2F2&keyid=K%201&otp=o%26t%3Dp&mediaid=0042"},
        {"missing ones come last",
         {QPair(QStringLiteral("a"), QStringLiteral("é")), ServiceRequest::mediaid},
         "softwareversion=2&version=2&plateforme=1&a=%C3%A9&mediaid=0042&umid=UMID%201%2F2&otp=o%26t%3Dp"},
        {"no stage field", {}, "softwareversion=2&version=2&plateforme=1&umid=UMID%201%2F2&mediaid=0042&otp=o%26t%3Dp"},
    };
    for (const FormRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(request.encode(row.fields), QByteArray(row.body));
    }
}

TEST(ServiceRequest, EncodesTheCodeAsThePlainFormEncoder) {
    // The code is encoded from its bytes; the plain encoder goes through text.
    const char *const codes[] = {"", "o&t=p", "A-Z_a.z~0", " +%/?#[]@!$'()*,;", "é€\xf0\x9f\x94\x91", "\t\r\n"};
    URLConnection connection;
    const QString umid = QStringLiteral("m");
    const QString mediaid = QStringLiteral("7");
    for (const char *code : codes) {
        SCOPED_TRACE(code);
        const SecretText otp = SecretText::copyOf(code);
        const ServiceRequest request(connection, umid, mediaid, otp);
        // Built in the order encode must follow: leading keys, the fields as placed, then umid and
        // mediaid appended because they were not placed.
        const QByteArray expected = URLConnection::formEncode({{"softwareversion", "2"},
                                                               {"version", "2"},
                                                               {"plateforme", "1"},
                                                               {"otp", QString::fromUtf8(code)},
                                                               {"k", "v"},
                                                               {"umid", umid},
                                                               {"mediaid", mediaid}});
        EXPECT_EQ(request.encode({ServiceRequest::otp, QPair(QStringLiteral("k"), QStringLiteral("v"))}), expected);
    }
}

// Keeps a copy that shares every body set, and answers from a script.
class RecordingConnection : public URLConnection {
public:
    // Answer returns a coded answer, Fail returns an empty string the way a failed send does, and
    // Throw raises out of the transfer.
    enum class Then { Answer, Fail, Throw };
    void SetRequestContent(const QByteArray &body, const QString &) override { bodies.append(body); }
    QString SendSync(const QString &, const QString &, int, Connection) override {
        // detach gives sentBody storage of its own, so it keeps the form as sent, while bodies
        // still shares the request's bytes and shows their wipe.
        sentBody = bodies.last();
        sentBody.detach();
        if (then == Then::Throw) throw std::runtime_error("transfer");
        return then == Then::Answer ? QStringLiteral("<ERR>-8</ERR>") : QString();
    }
    Then then = Then::Answer;
    QList<QByteArray> bodies;
    QByteArray sentBody;  // a copy of its own, as it was sent
};

// Each way post can end, whether answered, failed or thrown, must leave the one form body its full
// length but all zeros.
TEST(ServiceRequest, WipesTheFormOnEveryPath) {
    const QByteArray expected = "softwareversion=2&version=2&plateforme=1&umid=u&mediaid=m&otp=o%26t%3Dp";
    const QString umid = QStringLiteral("u");
    const QString mediaid = QStringLiteral("m");
    const SecretText otp = SecretText::copyOf("o&t=p");
    for (RecordingConnection::Then then :
         {RecordingConnection::Then::Answer, RecordingConnection::Then::Fail, RecordingConnection::Then::Throw}) {
        SCOPED_TRACE(int(then));
        RecordingConnection connection;
        connection.then = then;
        ServiceRequest request(connection, umid, mediaid, otp);
        ServiceAnswer answer;
        try {
            answer = request.post(QStringLiteral("https://service.test/"), 5, {});
        } catch (const std::runtime_error &) {
            EXPECT_EQ(then, RecordingConnection::Then::Throw);
        }
        // When post throws, answer keeps its default, which the check expects to read as noAnswer.
        EXPECT_EQ(answer.error, then == RecordingConnection::Then::Answer ? -8 : WorkerResult::noAnswer);
        // The form was whole when sent and was wiped only afterwards.
        EXPECT_EQ(connection.sentBody, expected);
        ASSERT_EQ(connection.bodies.size(), 1);
        EXPECT_EQ(connection.bodies[0].size(), expected.size());
        EXPECT_TRUE(allZero(connection.bodies[0]));
    }

    // Every attempt of a request that never gets through, and the owner's code left as it was.
    RecordingConnection connection;
    ServiceRequest request(connection, umid, mediaid, otp);
    QByteArray answer = "earlier answer";
    int failures = 0;
    const ServiceAnswer result =
        request.postForBytes(QStringLiteral("http://plain.test/"), 5, {}, answer, 3, [&] { ++failures; });
    EXPECT_FALSE(result.hasCode);
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(failures, 3);
    ASSERT_EQ(connection.bodies.size(), 3);
    for (const QByteArray &body : connection.bodies) EXPECT_TRUE(body.size() == expected.size() && allZero(body));
    // The request encodes from the caller's code but leaves its bytes to their owner.
    EXPECT_EQ(otp.view(), QByteArrayView("o&t=p"));
}

}  // namespace
