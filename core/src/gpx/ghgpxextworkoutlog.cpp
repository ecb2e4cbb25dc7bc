/*
 * Keeps workout intervals in the order they are added and deletes them when destroyed.
 */
#include "gpx/ghgpxextworkoutlog.h"

GHGpxExtWorkoutLog::~GHGpxExtWorkoutLog()
{
    qDeleteAll(intervals);
}

void GHGpxExtWorkoutLog::addInterval(GHGpxExtWorkoutInterval* interval)
{
    intervals.append(interval);
}
