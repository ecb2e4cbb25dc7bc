#include "device/volume/jxinitext.h"

namespace JXIniText {

namespace {

bool isOneLine(const QByteArray& text)
{
    return !text.contains('\n') && !text.contains('\r') && !text.contains('\0');
}

} // namespace

bool withTopLevelValue(const QByteArray& text, const QByteArray& key, const QByteArray& value, QByteArray& result)
{
    const QByteArray name = key.trimmed();
    if (name.isEmpty() || name != key || !isOneLine(key) || !isOneLine(value) || key.contains('=') ||
        key.startsWith('[') || key.startsWith(';') || key.startsWith('#'))
        return false;
    const QByteArray lineEnd =
        text.contains("\r\n") || !text.contains('\n') ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    bool topLevel = true;
    int valueStart = -1; // of the key's last line
    int valueEnd = -1;
    int insertAt = -1; // the first line of a section other than "General"
    for (int start = 0; start < text.size();) {
        // Lines end as the INI reader ends them: at a line feed, a carriage return, or both.
        int end = start;
        while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
            ++end;
        int next = end;
        if (next < text.size())
            next += text.mid(next, 2) == "\r\n" ? 2 : 1;
        const QByteArray line = text.mid(start, end - start);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            const int close = trimmed.indexOf(']');
            topLevel = close > 0 && trimmed.mid(1, close - 1).trimmed() == "General";
            if (!topLevel && insertAt < 0)
                insertAt = start;
        } else if (topLevel && !trimmed.startsWith(';') && !trimmed.startsWith('#')) {
            const int equals = line.indexOf('=');
            if (equals > 0 && line.left(equals).trimmed() == name) {
                valueStart = start + equals + 1;
                while (valueStart < end && (text.at(valueStart) == ' ' || text.at(valueStart) == '\t'))
                    ++valueStart;
                valueEnd = end;
            }
        }
        start = next;
    }
    if (valueStart >= 0) {
        result = text.left(valueStart) + value + text.mid(valueEnd);
        return true;
    }
    const QByteArray added = name + '=' + value + lineEnd;
    if (insertAt >= 0) {
        result = text.left(insertAt) + added + text.mid(insertAt);
        return true;
    }
    // A last line without its end gets one, so that the new line is a line of its own.
    result = text;
    if (!result.isEmpty() && !result.endsWith('\n') && !result.endsWith('\r'))
        result += lineEnd;
    result += added;
    return true;
}

} // namespace JXIniText
