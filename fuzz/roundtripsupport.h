#ifndef ROUNDTRIPSUPPORT_H
#define ROUNDTRIPSUPPORT_H

// What the round-trip targets share: the values a document is built from, taken from the fuzzer's bytes, the count
// of warnings that tells a refusal with a reason from a silent one, and the field-by-field comparison that aborts
// with both values shown.

#include "util/ghxmlsupport.h"

#include <QCoreApplication>
#include <QDateTime>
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

} // namespace JXRoundTrip

#endif
