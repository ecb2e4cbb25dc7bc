/*
 * Keeps laps in the order they are added plus one separate summary, and deletes both when
 * destroyed.
 */
#include "gpx/ghgpxextlaps.h"

GHGpxExtLaps::~GHGpxExtLaps()
{
    qDeleteAll(laps);
    delete summary;
}

void GHGpxExtLaps::addLap(GHGpxExtLap* lap)
{
    laps.append(lap);
}
