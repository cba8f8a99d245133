// Names the caller of a device operation: the session of the open file, or null for calls that do
// not come from an open file (the open itself, state transitions, the stop sequence).
#pragma once

namespace nQX9713K000::nQXAPAL000 {

class tSession;

class tEventDescriptor {
public:
  explicit tEventDescriptor(tSession* session = nullptr) : session_(session) {}
  tSession* getSession() const { return session_; }

private:
  tSession* session_;
};

} // namespace nQX9713K000::nQXAPAL000
