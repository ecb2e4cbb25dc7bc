// libFuzzer target for the change of one top-level key of a device's INI file as text (the map device's
// "data/version.ini"): the rest of the file keeps every byte, and setting the same value again changes nothing.

#include <QByteArray>

#include <cstdint>

#include "device/volume/jxinitext.h"
#include "fuzzsupport.h"

using JXFuzz::require;

namespace {

// The part of before that after replaced, and what replaced it: both ends kept as they were.
void changedParts(const QByteArray& before, const QByteArray& after, QByteArray& removed, QByteArray& added)
{
    const int shorter = qMin(before.size(), after.size());
    int prefix = 0;
    while (prefix < shorter && before.at(prefix) == after.at(prefix))
        ++prefix;
    int suffix = 0;
    while (suffix < shorter - prefix && before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    removed = before.mid(prefix, before.size() - prefix - suffix);
    added = after.mid(prefix, after.size() - prefix - suffix);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    JXFuzz::silenceMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    for (const QByteArray& key : {QByteArray("version"), QByteArray("dat")}) {
        const QByteArray value = "2.0.0.0";
        QByteArray changed;
        require(JXIniText::withTopLevelValue(text, key, value, changed), "a plain key and value refused");
        // One line changed or one line added: no other line end is touched.
        QByteArray removed;
        QByteArray added;
        changedParts(text, changed, removed, added);
        require(!removed.contains('\n') && !removed.contains('\r'), "a line end of the file went");
        require(added.count('\n') <= 2, "more than one line added, with the end of the last");
        require(changed.contains(value), "the value is not there");
        QByteArray again;
        require(JXIniText::withTopLevelValue(changed, key, value, again) && again == changed,
                "setting the same value again changed the file");
        // Two lines or a cut value are refused, whatever the file.
        QByteArray refused;
        require(!JXIniText::withTopLevelValue(text, key, "1\r\nx=2", refused), "a value of two lines taken");
        require(!JXIniText::withTopLevelValue(text, key, QByteArray("1\0x", 3), refused), "a zero byte taken");
    }
    return 0;
}
