/* A complete client library whose client-version entry points report 7.9. */
#define STUB_VERSION6
#define STUB_CLIENT_VERSION
#define STUB_MAJOR 7
#define STUB_MINOR 9
#include "stubfb_entries.h"
