// A registry of objects by the token bound to their descriptor: the policy registry of the
// reservation manager and the activity registry of the activity manager. The objects stay their
// creators'; the registry owns only its nodes. Visited in ascending token order. No lock.
#pragma once

#include "platform/containers/map.h"
#include "platform/memory/memory.h"
#include "routing_reservation/reservation/token_managers.h"

namespace rfkyoreserve_impl {

template <typename Token, typename Object>
struct TokenRegistryNode {
  Token id;
  Object* object;
  qxitl_RBNode mapNode;
};

template <typename Token, typename Object>
class TokenRegistry {
public:
  using Node = TokenRegistryNode<Token, Object>;
  using Index = qxitl::Map<Token, Node, &Node::id, &Node::mapNode>;

  // The token manager's four codes, then the code of an unregistered token and the source file
  // that reports it.
  TokenRegistry(int32_t invalidDescriptorCode, int32_t notFoundCode, int32_t duplicateCode, int32_t exhaustionCode,
                int32_t unregisteredCode, const char* file)
      : tokens_(invalidDescriptorCode, notFoundCode, duplicateCode, exhaustionCode),
        unregisteredCode_(unregisteredCode), file_(file) {}
  TokenRegistry(const TokenRegistry&) = delete;
  TokenRegistry& operator=(const TokenRegistry&) = delete;
  ~TokenRegistry() {
    while (Node* node = index_.first()) {
      index_.remove(node);
      nQX9713K000::nQXAPAL000::deleteObject(node);
    }
  }

  // A new token for the descriptor, mapped to the object; 0 on failure, nothing kept then.
  Token add(Object* object, const char* descriptor, tStatus& status) {
    const Token id = tokens_.createToken(descriptor, status);
    if (status.isFatal()) return Token{};
    Node* const node = new (status, nQX9713K000::nQXAPAL000::kDefaultMemory) Node{id, object, {}};
    if (node == nullptr) {
      // Without its node the token would block the descriptor for good.
      tStatus giveBack;
      tokens_.releaseToken(id, giveBack);
      return Token{};
    }
    index_.insert(node);
    return id;
  }

  void remove(Token id, tStatus& status) {
    if (status.isFatal()) return;
    Node* const node = index_.find(id);
    if (node == nullptr) {
      unregistered(status, __LINE__);
      return;
    }
    index_.remove(node);
    nQX9713K000::nQXAPAL000::deleteObject(node);
    tokens_.releaseToken(id, status);
  }

  // The object, or null with the unregistered code.
  Object* get(Token id, tStatus& status) const {
    if (status.isFatal()) return nullptr;
    const Node* const node = index_.find(id);
    if (node == nullptr) {
      unregistered(status, __LINE__);
      return nullptr;
    }
    return node->object;
  }

  // Calls visit(object) for every registered object in ascending token order.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (Node* node = index_.first(); node != nullptr; node = index_.next(node)) visit(node->object);
  }

  TokenManager<Token>& tokens() { return tokens_; }
  const TokenManager<Token>& tokens() const { return tokens_; }
  bool empty() const { return index_.empty(); }

private:
  void unregistered(tStatus& status, uint64_t line) const {
    status.setCode(unregisteredCode_, nQX9713K000::nQXAPAL000::kComponentName, file_, line);
  }

  Index index_;
  TokenManager<Token> tokens_;
  int32_t unregisteredCode_;
  const char* file_;
};

} // namespace rfkyoreserve_impl
