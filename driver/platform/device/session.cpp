/*
 * Sets up a session as open with no operation counted; a failure of its drained event comes back
 * through status.
 */
#include "platform/device/session.h"

namespace nQX9713K000::nQXAPAL000 {

tSession::tSession(tDeviceInterface* interface, tStatus& status)
    : interface_(interface), operationCount_(0), drained_(true, 1, status), closing_(false) {
  asyncIO_.initialize(nullptr);
}

tSession::~tSession() {}

} // namespace nQX9713K000::nQXAPAL000
