#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// The one answer parser: inner text of the n-th element `tag` of `text`
// (plain text search, letter case ignored). Reads no window state, so the
// worker thread may call it. Window1::ExtractXMLBlock forwards here.
bool ExtractXMLBlock(const QString &text, const QString &tag, qint64 n, QString &value);
// The same search in an answer kept as the bytes received (UTF-8), for large
// answers that are not turned into text as a whole: `value` is the part of
// `text` between the tags, valid as long as `text` is. Tag names are ASCII;
// their letter case is ignored.
bool ExtractXMLBlock(QByteArrayView text, QByteArrayView tag, qint64 n, QByteArrayView &value);
