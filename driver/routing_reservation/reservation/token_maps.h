// Token-to-descriptor maps and the rule that hands out new tokens.
//
// TokenToStringMap is one-way (token to descriptor; descriptors may repeat) and serves client IDs:
// each entry counts how often its token was bound, so that a client ID attached again keeps its
// first descriptor and goes away with its last release. TokenToStringBiMap is two-way (tokens and
// descriptors both unique) and serves policy and activity-context IDs. Nodes come from the status
// form of operator new and hold their own copy of the descriptor; a map frees its nodes when they
// are erased and when it goes. Neither locks: their owners' callers are serialised by the device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/containers/basic_string.h"
#include "platform/containers/map.h"
#include "platform/memory/memory.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "routing_reservation/reservation/reservation_types.h"

namespace rfkyoreserve_impl {

using Descriptor = qxhtl::String;

// A valid descriptor is a non-null text of at most this many characters.
inline constexpr uint64_t kMaxDescriptorLength = 256;

namespace internal {

inline constexpr char kTokenToStringMapFile[] =
    "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/managers/TokenToStringMap";
inline constexpr char kTokenToStringBiMapFile[] =
    "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/managers/TokenToStringBiMap";
inline constexpr char kTokenManagerUtilitiesFile[] =
    "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/managers/TokenManagerUtilities";

// The length of a valid descriptor, or -1 for a null one or one longer than the limit. Reads at
// most one character past the limit.
inline int64_t descriptorLength(const char* text) {
  if (text == nullptr) return -1;
  for (uint64_t length = 0; length <= kMaxDescriptorLength; ++length) {
    if (text[length] == '\0') return static_cast<int64_t>(length);
  }
  return -1;
}

// Steps through an index of a map in ascending (Direction 1) or descending (Direction 0) order.
template <typename Index, typename Node, int Direction>
class IndexIterator {
public:
  IndexIterator(const Index* index, Node* node) : index_(index), node_(node) {}
  Node& operator*() const { return *node_; }
  Node* operator->() const { return node_; }
  Node* node() const { return node_; }
  IndexIterator& operator++() {
    node_ = Index::elementOf(qxitl_RBTree_step(index_->header(), Index::nodeOf(node_), Direction));
    return *this;
  }
  bool operator==(const IndexIterator& other) const { return node_ == other.node_; }

private:
  const Index* index_;
  Node* node_;
};

template <typename Index, typename Node, int Direction>
IndexIterator<Index, Node, Direction> firstOf(const Index& index) {
  return {&index, Index::elementOf(qxitl_RBTree_step(index.header(), nullptr, Direction))};
}

// A node with its own copy of a valid descriptor, or null: the invalid-descriptor code for a
// descriptor that is not valid, -52000 when the node or the copy cannot be allocated.
template <typename Node>
Node* createNode(const char* descriptor, int32_t invalidDescriptorCode, const char* file, uint64_t line,
                 tStatus& status) {
  if (status.isFatal()) return nullptr;
  const int64_t length = descriptorLength(descriptor);
  if (length < 0) {
    fail(status, invalidDescriptorCode, file, line);
    return nullptr;
  }
  Node* const node = new (status, nQX9713K000::nQXAPAL000::kDefaultMemory) Node();
  if (node == nullptr) return nullptr;
  node->descriptor.assign(descriptor, static_cast<unsigned long>(length), status);
  if (status.isFatal()) {
    nQX9713K000::nQXAPAL000::deleteObject(node);
    return nullptr;
  }
  return node;
}

} // namespace internal

// The token index both maps keep, ascending by token, with its iteration both ways.
template <typename TokenT, typename Node>
class TokenIndexedMap {
public:
  using Token = TokenT;
  using TokenMapNode = Node;
  using TokenIndex = qxitl::Map<Token, Node, &Node::token, &Node::tokenMapNode>;
  using token_iterator = internal::IndexIterator<TokenIndex, Node, 1>;
  using reverse_token_iterator = internal::IndexIterator<TokenIndex, Node, 0>;

  static constexpr Token nullToken{};

  TokenIndexedMap(const TokenIndexedMap&) = delete;
  TokenIndexedMap& operator=(const TokenIndexedMap&) = delete;

  token_iterator findTokenIterator(Token token) const { return {&tokens_, tokens_.find(token)}; }
  token_iterator token_begin() const { return internal::firstOf<TokenIndex, Node, 1>(tokens_); }
  token_iterator token_end() const { return {&tokens_, nullptr}; }
  reverse_token_iterator token_rbegin() const { return internal::firstOf<TokenIndex, Node, 0>(tokens_); }
  reverse_token_iterator token_rend() const { return {&tokens_, nullptr}; }
  bool empty() const { return tokens_.empty(); }

protected:
  TokenIndexedMap() = default;
  ~TokenIndexedMap() = default;

  TokenIndex tokens_;
};

// An entry of the one-way map.
template <typename Token>
struct TokenToStringMapNode {
  Descriptor descriptor;
  Token token;
  qxitl_RBNode tokenMapNode;
  // How often the token was bound: 1 at its first insert, one more for each insert that found it.
  uint64_t attachCount;
};

template <typename TokenT>
class TokenToStringMap : public TokenIndexedMap<TokenT, TokenToStringMapNode<TokenT> > {
  using Base = TokenIndexedMap<TokenT, TokenToStringMapNode<TokenT> >;

public:
  using typename Base::Token;
  using typename Base::TokenMapNode;
  using typename Base::token_iterator;

  TokenToStringMap(int32_t invalidDescriptorCode, int32_t notFoundCode, int32_t unusedCode)
      : invalidDescriptorCode_(invalidDescriptorCode), notFoundCode_(notFoundCode), unusedCode_(unusedCode) {}
  ~TokenToStringMap();

  // Binds token to descriptor. A token already bound keeps its descriptor and its attach count
  // rises. The entry now holding the token, or null on failure (nothing changed then).
  TokenMapNode* insert(const char* descriptor, Token token, tStatus& status);
  // Removes the token's entry whatever its attach count; the not-found code when it is absent.
  void erase(Token token, tStatus& status);
  // Removes the entry at it (not the end).
  void erase(token_iterator it);

private:
  int32_t invalidDescriptorCode_;
  int32_t notFoundCode_;
  int32_t unusedCode_;
};

// An entry of the two-way map, in both of its indexes.
template <typename Token>
struct TokenToStringBiMapNode {
  Descriptor descriptor;
  Token token;
  qxitl_RBNode stringMapNode;
  qxitl_RBNode tokenMapNode;
};

template <typename TokenT>
class TokenToStringBiMap : public TokenIndexedMap<TokenT, TokenToStringBiMapNode<TokenT> > {
  using Base = TokenIndexedMap<TokenT, TokenToStringBiMapNode<TokenT> >;

public:
  using typename Base::Token;
  using typename Base::TokenMapNode;
  using DescriptorIndex =
      qxitl::Map<Descriptor, TokenMapNode, &TokenMapNode::descriptor, &TokenMapNode::stringMapNode>;
  using descriptor_iterator = internal::IndexIterator<DescriptorIndex, TokenMapNode, 1>;

  TokenToStringBiMap(int32_t invalidDescriptorCode, int32_t notFoundCode, int32_t duplicateCode)
      : invalidDescriptorCode_(invalidDescriptorCode), notFoundCode_(notFoundCode), duplicateCode_(duplicateCode) {}
  ~TokenToStringBiMap();

  // Binds token to descriptor; the duplicate code when the descriptor is bound already. A token
  // already bound keeps its entry. The entry now holding the token, or null on failure.
  TokenMapNode* insert(const char* descriptor, Token token, tStatus& status);
  void erase(Token token, tStatus& status);
  void erase(const char* descriptor, tStatus& status);

  // The entry bound to the text; the end when there is none (also for a text that is no valid
  // descriptor).
  descriptor_iterator findDescriptorIterator(const char* descriptor) const;
  descriptor_iterator descriptor_begin() const {
    return internal::firstOf<DescriptorIndex, TokenMapNode, 1>(descriptors_);
  }
  descriptor_iterator descriptor_end() const { return {&descriptors_, nullptr}; }

private:
  void unlinkAndFree(TokenMapNode* node);

  DescriptorIndex descriptors_;
  int32_t invalidDescriptorCode_;
  int32_t notFoundCode_;
  int32_t duplicateCode_;
};

// A token for a new entry of map: 1 for an empty map, else one above the largest token (skipping
// 0 when that wraps); once the largest value has been handed out, the lowest free value. The
// exhaustion code and nullToken when every nonzero value is taken.
template <typename Map>
typename Map::Token getNewToken(const Map& map, typename Map::Token nullToken, int32_t exhaustionCode,
                                tStatus& status) {
  using Token = typename Map::Token;
  using Value = typename Token::value_type;
  static_assert(Value(0) < Value(-1), "token values are unsigned");
  if (status.isFatal()) return nullToken;
  if (map.empty()) return Token{1};
  Value candidate = static_cast<Value>(map.token_rbegin()->token.value + 1u);
  if (candidate == 0) candidate = 1;
  if (map.findTokenIterator(Token{candidate}) == map.token_end()) return Token{candidate};
  // The values have wrapped: the first gap from 1 upwards.
  uint64_t counter = 1;
  for (auto it = map.token_begin(); it != map.token_end(); ++it, ++counter) {
    if (it->token.value != counter) return Token{static_cast<Value>(counter)};
  }
  internal::fail(status, exhaustionCode, internal::kTokenManagerUtilitiesFile, __LINE__);
  return nullToken;
}

// ---- TokenToStringMap ------------------------------------------------------------------------------

template <typename TokenT>
TokenToStringMap<TokenT>::~TokenToStringMap() {
  while (!this->tokens_.empty()) erase(this->token_begin());
}

template <typename TokenT>
typename TokenToStringMap<TokenT>::TokenMapNode* TokenToStringMap<TokenT>::insert(const char* descriptor, Token token,
                                                                                  tStatus& status) {
  TokenMapNode* const node = internal::createNode<TokenMapNode>(descriptor, invalidDescriptorCode_,
                                                                internal::kTokenToStringMapFile, __LINE__, status);
  if (node == nullptr) return nullptr;
  if (TokenMapNode* const bound = this->tokens_.find(token)) {
    nQX9713K000::nQXAPAL000::deleteObject(node);
    ++bound->attachCount;
    return bound;
  }
  node->token = token;
  node->attachCount = 1;
  this->tokens_.insert(node);
  return node;
}

template <typename TokenT>
void TokenToStringMap<TokenT>::erase(Token token, tStatus& status) {
  if (status.isFatal()) return;
  const token_iterator it = this->findTokenIterator(token);
  if (it == this->token_end()) {
    internal::fail(status, notFoundCode_, internal::kTokenToStringMapFile, __LINE__);
    return;
  }
  erase(it);
}

template <typename TokenT>
void TokenToStringMap<TokenT>::erase(token_iterator it) {
  TokenMapNode* const node = it.node();
  this->tokens_.remove(node);
  nQX9713K000::nQXAPAL000::deleteObject(node);
}

// ---- TokenToStringBiMap ----------------------------------------------------------------------------

template <typename TokenT>
TokenToStringBiMap<TokenT>::~TokenToStringBiMap() {
  while (!this->tokens_.empty()) unlinkAndFree(this->token_begin().node());
}

template <typename TokenT>
void TokenToStringBiMap<TokenT>::unlinkAndFree(TokenMapNode* node) {
  this->tokens_.remove(node);
  descriptors_.remove(node);
  nQX9713K000::nQXAPAL000::deleteObject(node);
}

template <typename TokenT>
typename TokenToStringBiMap<TokenT>::TokenMapNode* TokenToStringBiMap<TokenT>::insert(const char* descriptor,
                                                                                      Token token, tStatus& status) {
  TokenMapNode* const node = internal::createNode<TokenMapNode>(descriptor, invalidDescriptorCode_,
                                                                internal::kTokenToStringBiMapFile, __LINE__, status);
  if (node == nullptr) return nullptr;
  if (descriptors_.find(node->descriptor) != nullptr) {
    internal::fail(status, duplicateCode_, internal::kTokenToStringBiMapFile, __LINE__);
    nQX9713K000::nQXAPAL000::deleteObject(node);
    return nullptr;
  }
  if (TokenMapNode* const bound = this->tokens_.find(token)) {
    nQX9713K000::nQXAPAL000::deleteObject(node);
    return bound;
  }
  node->token = token;
  descriptors_.insert(node);
  this->tokens_.insert(node);
  return node;
}

template <typename TokenT>
void TokenToStringBiMap<TokenT>::erase(Token token, tStatus& status) {
  if (status.isFatal()) return;
  TokenMapNode* const node = this->tokens_.find(token);
  if (node == nullptr) {
    internal::fail(status, notFoundCode_, internal::kTokenToStringBiMapFile, __LINE__);
    return;
  }
  unlinkAndFree(node);
}

template <typename TokenT>
void TokenToStringBiMap<TokenT>::erase(const char* descriptor, tStatus& status) {
  if (status.isFatal()) return;
  const descriptor_iterator it = findDescriptorIterator(descriptor);
  if (it == descriptor_end()) {
    internal::fail(status, notFoundCode_, internal::kTokenToStringBiMapFile, __LINE__);
    return;
  }
  unlinkAndFree(it.node());
}

template <typename TokenT>
typename TokenToStringBiMap<TokenT>::descriptor_iterator TokenToStringBiMap<TokenT>::findDescriptorIterator(
    const char* descriptor) const {
  const int64_t length = internal::descriptorLength(descriptor);
  if (length < 0) return descriptor_end();
  // The index's own order (that of the descriptor strings), walked with the text as it is.
  const qxitl_RBNode* link = descriptors_.header()->child[0];
  while (link != nullptr) {
    const TokenMapNode* const node = DescriptorIndex::elementOf(link);
    const int order = qxhtl::compareCounted(descriptor, 0, static_cast<unsigned long>(length), node->descriptor.data(),
                                            node->descriptor.size());
    if (order == 0) return {&descriptors_, const_cast<TokenMapNode*>(node)};
    link = link->child[order < 0 ? 0 : 1];
  }
  return descriptor_end();
}

extern template class TokenToStringMap<rfkyoreserve::ReservationClientID>;
extern template class TokenToStringBiMap<rfkyoreserve::ReservationPolicyID>;
extern template class TokenToStringBiMap<rfkyoreserve::DeviceActivityContextID>;

} // namespace rfkyoreserve_impl
