#ifndef JXINITEXT_H
#define JXINITEXT_H

#include <QByteArray>

// Changes to an INI file of a device made as text, so that the lines the device reads and this program does not
// know keep every byte.
namespace JXIniText {

// The text with the top-level key (before any section, or in "[General]") set to value: its last line changed
// after the "=", or, when there is none, one line "key=value" added before the first other section (at the end
// without one), with the file's own line end. False when key or value cannot be one line of such a file.
[[nodiscard]] bool withTopLevelValue(const QByteArray& text, const QByteArray& key, const QByteArray& value,
                                     QByteArray& result);

} // namespace JXIniText

#endif
