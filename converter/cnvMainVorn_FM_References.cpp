// The conversion run's copy steps: subdivisions and appointments with their pictures (steps 8 and 9).
#include "cnvMainVorn_FM.h"

void TConvMainFM::CopySubdivisions() {}

void TConvMainFM::CopyAppointments() {}

