// The conversion run's copy steps: patterns, additional-data references, settings and holidays (steps 10 to 13).
#include "cnvMainVorn_FM.h"

void TConvMainFM::CopyPatterns() {}

void TConvMainFM::CopyAdditionalRefs() {}

void TConvMainFM::CopySettings() {}

void TConvMainFM::CopyHolidays() {}

