#ifndef ROUNDTRIPSUPPORT_H
#define ROUNDTRIPSUPPORT_H

// What the round-trip targets share: the values a document is built from, taken from the fuzzer's bytes, the count
// of warnings that tells a refusal with a reason from a silent one, and the field-by-field comparison that aborts
// with both values shown.

#include "xml/ghxmlsupport.h"

#include "jxxmltexts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace JXRoundTrip {

inline int warningCount_ = 0;

// Quiet, but counting the warnings: a writer that refuses a document says why.
inline void countWarnings()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg || type == QtCriticalMsg)
            ++warningCount_;
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(message));
            std::abort();
        }
    });
}

inline int warnings()
{
    return warningCount_;
}

// For LLVMFuzzerInitialize: the application the writers' files need, and the warnings counted.
inline void start(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    countWarnings();
}

// Writes through the writer; false when it refused, which it must have said why.
template <class Writer>
bool writes(Writer&& writer, const QString& path)
{
    const int before = warnings();
    if (writer.writeFile(path))
        return true;
    if (warnings() == before) {
        std::fprintf(stderr, "round-trip check failed: the writer refused without a logged reason\n");
        std::abort();
    }
    return false;
}

// The values of a document, drawn from the fuzzer's bytes.
class Values
{
public:
    Values(const uint8_t* data, size_t size) : m_input(data, size) {}

    int count(int max) { return m_input.ConsumeIntegralInRange<int>(0, max); }
    bool flag() { return m_input.ConsumeBool(); }

    // Any Unicode: code units as they come (controls, unpaired surrogates, noncharacters), UTF-8 text, numbers at
    // their limits, or one of the texts that markup or line-end handling could change.
    QString text()
    {
        switch (m_input.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return QString();
        case 1: {
            QString units;
            const int length = m_input.ConsumeIntegralInRange<int>(0, 24);
            for (int i = 0; i < length; ++i)
                units += QChar(m_input.ConsumeIntegral<ushort>());
            return units;
        }
        case 2:
            return QString::fromUtf8(QByteArray::fromStdString(m_input.ConsumeRandomLengthString(48)));
        case 3:
            return QString::number(number());
        case 4: {
            static const char* const tricky[] = {
                " ",         "\r\n",        "\r",          "\n",           "\t",         " a ",    "a\r\nb\rc\n",
                "&amp;",     "]]>",         "<!-- x -->",  "<a x='1'/>",   "\"'",        "1e308",  "-0",
                "NaN",       "+inf",        "0x10",        "  12  ",       "\\ENG a\\GER b",
                "\xF0\x9F\x9A\xB4", "\xC3\xA9\xE2\x80\xA8", "\xEF\xBB\xBF\x62om"};
            return QString::fromUtf8(tricky[m_input.ConsumeIntegralInRange<size_t>(0, std::size(tricky) - 1)]);
        }
        default: {
            // Pairs like x='1' in character data, more than a tag may carry attributes.
            QString pairs;
            const int repeat = m_input.ConsumeIntegralInRange<int>(60, 70);
            for (int i = 0; i < repeat; ++i)
                pairs += QStringLiteral("x='1' ");
            return pairs;
        }
        }
    }

    qint64 number()
    {
        static const qint64 limits[] = {0,           1,          -1,          INT_MAX,           INT_MIN,
                                        UINT_MAX,    qint64(UINT_MAX) + 1,    SHRT_MAX,          USHRT_MAX,
                                        LLONG_MAX,   LLONG_MIN};
        if (m_input.ConsumeBool())
            return limits[m_input.ConsumeIntegralInRange<size_t>(0, std::size(limits) - 1)];
        return m_input.ConsumeIntegral<qint64>();
    }

    int integer()
    {
        static const int limits[] = {0, 1, -1, INT_MAX, INT_MIN, SHRT_MAX, USHRT_MAX, 255};
        if (m_input.ConsumeBool())
            return limits[m_input.ConsumeIntegralInRange<size_t>(0, std::size(limits) - 1)];
        return m_input.ConsumeIntegral<int>();
    }

    // A UTC time anywhere Qt holds one, the years before 1 and after 9999 too.
    QDateTime time()
    {
        static const qint64 limits[] = {0, -1, 4294967295LL, 4294967296LL, 253402300799LL, 253402300800LL,
                                        -62135596800LL, -62135596801LL};
        const qint64 seconds = m_input.ConsumeBool()
                                   ? limits[m_input.ConsumeIntegralInRange<size_t>(0, std::size(limits) - 1)]
                                   : m_input.ConsumeIntegralInRange<qint64>(-400000000000LL, 400000000000LL);
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    }

private:
    FuzzedDataProvider m_input;
};

// What a writer makes of a text: GHXmlSupport leaves out the characters XML cannot hold, and by design a text of
// nothing else is unset.
inline QString written(const QString& text)
{
    return GHXmlSupport::xmlText(text);
}

// XML's white space only: blank, tab, line feed and carriage return.
inline bool isBlank(const QString& text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            return false;
    }
    return true;
}

inline QByteArray shown(const QString& text)
{
    QByteArray result;
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code >= 0x20 && code < 0x7F && code != '\\')
            result += char(code);
        else
            result += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0')).toLatin1();
    }
    return result;
}

// A null and an empty text are the same: an unset value reads back as either.
inline void same(const QString& field, const QString& expected, const QString& actual)
{
    if (expected == actual)
        return;
    std::fprintf(stderr, "%s: wrote \"%s\", read \"%s\"\n", qUtf8Printable(field), shown(expected).constData(),
                 shown(actual).constData());
    std::abort();
}

inline void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "round-trip check failed: %s\n", what);
    std::abort();
}

// The written file again, with some of its texts in pieces as another writer may put them: split by a comment,
// by a CDATA section, by a character reference, or by all three. Each piece holds the same characters: an entity or
// a character stays whole, and a CDATA section only holds text without entities.
inline void writeSomeTextsInPieces(const QString& path, Values& values)
{
    QFile file(path);
    require(file.open(QIODevice::ReadOnly), "the written file cannot be read");
    const QByteArray xml = file.readAll();
    file.close();
    // The characters of a text as written: an entity or character reference, or one UTF-8 sequence.
    const auto unitsOf = [](const QByteArray& text) {
        QList<QByteArray> units;
        for (int i = 0; i < text.size();) {
            const uchar lead = uchar(text.at(i));
            int length = 1;
            if (lead == '&')
                length = text.indexOf(';', i) - i + 1;
            else if (lead >= 0xF0)
                length = 4;
            else if (lead >= 0xE0)
                length = 3;
            else if (lead >= 0xC0)
                length = 2;
            length = qBound(1, length, text.size() - i);
            units << text.mid(i, length);
            i += length;
        }
        return units;
    };
    const auto join = [](const QList<QByteArray>& units, int from, int to) {
        QByteArray text;
        for (int i = from; i < to; ++i)
            text += units.at(i);
        return text;
    };
    // Decoded here: QString::fromUtf8 would drop a U+FEFF as a byte-order mark.
    const auto reference = [](const QByteArray& unit) {
        if (unit.startsWith('&'))
            return unit;
        static const uchar leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        uint code = uchar(unit.at(0)) & leadBits[unit.size()];
        for (int i = 1; i < unit.size(); ++i)
            code = code << 6 | (uchar(unit.at(i)) & 0x3F);
        return "&#" + QByteArray::number(code) + ";";
    };
    const auto cdata = [](const QByteArray& text) {
        return text.contains('&') ? "<!-- x -->" + text : "<![CDATA[" + text + "]]>";
    };
    const QByteArray result = jxReplaceTexts(xml, [&](const QByteArray& text) -> QByteArray {
        if (isBlank(QString::fromUtf8(text)))
            return text;
        const QList<QByteArray> units = unitsOf(text);
        const int half = units.size() / 2;
        const QByteArray first = join(units, 0, half), second = join(units, half, units.size());
        switch (values.count(4)) {
        case 1: return first + "<!-- piece -->" + second;
        case 2: return first + cdata(second);
        case 3: return first + reference(units.at(half)) + join(units, half + 1, units.size());
        case 4:
            return reference(units.at(0)) + "<!---->" + join(units, 1, qMax(1, half)) +
                   cdata(join(units, qMax(1, half), units.size()));
        default: return text;
        }
    });
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(result) == result.size(),
            "the file in pieces cannot be written");
}

} // namespace JXRoundTrip

#endif
