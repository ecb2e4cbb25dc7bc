/*
 * Converts between name strings and PSF multi-language name records. toPsfBitfont renders text
 * into a record, while toPngString and toTextString read a record back as a PNG picture or as
 * text. Before reading, recordFits checks that the record holds its head and every payload byte
 * the head counts.
 */
#include "device/jxclient.h"

#include <QBuffer>

#include "jxlog.h"
#include "psf/gen2/jxpsfmultilangstring_1_5.h"

namespace {

// The largest record one rendering can write; the result is then cut to the size the record
// reports.
const int kBitfontBufferSize = 0x100000;

} // namespace

// ---- Name records ----------------------------------------------------------------------------------------------

QByteArray JXClient::toPsfBitfont(QString text, QString langCode, bool hasNext, bool option, bool direct)
{
    // Painting belongs to the thread that owns the creator; direct renders on the calling thread.
    JXPSFMultiLangString_1_5::setBitFontCreator(direct ? nullptr : &m_bitFontCreator);
    QByteArray buffer(kBitfontBufferSize, '\0');
    JXPSFMultiLangString_1_5 record(buffer.data(), true);
    record.setString(text, langCode, true, option);
    record.setNext(hasNext);
    // Cut to the bytes the record says it used, so no trailing zeros are returned.
    buffer.truncate(int(record.getBytesCount()));
    // Reset, so the creator set above is not left installed for later records.
    JXPSFMultiLangString_1_5::setBitFontCreator(nullptr);
    return buffer;
}

namespace {

// The record must hold its head and the payload its head announces.
bool recordFits(const QByteArray& record)
{
    if (record.size() < int(JXPSFMultiLangString_1_5::HeadSize)) {
        JX_WARNING << "name record too short:" << record.size();
        return false;
    }
    // The view takes a writable pointer, and the caller's record is const, so the check reads from
    // a copy.
    QByteArray copy = record;
    JXPSFMultiLangString_1_5 view(copy.data(), false);
    if (view.getBytesCount() > unsigned(record.size())) {
        JX_WARNING << "name record cut off:" << record.size() << "of" << view.getBytesCount();
        return false;
    }
    return true;
}

} // namespace

QByteArray JXClient::toPngString(QByteArray record, QString& langCode)
{
    if (!recordFits(record))
        return QByteArray();
    JXPSFMultiLangString_1_5 view(record.data(), false);
    // The language code is the head's three Latin-1 bytes.
    langCode = QString::fromLatin1(view.getLangCode(), 3);
    const QImage picture = view.getBitFontString();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The PNG goes into png through the buffer; a failed save leaves png empty.
    picture.save(&buffer, "PNG");
    return png;
}

QString JXClient::toTextString(QByteArray record, QString& langCode)
{
    if (!recordFits(record))
        return QString();
    JXPSFMultiLangString_1_5 view(record.data(), false);
    langCode = QString::fromLatin1(view.getLangCode(), 3);
    return view.getTextString();
}
