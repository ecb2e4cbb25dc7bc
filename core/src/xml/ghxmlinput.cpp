#include "xml/ghxmlinput.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QTextCodec>

#include <array>
#include <cstring>

#include "devicefiles/ghdevicefolders.h"

// A long ride's GPX with a point a second stays well below this; a course holds kilobytes. A hostile file of empty
// elements at the cap makes a receiver keep a few million records.
const qint64 GHXmlInput::MAX_BYTES = qint64(64) << 20;
const int GHXmlInput::MAX_DEPTH = 131072;
// Our documents nest a few levels; a server's a few more.
const int GHXmlInput::MAX_DOCUMENT_DEPTH = 256;
// Our elements carry at most seven attributes, an outside GPX root a dozen namespaces.
const int GHXmlInput::MAX_ATTRIBUTES_PER_TAG = 64;

namespace {

const char UTF16_LE_MARK[] = "\xFF\xFE";
const char UTF16_BE_MARK[] = "\xFE\xFF";
const char UTF8_MARK[] = "\xEF\xBB\xBF";
// The IANA number of UTF-8, by which a codec says it is that one.
const int UTF8_MIB = 106;
// How much of a UTF-16 file's start is looked at for its XML declaration.
const int DECLARATION_SPAN = 1024;

// Whether the byte scan can read the encoding a declaration names: every ASCII character its own single byte, and no
// other character made of such bytes. Decided by the codec the name resolves to, which is the one the parser decodes
// with, aliases included ("latin1", "cp1252"): UTF-8, or a single-byte codec in which ASCII is itself. A name no codec
// answers is refused here as the parser would refuse it.
bool isAsciiCompatible(const QStringRef& encoding)
{
    if (encoding.isEmpty())
        return true;
    const QTextCodec* codec = QTextCodec::codecForName(encoding.toLatin1());
    if (!codec)
        return false;
    if (codec->mibEnum() == UTF8_MIB)
        return true;
    QByteArray bytes(256, '\0');
    for (int byte = 0; byte < 256; ++byte)
        bytes[byte] = char(byte);
    // A codec that joins bytes into one character (a multi-byte one) gives fewer than one character a byte.
    const QString decoded = codec->toUnicode(bytes.constData() + 1, 255);
    if (decoded.size() != 255)
        return false;
    for (int byte = 1; byte < 0x80; ++byte) {
        if (decoded.at(byte - 1) != QChar(byte))
            return false;
    }
    return true;
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void appendUtf8(QByteArray& out, uint code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Where the XML declaration at the start of a text names its encoding.
struct DeclaredEncoding
{
    bool declaration = false; // the text starts with one
    int end = -1; // of the declaration ("?>"), or -1 when it does not end within the text
    int start = -1; // of the name, or -1 when the declaration names none or is malformed
    int size = 0;
};

DeclaredEncoding declaredEncoding(const QByteArray& text)
{
    DeclaredEncoding declared;
    if (!text.startsWith("<?xml") || text.size() < 6 || !isXmlSpace(text.at(5)))
        return declared;
    declared.declaration = true;
    declared.end = text.indexOf("?>");
    const int end = declared.end;
    if (end < 0)
        return declared;
    int at = text.indexOf("encoding", 5);
    if (at < 0 || at > end)
        return declared;
    at += 8;
    while (at < end && isXmlSpace(text.at(at)))
        ++at;
    if (at < end && text.at(at) == '=')
        ++at;
    while (at < end && isXmlSpace(text.at(at)))
        ++at;
    const char quote = at < end ? text.at(at) : '\0';
    const int close = quote == '"' || quote == '\'' ? text.indexOf(quote, at + 1) : -1;
    if (close < 0 || close > end)
        return declared;
    declared.start = at + 1;
    declared.size = close - at - 1;
    return declared;
}

} // namespace

// Passes the file on to the parser as UTF-8, transcoding a UTF-16 file with a byte-order mark, and counts the
// attributes of each tag before the parser sees them. In UTF-8 and its ASCII-based kin markup is ASCII and no other
// character has an ASCII byte, so a byte scan finds every tag and, in it, every '=' before a quote; pairs in
// character data or in a value are no attributes.
class GHXmlInput::Device : public QIODevice
{
public:
    explicit Device(const QString& path) : m_file(path), m_source(&m_file) {}
    explicit Device(const QByteArray& content) : m_source(&m_buffer) { m_buffer.setData(content); }

    [[nodiscard]] bool start(QString& failure)
    {
        if (m_source == &m_buffer) {
            m_buffer.open(QIODevice::ReadOnly);
        } else if (!GHDeviceFolders::openRead(m_file.fileName(), m_file)) {
            // A device's file is read only where it is, never through a link, a pipe or a device node.
            failure = QStringLiteral("no regular file that can be read");
            return false;
        }
        const QByteArray mark = m_source->peek(2);
        m_utf16 = mark == UTF16_LE_MARK || mark == UTF16_BE_MARK;
        m_bigEndian = mark == UTF16_BE_MARK;
        if (m_utf16) {
            m_source->read(2);
        } else {
            failure = noteDeclaredEncoding(m_source->peek(DECLARATION_SPAN));
            if (!failure.isEmpty())
                return false;
        }
        // Each UTF-16 unit makes at least one byte of UTF-8.
        const qint64 least = m_utf16 ? (m_source->size() - 2) / 2 : m_source->size();
        if (!m_source->isSequential() && least > MAX_BYTES) {
            failure = tooLarge();
            return false;
        }
        return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    // Empty while the file has passed.
    const QString& refusal() const { return m_refusal; }
    // From now on every byte handed to the parser is appended to copy as well.
    void keepCopy(QByteArray* copy) { m_copy = copy; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (!m_refusal.isEmpty())
            return -1;
        if (!m_utf16) {
            const qint64 count = m_source->read(data, maxSize);
            if (count < 0)
                return refuse(m_source->errorString());
            if (!scan(data, count))
                return -1;
            if (m_copy)
                m_copy->append(data, int(count));
            return count;
        }
        while (m_pendingStart == m_pending.size()) {
            m_pending.clear();
            m_pendingStart = 0;
            if (!transcodePiece())
                return m_refusal.isEmpty() ? 0 : -1;
        }
        const qint64 count = qMin<qint64>(maxSize, m_pending.size() - m_pendingStart);
        std::memcpy(data, m_pending.constData() + m_pendingStart, size_t(count));
        if (m_copy)
            m_copy->append(data, int(count));
        m_pendingStart += int(count);
        return count;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 refuse(const QString& reason)
    {
        m_refusal = reason;
        return -1;
    }

    static QString tooLarge() { return QStringLiteral("the file is larger than %1 bytes of UTF-8").arg(MAX_BYTES); }
    static QString unendedDeclaration()
    {
        return QStringLiteral("the XML declaration does not end within %1 bytes").arg(DECLARATION_SPAN);
    }

    // The next piece of a UTF-16 file as UTF-8 in m_pending; false at the end of the file or on a refusal. The
    // first piece reaches past the XML declaration, whose encoding then names what the parser is given.
    [[nodiscard]] bool transcodePiece()
    {
        char raw[32768];
        do {
            const qint64 count = m_source->read(raw, sizeof raw);
            if (count < 0) {
                refuse(m_source->errorString());
                return false;
            }
            if (count == 0) {
                if (m_haveOddByte || m_highSurrogate != 0)
                    refuse(QStringLiteral("the UTF-16 text ends inside a character"));
                break;
            }
            if (!transcode(raw, count))
                return false;
        } while (m_pending.isEmpty() ||
                 (!m_declarationSeen && m_pending.size() < DECLARATION_SPAN && !m_pending.contains("?>")));
        if (!m_declarationSeen) {
            m_declarationSeen = true;
            if (!declareUtf8())
                return false;
        }
        return !m_pending.isEmpty() && scan(m_pending.constData(), m_pending.size());
    }

    [[nodiscard]] bool transcode(const char* raw, qint64 count)
    {
        for (qint64 i = 0; i < count; ++i) {
            if (!m_haveOddByte) {
                m_oddByte = uchar(raw[i]);
                m_haveOddByte = true;
                continue;
            }
            m_haveOddByte = false;
            const uchar byte = uchar(raw[i]);
            const ushort unit = m_bigEndian ? ushort(m_oddByte << 8 | byte) : ushort(byte << 8 | m_oddByte);
            if (m_highSurrogate != 0) {
                if (!QChar::isLowSurrogate(unit)) {
                    refuse(QStringLiteral("the UTF-16 text holds an unpaired surrogate"));
                    return false;
                }
                appendUtf8(m_pending, QChar::surrogateToUcs4(m_highSurrogate, unit));
                m_highSurrogate = 0;
            } else if (QChar::isHighSurrogate(unit)) {
                m_highSurrogate = unit;
            } else if (QChar::isLowSurrogate(unit)) {
                refuse(QStringLiteral("the UTF-16 text holds an unpaired surrogate"));
                return false;
            } else {
                appendUtf8(m_pending, unit);
            }
        }
        return true;
    }

    // The parser would follow an encoding named in the declaration and read the UTF-8 it is given as UTF-16: the name
    // is made "UTF-8". A declaration that names an encoding other than UTF-16 contradicts the byte-order mark.
    [[nodiscard]] bool declareUtf8()
    {
        const DeclaredEncoding declared = declaredEncoding(m_pending);
        if (!declared.declaration)
            return true;
        // The first piece may reach past the span; the bound is the one a UTF-8 file has.
        if (declared.end < 0 || declared.end + 2 > DECLARATION_SPAN) {
            refuse(unendedDeclaration());
            return false;
        }
        if (declared.start < 0)
            return true; // none, or malformed: the parser says so
        const QByteArray name = m_pending.mid(declared.start, declared.size).toUpper();
        if (name != "UTF-16" && name != "UTF-16LE" && name != "UTF-16BE") {
            refuse(QStringLiteral("the file declares the encoding %1 but starts with a UTF-16 byte-order mark")
                       .arg(QString::fromLatin1(name)));
            return false;
        }
        m_pending.replace(declared.start, declared.size, "UTF-8");
        return true;
    }

    // The parser decodes a single-byte encoding by the codec of its name, which turns a byte the encoding does not
    // define into a replacement character without an error; such a file is refused here, as the parser refuses bytes
    // that are not UTF-8 under a UTF-8 declaration. Which bytes are defined is asked of that same codec. False for a
    // declaration that does not end within the bytes looked at: the encoding it names would go unchecked. Refused
    // too, before the parser sees a byte, is an encoding in which ASCII is not itself (UTF-16 without its mark): the
    // byte scan would not see its markup. Empty when the file may be read.
    [[nodiscard]] QString noteDeclaredEncoding(const QByteArray& start)
    {
        // After a UTF-8 byte-order mark the declaration is still the parser's to follow.
        const bool utf8Mark = start.startsWith(UTF8_MARK);
        const QByteArray head = utf8Mark ? start.mid(int(sizeof UTF8_MARK) - 1) : start;
        const DeclaredEncoding declared = declaredEncoding(head);
        if (declared.declaration && declared.end < 0)
            return unendedDeclaration();
        if (declared.start < 0)
            return QString();
        const QByteArray name = head.mid(declared.start, declared.size);
        const QString encoding = QString::fromLatin1(name);
        // By the codec the name resolves to, as the parser takes it: "utf8" is UTF-8 too.
        const QTextCodec* codec = QTextCodec::codecForName(name);
        const bool utf8 = codec && codec->mibEnum() == UTF8_MIB;
        if (utf8Mark && !utf8)
            return QStringLiteral("the file declares the encoding %1 but starts with a UTF-8 byte-order mark")
                .arg(encoding);
        if (!isAsciiCompatible(QStringRef(&encoding)))
            return QStringLiteral("the encoding %1 is not read").arg(encoding);
        if (utf8 || !codec)
            return QString(); // the parser checks UTF-8, and reports a name it does not know (an empty one)
        m_singleByteEncoding = encoding;
        m_undefinedBytes.fill(false);
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            const char raw = char(byte);
            const QString decoded = codec->toUnicode(&raw, 1);
            m_undefinedBytes[size_t(byte)] = decoded.size() != 1 || decoded.at(0) == QChar::ReplacementCharacter;
        }
        return QString();
    }

    [[nodiscard]] bool scan(const char* data, qint64 count)
    {
        m_given += count;
        if (m_given > MAX_BYTES) {
            refuse(tooLarge());
            return false;
        }
        if (!m_singleByteEncoding.isEmpty()) {
            for (qint64 i = 0; i < count; ++i) {
                if (m_undefinedBytes[uchar(data[i])]) {
                    refuse(QStringLiteral("the byte 0x%1 at offset %2 is not a character of the declared encoding %3")
                               .arg(uint(uchar(data[i])), 2, 16, QLatin1Char('0'))
                               .arg(m_given - count + i)
                               .arg(m_singleByteEncoding));
                    return false;
                }
            }
        }
        if (std::memchr(data, '\0', size_t(count))) {
            // UTF-16 without a byte-order mark and UTF-32 carry NUL bytes in every ASCII character; XML never holds
            // one.
            refuse(QStringLiteral("a NUL byte (the file is neither UTF-8 nor UTF-16 with a byte-order mark)"));
            return false;
        }
        // Text and attribute values are passed over to the next '<' or closing quote; only the bytes of a tag are
        // looked at one by one.
        qint64 i = 0;
        while (i < count) {
            switch (m_place) {
            case Place::Text: {
                const void* less = std::memchr(data + i, '<', size_t(count - i));
                if (!less)
                    return true;
                i = static_cast<const char*>(less) - data + 1;
                m_place = Place::TagStart;
                break;
            }
            case Place::TagStart:
                // Comments, CDATA sections, declarations and processing instructions hold no attributes; what they
                // hold is passed over to their end, so that neither a quote nor a "<!D" in them is taken for markup.
                if (data[i] == '!') {
                    m_place = Place::Bang;
                    ++i;
                    break;
                }
                if (data[i] == '?') {
                    passOver("?>");
                    ++i;
                    break;
                }
                m_place = Place::Tag;
                m_attributes = 0;
                m_afterEquals = false;
                break;
            case Place::Bang:
                // Our files have no document type declaration. Qt bounds each entity's expansion but not how often
                // one is used, and applies a DTD's attribute defaults to every tag: refused before the parser sees
                // it, whichever of its calls a reader uses.
                if (data[i] == 'D') {
                    refuse(QStringLiteral("a document type declaration is not read"));
                    return false;
                }
                if (data[i] == '-') {
                    m_place = Place::BangDash;
                    ++i;
                } else if (data[i] == '[') {
                    passOver("]]>");
                    ++i;
                } else {
                    m_place = Place::Text; // not well-formed: the parser says so
                }
                break;
            case Place::BangDash:
                // A comment's end is looked for only after its whole start, as the parser does.
                if (data[i] == '-') {
                    passOver("-->");
                    ++i;
                } else {
                    m_place = Place::Text;
                }
                break;
            case Place::Passed: {
                // The ends are a repeated character and '>': a mismatch on that character keeps what matched.
                const char c = data[i++];
                if (c == m_end[m_matched]) {
                    if (m_end[++m_matched] == '\0')
                        m_place = Place::Text;
                } else if (c != m_end[0]) {
                    m_matched = 0;
                }
                break;
            }
            case Place::Tag: {
                const char c = data[i++];
                if (m_afterEquals) {
                    if (isXmlSpace(c))
                        break;
                    m_afterEquals = false;
                    if (c == '"' || c == '\'') {
                        if (++m_attributes > MAX_ATTRIBUTES_PER_TAG) {
                            refuse(QStringLiteral("a tag with more than %1 attributes").arg(MAX_ATTRIBUTES_PER_TAG));
                            return false;
                        }
                        m_quote = c;
                        m_place = Place::Value;
                        break;
                    }
                }
                if (c == '=')
                    m_afterEquals = true;
                else if (c == '>')
                    m_place = Place::Text;
                else if (c == '<')
                    m_place = Place::TagStart; // not well-formed: the parser says so
                break;
            }
            case Place::Value: {
                const void* close = std::memchr(data + i, m_quote, size_t(count - i));
                if (!close)
                    return true;
                i = static_cast<const char*>(close) - data + 1;
                m_place = Place::Tag;
                break;
            }
            }
        }
        return true;
    }

    void passOver(const char* end)
    {
        m_place = Place::Passed;
        m_end = end;
        m_matched = 0;
    }

    QFile m_file;
    QBuffer m_buffer;
    QIODevice* m_source; // the file or the buffer
    bool m_utf16 = false;
    bool m_bigEndian = false;
    bool m_declarationSeen = false;
    bool m_haveOddByte = false;
    uchar m_oddByte = 0;
    ushort m_highSurrogate = 0;
    QByteArray m_pending; // transcoded, not yet handed on
    int m_pendingStart = 0;
    qint64 m_given = 0;
    QString m_refusal;
    // Where the scan stands between reads: in character data, just after a '<', a "<!" or a "<!-", inside a tag,
    // inside one of its attribute values (closed by m_quote), or inside a comment, CDATA section or processing
    // instruction (closed by m_end, of which m_matched characters are seen).
    enum class Place { Text, TagStart, Bang, BangDash, Tag, Value, Passed };
    Place m_place = Place::Text;
    const char* m_end = "";
    int m_matched = 0;
    QByteArray* m_copy = nullptr;
    char m_quote = '"';
    int m_attributes = 0; // of the current tag
    bool m_afterEquals = false;
    QString m_singleByteEncoding; // as declared, when it is not UTF-8
    std::array<bool, 256> m_undefinedBytes{};
};

GHXmlInput::GHXmlInput(const QString& path) : m_device(new Device(path)) {}

GHXmlInput::GHXmlInput(const QByteArray& content) : m_device(new Device(content)) {}

GHXmlInput::~GHXmlInput()
{
    m_reader.setDevice(nullptr);
}

bool GHXmlInput::open()
{
    m_reader.clear();
    m_depth = 0;
    m_documentFailure.clear();
    if (!m_device->start(m_openFailure))
        return false;
    m_reader.setDevice(m_device.get());
    return true;
}

GHXmlInput::TokenType GHXmlInput::next()
{
    const QXmlStreamReader::TokenType token = m_reader.readNext();
    switch (token) {
    case QXmlStreamReader::StartElement:
        if (++m_depth > MAX_DEPTH)
            m_reader.raiseError(QStringLiteral("elements nested more than %1 deep").arg(MAX_DEPTH));
        break;
    case QXmlStreamReader::EndElement: --m_depth; break;
    case QXmlStreamReader::StartDocument:
        if (!isAsciiCompatible(m_reader.documentEncoding()))
            m_reader.raiseError(
                QStringLiteral("the encoding %1 is not read").arg(m_reader.documentEncoding().toString()));
        break;
    case QXmlStreamReader::DTD:
        // Our files have none. Qt bounds each entity's expansion but not how often one is used, and applies a DTD's
        // attribute defaults to every tag.
        m_reader.raiseError(QStringLiteral("a document type declaration is not read"));
        break;
    default: break;
    }
    // The parser takes a refused read for the end of the file, which after the root element is no error to it.
    if (!m_reader.hasError() && !m_device->refusal().isEmpty())
        m_reader.raiseError(m_device->refusal());
    return token;
}

QString GHXmlInput::readText()
{
    QString text;
    next();
    while (!m_reader.atEnd()) {
        if (m_reader.isEndElement())
            return text;
        if (m_reader.isStartElement()) {
            skipElement();
            continue;
        }
        if (m_reader.isCharacters() || m_reader.isEntityReference()) {
            // The usual single piece is copied at its exact size: appending to an empty text would reserve room
            // for growth, and toString() may share the parser's whole buffer; every stored value would keep either.
            const QStringRef piece = m_reader.text();
            if (text.isEmpty())
                text = sharedText(piece.unicode(), piece.size());
            else
                text += piece;
        }
        next();
    }
    return text;
}

QString GHXmlInput::text(const QStringRef& value)
{
    return sharedText(value.unicode(), value.size());
}

QString GHXmlInput::sharedText(const QChar* chars, int size)
{
    if (size == 0 || size > SHARED_TEXT_MAX)
        return QString(chars, size);
    uint hash = uint(size);
    for (int i = 0; i < size; ++i)
        hash = hash * 31 + chars[i].unicode();
    if (!m_shared)
        m_shared.reset(new QString[SHARED_TEXTS]);
    QString& slot = m_shared[(hash * 0x9E3779B1u) >> (32 - SHARED_TEXT_BITS)];
    if (slot.size() != size || std::memcmp(slot.constData(), chars, size_t(size) * sizeof(QChar)) != 0)
        slot = QString(chars, size);
    return slot;
}

// A loop, not recursion: the nesting of a foreign subtree is the file's to choose.
void GHXmlInput::skipElement()
{
    int level = 0;
    next();
    while (!m_reader.atEnd()) {
        if (m_reader.isStartElement()) {
            ++level;
        } else if (m_reader.isEndElement()) {
            if (level == 0) {
                next();
                return;
            }
            --level;
        }
        next();
    }
}

bool GHXmlInput::readDocument(QDomDocument& document)
{
    // The builder takes the reader's tokens itself, past next(): the document is read through next() first, and
    // built only when it passed, from the very bytes that passed.
    if (!open())
        return false;
    QByteArray passed;
    m_device->keepCopy(&passed);
    int depth = 0;
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = next();
        // A built document is copied and freed by recursion, a call per level.
        if (token == QXmlStreamReader::StartElement && ++depth > MAX_DOCUMENT_DEPTH)
            m_reader.raiseError(
                QStringLiteral("elements nested more than %1 deep in a document").arg(MAX_DOCUMENT_DEPTH));
        else if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    m_device->keepCopy(nullptr);
    if (!failure().isEmpty())
        return false;
    QXmlStreamReader builder(passed); // our own: the bytes that just passed through next()
    QString error;
    int line = 0;
    int column = 0;
    if (!document.setContent(&builder, false, &error, &line, &column)) {
        m_documentFailure = QStringLiteral("%1 (line %2, column %3)").arg(error).arg(line).arg(column);
        return false;
    }
    return true;
}

QString GHXmlInput::failure() const
{
    if (!m_openFailure.isEmpty())
        return m_openFailure;
    if (!m_documentFailure.isEmpty())
        return m_documentFailure;
    if (!m_device->refusal().isEmpty())
        return m_device->refusal();
    if (m_reader.hasError()) {
        return QStringLiteral("%1 (line %2, column %3)")
            .arg(m_reader.errorString())
            .arg(m_reader.lineNumber())
            .arg(m_reader.columnNumber());
    }
    return QString();
}
