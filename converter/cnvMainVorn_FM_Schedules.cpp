// The conversion run's copy steps: areas, time zones, week and variable-day schedules (steps 4 to 7).
#include "cnvMainVorn_FM.h"

void TConvMainFM::CopyAreas() {}

void TConvMainFM::CopyTimeZones() {}

void TConvMainFM::CopyWeekSchedules() {}

void TConvMainFM::CopyVarDaySchedules() {}

