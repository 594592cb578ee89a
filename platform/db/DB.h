// The platform's data-access unit: datasets, fields, field definitions, data sources and links,
// parameters. Include this one header; the families live in DBTypes.h, FieldDefs.h, Fields.h,
// Params.h, DataSet.h and DataSource.h.
#pragma once

#include "DBTypes.h"
#include "DataSet.h"
#include "DataSource.h"
#include "FieldDefs.h"
#include "Fields.h"
#include "Params.h"
