// The conversion run's copy steps: work-time schemes, graphs and the register (steps 14 and 15).
#include "cnvMainVorn_FM.h"

void TConvMainFM::CopyWorkTime() {}

void TConvMainFM::CopyRegister() {}

