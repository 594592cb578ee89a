/* A client library of the old kind: every always-bound entry point, no isc_rollback_retaining and
   no client-version entry points. */
#include "stubfb_entries.h"
