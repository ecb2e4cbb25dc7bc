/*
 * Turns a user profile into a map of property names to text values and back, through a reader that
 * the constructor picks by format and then owns. JXProfileData keeps the raw bytes and the map:
 * readAll has the reader fill the map, callers read or replace it, and save has the reader write
 * it back. The PSF layouts write into the bytes; for XML the bytes hold the file's path instead,
 * and the file stores each entry as a property element.
 */
#include "profile/jxprofiledata.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include "jxlog.h"
#include "profile/jxprofilereaderpsf.h"
#include "xml/ghxmlinput.h"

// Whole years from a yyyy/MM/dd date to today(), 0 for text that does not parse. A year counts
// only once this year's anniversary is reached: born 1990/06/15, on 2024/03/01 it gives 2024 -
// 1990 - 1 = 33. A 29 February birthday has no date in a common year, and that invalid anniversary
// counts as reached.
int JXProfileReader::ageFromBirthday(const QString& birthday) const
{
    const QDate birth = QDate::fromString(birthday, QStringLiteral("yyyy/MM/dd"));
    if (!birth.isValid())
        return 0;
    const QDate now = today();
    const QDate anniversary(now.year(), birth.month(), birth.day());
    const bool reached = !anniversary.isValid() || now >= anniversary;
    return now.year() - birth.year() - 1 + (reached ? 1 : 0);
}

// Used by layouts that store only an age: age 30 in 2024 gives 1994/01/01, which ageFromBirthday
// turns back into 30 on any day of 2024.
QString JXProfileReader::birthdayFromAge(qint64 age) const
{
    return QString::number(qint64(today().year()) - age) + QLatin1String("/01/01");
}

// Everything before the first NUL, or the whole array when it has none, read as UTF-8.
static QString xmlPath(const QByteArray& raw)
{
    const int end = raw.indexOf('\0');
    return QString::fromUtf8(end < 0 ? raw : raw.left(end));
}

bool JXProfileReaderXML::readAll(QByteArray& raw, QMap<QString, QString>* map)
{
    const QString path = xmlPath(raw);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        JX_WARNING << "cannot open the profile" << path << file.errorString();
        return false;
    }
    return parse(file.readAll(), path, map);
}

bool JXProfileReaderXML::parse(const QByteArray& xmlText, const QString& name, QMap<QString, QString>* map)
{
    GHXmlInput input(xmlText);
    const auto& xml = input.reader();
    if (input.open()) {
        while (!xml.atEnd()) {
            if (input.next() == GHXmlInput::StartElement && xml.name() == QLatin1String("property")) {
                const QXmlStreamAttributes attributes = xml.attributes();
                // Entries are added without clearing the map; a repeated name keeps the last
                // value, and a missing attribute gives an empty string.
                map->insert(attributes.value(QLatin1String("name")).toString(),
                            attributes.value(QLatin1String("value")).toString());
            }
        }
    }
    // A failure after some properties were read still returns false, with those entries left in
    // the map.
    const QString failure = input.failure();
    if (!failure.isEmpty()) {
        JX_WARNING << "the profile" << name << "is not read:" << failure;
        return false;
    }
    return true;
}

QByteArray JXProfileReaderXML::text(const QMap<QString, QString>& map)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("settings"));
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        xml.writeEmptyElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), it.key());
        xml.writeAttribute(QStringLiteral("value"), it.value());
    }
    xml.writeEndDocument();
    return bytes;
}

bool JXProfileReaderXML::save(QByteArray& raw, QMap<QString, QString>* map)
{
    const QString path = xmlPath(raw);
    // QSaveFile replaces the profile only on commit, so a short write or a failed commit leaves
    // the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        JX_WARNING << "cannot create the profile" << path << file.errorString();
        return false;
    }
    const QByteArray bytes = text(*map);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        JX_WARNING << "cannot write the profile" << path << file.errorString();
        return false;
    }
    return true;
}

JXProfileData::JXProfileData(QByteArray& data, ProfileFormat::type format, QObject* parent)
    : QObject(parent), m_data(data)
{
    switch (format) {
    case ProfileFormat::XML: m_reader = new JXProfileReaderXML; break;
    case ProfileFormat::PSF_Obsolete: m_reader = new JXProfileReaderPSF_Obsolete; break;
    case ProfileFormat::PSF_Obsolete_Hemlar30: m_reader = new JXProfileReaderPSF_Obsolete_Hemlar30; break;
    case ProfileFormat::PSF_1_0_0: m_reader = new JXProfileReaderPSF_1_0_0; break;
    case ProfileFormat::PSF_2_0_0: m_reader = new JXProfileReaderPSF_2_0_0; break;
    // Any other format creates no reader, and readAll and save then return false.
    default: break;
    }
}

JXProfileData::~JXProfileData()
{
    delete m_reader.data();
}

bool JXProfileData::readAll()
{
    if (!m_reader) {
        JX_WARNING << "no reader for this profile format";
        return false;
    }
    return m_reader->readAll(m_data, &m_map);
}

bool JXProfileData::save()
{
    if (!m_reader) {
        JX_WARNING << "no reader for this profile format";
        return false;
    }
    return m_reader->save(m_data, &m_map);
}

QMap<QString, QString> JXProfileData::getData() const
{
    return m_map;
}

void JXProfileData::setData(QMap<QString, QString> data)
{
    m_map = data;
}

QString JXProfileData::value(QString key) const
{
    return m_map.value(key);
}

QByteArray JXProfileData::getRawData() const
{
    return m_data;
}

// For zones 1 to 6 of the four families, the high bound takes the next zone's low bound, e.g. User
// MHR.zone3.high takes User MHR.zone4.low; a missing low gives an empty high, and zone 7 is set to
// -1.
void JXProfileData::convertTrainingZoneHighLow()
{
    static const char* const families[] = {"User LTHR", "User MHR", "User MAP", "User FTP"};
    for (const char* family : families) {
        const QString prefix = QLatin1String(family) + QLatin1String(".zone");
        for (int zone = 1; zone <= 6; ++zone)
            m_map.insert(prefix + QString::number(zone) + QLatin1String(".high"),
                         m_map.value(prefix + QString::number(zone + 1) + QLatin1String(".low")));
        m_map.insert(prefix + QLatin1String("7.high"), QStringLiteral("-1"));
    }
}

void JXProfileData::dump() const
{
    for (auto it = m_map.constBegin(); it != m_map.constEnd(); ++it)
        JX_DEBUG << "key=" << it.key() << "  value=" << it.value();
}
