#include "register_access/listmode/shadow_view.h"

#include "register_access/listmode/session.h"

namespace listmodek {

Session* ShadowView::current() const {
  if (current_ == nullptr || currentGeneration_ != __atomic_load_n(generation_, __ATOMIC_SEQ_CST)) return nullptr;
  return current_;
}

void ShadowView::follow(Session* session) {
  current_ = session;
  currentGeneration_ = __atomic_load_n(generation_, __ATOMIC_SEQ_CST);
}

void ShadowView::enter(Session* compile) {
  Session* const held = current();
  if (held == compile) return;
  if (held != nullptr) held->leaveListPlace();
  if (compile != nullptr) compile->enterListPlace(false);
  follow(compile);
}

void ShadowView::opened(Session* compile) {
  Session* const held = current();
  if (held == compile) return;
  if (held != nullptr) held->leaveListPlace();
  compile->enterListPlace(true);
  follow(compile);
}

void ShadowView::leave(Session* session) {
  if (session == nullptr || current_ != session) return;
  if (current() == session && !session->isCommitting()) session->leaveListPlace();
  follow(nullptr);
}

void ShadowView::drop(Session* session) {
  if (session != nullptr && current_ == session) follow(nullptr);
}

} // namespace listmodek
