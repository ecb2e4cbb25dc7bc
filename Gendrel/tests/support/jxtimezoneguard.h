#ifndef JXTIMEZONEGUARD_H
#define JXTIMEZONEGUARD_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtGlobal>

#include <time.h>

// Sets the process time zone (TZ) for its lifetime; the previous one comes back even when a check fails. An empty
// zone leaves the current one in force.
class JXTimeZoneGuard
{
public:
    explicit JXTimeZoneGuard(const QByteArray& zone) : m_hadZone(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        if (!zone.isEmpty()) {
            qputenv("TZ", zone);
            tzset();
        }
    }
    ~JXTimeZoneGuard()
    {
        if (m_hadZone)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    // The zones a date test runs under: one without clock changes, two that move their clocks at 02:00 on either
    // side of UTC (Berlin on 31 March 2024, New York on 10 March 2024), and two whose clocks skip midnight (Santiago
    // on 11 September 2022, Beirut on 26 March 2023).
    static QList<QByteArray> testZones()
    {
        return {"UTC", "Europe/Berlin", "America/New_York", "America/Santiago", "Asia/Beirut"};
    }
    // Whether the system has the zone's rules; a test skips a zone it lacks rather than run under UTC unnoticed.
    static bool isAvailable(const QByteArray& zone)
    {
        return zone.isEmpty() || QFile::exists(QLatin1String("/usr/share/zoneinfo/") + QString::fromLatin1(zone));
    }

    JXTimeZoneGuard(const JXTimeZoneGuard&) = delete;
    JXTimeZoneGuard& operator=(const JXTimeZoneGuard&) = delete;

private:
    bool m_hadZone;
    QByteArray m_old;
};

#endif // JXTIMEZONEGUARD_H
