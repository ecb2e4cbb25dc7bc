#ifndef JXXMLTEXTS_H
#define JXXMLTEXTS_H

#include <QByteArray>

// The document with each run of bytes between a '>' and the next '<' (the character data between two tags, as the
// document is written) replaced by what replace makes of it. A document whose attribute values hold no '>', and
// without comments or CDATA sections of its own.
template<typename Replace>
QByteArray jxReplaceTexts(const QByteArray& xml, Replace replace)
{
    QByteArray result;
    int at = 0;
    for (;;) {
        const int open = xml.indexOf('>', at);
        const int close = open < 0 ? -1 : xml.indexOf('<', open + 1);
        if (close < 0)
            break;
        result += xml.mid(at, open + 1 - at);
        result += replace(xml.mid(open + 1, close - open - 1));
        at = close;
    }
    return result + xml.mid(at);
}

#endif
