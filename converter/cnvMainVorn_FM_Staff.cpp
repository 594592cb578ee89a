// The conversion run's copy steps: staff with photographs, cards and additional data, and the stop list (steps 17 and 18).
#include "cnvMainVorn_FM.h"

void TConvMainFM::CopyStaff() {}

void TConvMainFM::CopyStopList() {}

