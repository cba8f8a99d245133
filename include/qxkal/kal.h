/* Everything the driver imports from the platform. */
#ifndef QXKAL_KAL_H
#define QXKAL_KAL_H

#include "qxkal/kal_types.h"
#include "qxkal/kal_memory.h"
#include "qxkal/kal_diag.h"
#include "qxkal/kal_driver.h"
#include "qxkal/kal_sync.h"
#include "qxkal/kal_time.h"
#include "qxkal/kal_dma.h"
#include "qxkal/kal_user.h"
#include "qxkal/kal_registration.h"
#include "qxkal/kal_notify.h"
#include "qxkal/kal_pci.h"
#include "qxkal/kal_io.h"
#include "qxkal/bds.h"
#include "qxkal/idle_tracker.h"
#include "qxkal/stream_kernel.h"

#endif
