/*
 * Keeps log points in one flat list in arrival order and deletes them when destroyed.
 */
#include "gpx/ghgpxexttraining.h"

#include "gpx/ghgpxextlogpoint.h"

GHGpxExtTraining::~GHGpxExtTraining()
{
    qDeleteAll(points);
}

void GHGpxExtTraining::addLogPoint(GHGpxExtLogPoint* point)
{
    points.append(point);
}
