/* Has isc_rollback_retaining but lacks isc_portable_integer, which then is mandatory. */
#define STUB_VERSION6
#define isc_portable_integer isc_portable_integer_absent
#include "stubfb_entries.h"
