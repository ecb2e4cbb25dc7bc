/*
 * Each log segment owns its points, and the sensor log owns its segments. Each point goes into the
 * segment added last, and a point that arrives before any segment is deleted.
 */
#include "gpx/ghgpxextsensorlog.h"

#include "gpx/ghgpxextlogpoint.h"

GHGpxExtLogSegment::~GHGpxExtLogSegment()
{
    qDeleteAll(points);
}

void GHGpxExtLogSegment::addLogPoint(GHGpxExtLogPoint* point)
{
    points.append(point);
}

GHGpxExtSensorLog::~GHGpxExtSensorLog()
{
    qDeleteAll(segments);
}

void GHGpxExtSensorLog::addLogSegment(GHGpxExtLogSegment* segment)
{
    currentSegment = segment;
    segments.append(segment);
}

void GHGpxExtSensorLog::addLogPoint(GHGpxExtLogPoint* point)
{
    if (!currentSegment) {
        delete point;
        return;
    }
    currentSegment->addLogPoint(point);
}
