/*
 * Keeps speed and bearing as 32-bit integers in ten-thousandths, each with a flag saying whether
 * it is set. The float setters scale by 10000 and pass the result through the truncation helper,
 * which clears the value with a warning when it does not fit. setLiveData takes integers that are
 * already in stored form, where the lowest qint32 means none. set copies provider, speed, bearing,
 * altitude, timestamp and position from another location.
 */
#include "location/ghlivelocation.h"

#include <limits>

#include "ghtruncate_p.h"

namespace {

// The value that marks a missing speed or bearing in setLiveData's integers.
const qint32 NO_VALUE = std::numeric_limits<qint32>::min();

// The stored form of a value times 10000, in single precision; false when it has none.
[[nodiscard]] bool storedForm(float value, qint32& stored, const char* caller)
{
    // For example, 12.5f is stored as 125000. A NaN, or any value beyond about ±214748, fails the
    // range test.
    if (ghTruncateToInt(static_cast<double>(value * 10000.0f), stored))
        return true;
    qWarning("%s: %g has no stored form; clearing it", caller, static_cast<double>(value));
    return false;
}

} // namespace

GHLiveLocation::GHLiveLocation(const QString& provider)
    : m_hasSpeed(false), m_speed(0), m_hasBearing(false), m_bearing(0), m_provider(provider)
{
}

GHLiveLocation::~GHLiveLocation() = default;

float GHLiveLocation::getSpeed() const
{
    // An unset speed is stored as 0, so it reads back as 0, and callers need the flag to tell it
    // apart from a real 0. A stored 125000 reads as 12.5.
    return static_cast<float>(m_speed) / 10000.0f;
}

void GHLiveLocation::setSpeed(float speed)
{
    qint32 stored = 0;
    m_hasSpeed = storedForm(speed, stored, "GHLiveLocation::setSpeed");
    m_speed = m_hasSpeed ? stored : 0;
}

float GHLiveLocation::getBearing() const
{
    return static_cast<float>(m_bearing) / 10000.0f;
}

void GHLiveLocation::setBearing(float bearing)
{
    qint32 stored = 0;
    m_hasBearing = storedForm(bearing, stored, "GHLiveLocation::setBearing");
    m_bearing = m_hasBearing ? stored : 0;
}

void GHLiveLocation::setLiveData(int speed, int bearing, int altitude)
{
    // An incoming 0 counts as a real value; only NO_VALUE clears it.
    m_hasSpeed = speed != NO_VALUE;
    m_speed = m_hasSpeed ? speed : 0;
    m_hasBearing = bearing != NO_VALUE;
    m_bearing = m_hasBearing ? bearing : 0;
    setInternalAltitude(altitude);
}

void GHLiveLocation::set(const GHLiveLocation* other)
{
    if (!other) {
        qWarning("GHLiveLocation::set: no location to copy");
        return;
    }
    m_provider = other->m_provider;
    m_hasSpeed = other->m_hasSpeed;
    m_speed = other->m_speed;
    m_hasBearing = other->m_hasBearing;
    m_bearing = other->m_bearing;
    m_altitude = other->m_altitude;
    m_hasAltitude = other->m_hasAltitude;
    setTimestamp(other->getTimestamp());
    setLatLng(other->getLatitude(), other->getLongitude());
}
