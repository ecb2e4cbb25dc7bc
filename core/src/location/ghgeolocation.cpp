#include "location/ghgeolocation.h"

#include "location/ghpoisearchcursor.h"

GHGeoLocation::GHGeoLocation() : m_cursor(nullptr), m_cursorPosition(0) {}

GHGeoLocation::GHGeoLocation(const QString& address) : m_customAddress(address), m_cursor(nullptr), m_cursorPosition(0)
{
}

void GHGeoLocation::setCursorPosition(GHPoiSearchCursor* cursor, int position)
{
    if (cursor && cursor->moveTo(position)) {
        const GHLatLng point = cursor->getLatLng();
        m_location.setLatLng(point.getLat(), point.getLng());
        m_location.setId(cursor->getId());
    } else if (cursor) {
        // A cursor that cannot reach the row still stands on another one, whose place is not this one's.
        m_location.setLatLng(0, 0);
        m_location.setId(-1);
    }
    m_cursor = cursor;
    m_cursorPosition = position;
}

// Each read moves the cursor first: other locations of the same result move it too. A move that fails leaves the
// cursor on another location's row, so the read answers as for no row.

QString GHGeoLocation::getDisplayName(GHLocale* locale)
{
    if (!m_cursor)
        return m_customName;
    if (!m_cursor->moveTo(m_cursorPosition))
        return QString();
    return m_cursor->getDisplayName(locale);
}

QString GHGeoLocation::getAddress(GHLocale* locale)
{
    if (!m_cursor)
        return QString();
    if (!m_cursor->moveTo(m_cursorPosition))
        return QString();
    return m_cursor->getAddress(locale);
}

QString GHGeoLocation::getIntro(GHLocale* locale)
{
    if (!m_cursor)
        return QString();
    if (!m_cursor->moveTo(m_cursorPosition))
        return QString();
    return m_cursor->getIntro(locale);
}

QString GHGeoLocation::getPhone()
{
    if (!m_cursor)
        return QString();
    if (!m_cursor->moveTo(m_cursorPosition))
        return QString();
    return m_cursor->getPhone();
}

int GHGeoLocation::getCateID()
{
    if (!m_cursor)
        return -1;
    if (!m_cursor->moveTo(m_cursorPosition))
        return -1;
    return m_cursor->getCateID();
}
