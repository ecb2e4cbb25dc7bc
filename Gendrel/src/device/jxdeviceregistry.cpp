// Matching a found device against the registry's rows.
#include "device/jxdeviceregistry.h"

#include "jxlog.h"

// Returns a pointer into rows, valid only while rows is not resized; the first row whose Latin-1
// matchText occurs in signature wins.
stRegDevInfo* JXDeviceRegistry::getRegistryDevice(QByteArray signature, QVector<stRegDevInfo>& rows)
{
    JX_DEBUG << "ba=" << signature;
    for (stRegDevInfo& row : rows) {
        JX_DEBUG << "image signature=" << row.matchText;
        if (signature.contains(row.matchText.toLatin1()))
            return &row;
    }
    return nullptr;
}

// A row matches once when any ':'-separated word occurs in vendor, ignoring case: "abc:vexmor"
// matches "VEXMOR Inc"; an empty word matches any vendor.
QVector<stRegDevInfo*> JXDeviceRegistry::getRegistryDevices(QString vendor, QVector<stRegDevInfo>& rows)
{
    QVector<stRegDevInfo*> matches;
    for (stRegDevInfo& row : rows) {
        const QStringList words = row.matchText.split(QLatin1Char(':'));
        for (const QString& word : words) {
            if (word.isEmpty() || vendor.contains(word, Qt::CaseInsensitive)) {
                matches.append(&row);
                break;
            }
        }
    }
    return matches;
}
