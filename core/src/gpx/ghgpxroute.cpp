/*
 * A route owns each point added to it and deletes all of them when it is destroyed.
 */
#include "gpx/ghgpxroute.h"

GHGpxRoute::~GHGpxRoute()
{
    qDeleteAll(points);
}

void GHGpxRoute::addRoutePoint(GHGpxRoutePoint* point)
{
    points.append(point);
}
