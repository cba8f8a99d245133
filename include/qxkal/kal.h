/* Everything the driver imports from the platform. */
#ifndef QXKAL_KAL_H
#define QXKAL_KAL_H

#include "qxkal/kal_types.h"
#include "qxkal/kal_memory.h"
#include "qxkal/kal_diag.h"
#include "qxkal/kal_driver.h"
#include "qxkal/kal_sync.h"
#include "qxkal/kal_time.h"
#include "qxkal/bds.h"

#endif
