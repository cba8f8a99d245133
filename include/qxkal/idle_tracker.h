/* The composite idle tracker: identifiers with reference counts and an idle flag each. The
 * reservation client IDs are its identifiers, and deferred releases report through it whether a
 * client waits for a device activity. Every call takes the caller's status record last and does
 * nothing when it already holds an error; an identifier the tracker does not know is an error in
 * that record. */
#ifndef QXKAL_IDLE_TRACKER_H
#define QXKAL_IDLE_TRACKER_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
namespace nQXAPALS100 {
class tStatus;
}
typedef nQXAPALS100::tStatus nQXAPALS100_tStatus;
extern "C" {
#else
typedef struct nQXAPALS100_tStatus nQXAPALS100_tStatus;
#endif

/* A fresh nonzero identifier, not one that is live, holding one reference and idle; 0 on failure. */
uint32_t rfCompositeIdleTracker_createIdleID(nQXAPALS100_tStatus* status);
/* One more holder of a live identifier. */
void rfCompositeIdleTracker_increaseReferenceCount(uint32_t id, nQXAPALS100_tStatus* status);
/* One holder fewer; the identifier is forgotten when the last one goes. */
void rfCompositeIdleTracker_releaseIdleID(uint32_t id, nQXAPALS100_tStatus* status);
/* Records whether the identifier's holder is idle (1) or waits for an activity (0). */
void rfCompositeIdleTracker_setStatus(uint32_t id, uint32_t idle, nQXAPALS100_tStatus* status);

#ifdef __cplusplus
}
#endif

#endif
