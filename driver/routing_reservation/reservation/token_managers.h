// Token managers: TokenManager hands out policy and activity-context IDs from its own two-way map;
// ExternalTokenManager binds client IDs that the composite idle tracker hands out, so that a client
// ID is also the tracker's identifier of that client. Every operation that takes a status returns
// at once when it already holds an error. No locks (see token_maps.h).
#pragma once

#include <stdint.h>

#include "qxkal/idle_tracker.h"
#include "routing_reservation/reservation/token_maps.h"

namespace rfkyoreserve {

// Finding a token's descriptor: the text is assigned to descriptor when it is at most maxLength
// characters long (the too-long code otherwise, descriptor unchanged); the not-found code when the
// token is not bound.
template <typename Token>
class iOneWayTokenLookup {
public:
  virtual ~iOneWayTokenLookup() {}
  virtual void findTokenDescriptor(Token token, uint64_t maxLength, qxhtl::String& descriptor, tStatus& status) = 0;
};

template <typename Token>
class iTokenLookup : public iOneWayTokenLookup<Token> {
public:
  // The token bound to the descriptor; 0 with the not-found code when there is none.
  virtual Token findToken(const char* descriptor, tStatus& status) = 0;
};

template <typename Token>
class iOneWayTokenManager {
public:
  virtual ~iOneWayTokenManager() {}
  // A new token bound to the descriptor; 0 on failure.
  virtual Token createToken(const char* descriptor, tStatus& status) = 0;
  virtual void attachToken(const char* descriptor, Token token, tStatus& status) = 0;
  virtual void releaseToken(Token token, tStatus& status) = 0;
  virtual void findTokenDescriptor(Token token, uint64_t maxLength, qxhtl::String& descriptor, tStatus& status) = 0;
};

template <typename Token>
class iTokenManager {
public:
  virtual ~iTokenManager() {}
  virtual Token createToken(const char* descriptor, tStatus& status) = 0;
  virtual void attachToken(const char* descriptor, Token token, tStatus& status) = 0;
  virtual void releaseToken(Token token, tStatus& status) = 0;
  virtual void releaseToken(const char* descriptor, tStatus& status) = 0;
  virtual void findTokenDescriptor(Token token, uint64_t maxLength, qxhtl::String& descriptor, tStatus& status) = 0;
  virtual Token findToken(const char* descriptor, tStatus& status) = 0;
};

} // namespace rfkyoreserve

namespace rfkyoreserve_impl {

namespace internal {

inline constexpr char kTokenManagerFile[] =
    "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/managers/TokenManager";
inline constexpr char kExternalTokenManagerFile[] =
    "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/managers/ExternalTokenManager";

// findTokenDescriptor of both managers over the entry it found (or the end).
template <typename Iterator>
void copyDescriptor(Iterator it, Iterator end, uint64_t maxLength, qxhtl::String& descriptor, int32_t notFoundCode,
                    int32_t tooLongCode, const char* file, tStatus& status) {
  if (status.isFatal()) return;
  if (it == end) {
    fail(status, notFoundCode, file, __LINE__);
    return;
  }
  if (it->descriptor.size() > maxLength) {
    fail(status, tooLongCode, file, __LINE__);
    return;
  }
  descriptor.assign(it->descriptor.data(), it->descriptor.size(), status);
}

} // namespace internal

// Policy and activity-context IDs. The four codes: invalid descriptor (also a descriptor longer
// than a caller's maximum), not found, duplicate descriptor, exhausted token space.
template <typename Token>
class TokenManager : public rfkyoreserve::iTokenManager<Token>, public rfkyoreserve::iTokenLookup<Token> {
public:
  static constexpr Token nullToken{};

  TokenManager(int32_t invalidDescriptorCode, int32_t notFoundCode, int32_t duplicateCode, int32_t exhaustionCode)
      : map_(invalidDescriptorCode, notFoundCode, duplicateCode), tooLongCode_(invalidDescriptorCode),
        notFoundCode_(notFoundCode), exhaustionCode_(exhaustionCode) {}
  ~TokenManager() override {}

  Token createToken(const char* descriptor, tStatus& status) override {
    const Token token = getNewToken(map_, nullToken, exhaustionCode_, status);
    if (status.isFatal()) return nullToken;
    return map_.insert(descriptor, token, status) != nullptr ? token : nullToken;
  }
  // Tokens of this manager are its own: binding a given one is not offered (-52002).
  void attachToken(const char*, Token, tStatus& status) override {
    if (status.isNotFatal()) {
      internal::fail(status, nQX9713K000::nQXAPAL000::kStatusNotSupported, internal::kTokenManagerFile, __LINE__);
    }
  }
  void releaseToken(Token token, tStatus& status) override { map_.erase(token, status); }
  void releaseToken(const char* descriptor, tStatus& status) override { map_.erase(descriptor, status); }
  void findTokenDescriptor(Token token, uint64_t maxLength, qxhtl::String& descriptor, tStatus& status) override {
    internal::copyDescriptor(map_.findTokenIterator(token), map_.token_end(), maxLength, descriptor, notFoundCode_,
                             tooLongCode_, internal::kTokenManagerFile, status);
  }
  Token findToken(const char* descriptor, tStatus& status) override {
    if (status.isFatal()) return nullToken;
    const auto it = map_.findDescriptorIterator(descriptor);
    if (it == map_.descriptor_end()) {
      internal::fail(status, notFoundCode_, internal::kTokenManagerFile, __LINE__);
      return nullToken;
    }
    return it->token;
  }

  const TokenToStringBiMap<Token>& map() const { return map_; }

private:
  TokenToStringBiMap<Token> map_;
  int32_t tooLongCode_;
  int32_t notFoundCode_;
  int32_t exhaustionCode_;
};

// Client IDs from the composite idle tracker. A bound ID holds one tracker reference per time it
// was bound (created or attached); each release gives one back, and the last one unbinds it. The
// manager gives nothing back to the tracker when it goes: every client releases its own ID.
template <typename Token>
class ExternalTokenManager : public rfkyoreserve::iOneWayTokenManager<Token>,
                             public rfkyoreserve::iOneWayTokenLookup<Token> {
  static_assert(sizeof(typename Token::value_type) == sizeof(uint32_t), "the tracker's identifiers are 32-bit");

public:
  static constexpr Token nullToken{};

  // The same four codes as TokenManager's; the duplicate and exhaustion codes are not used.
  ExternalTokenManager(int32_t invalidDescriptorCode, int32_t notFoundCode, int32_t duplicateCode,
                       int32_t exhaustionCode)
      : map_(invalidDescriptorCode, notFoundCode, duplicateCode), tooLongCode_(invalidDescriptorCode),
        notFoundCode_(notFoundCode), exhaustionCode_(exhaustionCode) {}
  ~ExternalTokenManager() override {}

  Token createToken(const char* descriptor, tStatus& status) override {
    if (status.isFatal()) return nullToken;
    const Token token{rfCompositeIdleTracker_createIdleID(&status)};
    if (status.isFatal()) return nullToken;
    if (map_.insert(descriptor, token, status) == nullptr) {
      // The caller's status holds the failure, which would make the tracker ignore the release.
      tStatus giveBack;
      rfCompositeIdleTracker_releaseIdleID(token.value, &giveBack);
      return nullToken;
    }
    return token;
  }
  void attachToken(const char* descriptor, Token token, tStatus& status) override {
    auto* const entry = map_.insert(descriptor, token, status);
    if (entry == nullptr) return;
    rfCompositeIdleTracker_increaseReferenceCount(token.value, &status);
    if (status.isNotFatal()) return;
    // The tracker did not take the reference: the map must not count it either.
    if (--entry->attachCount == 0) map_.erase(map_.findTokenIterator(token));
  }
  void releaseToken(Token token, tStatus& status) override {
    if (status.isFatal()) return;
    const auto it = map_.findTokenIterator(token);
    if (it == map_.token_end()) {
      internal::fail(status, notFoundCode_, internal::kExternalTokenManagerFile, __LINE__);
      return;
    }
    rfCompositeIdleTracker_releaseIdleID(token.value, &status);
    if (status.isFatal()) return;
    if (--it->attachCount == 0) map_.erase(it);
  }
  void findTokenDescriptor(Token token, uint64_t maxLength, qxhtl::String& descriptor, tStatus& status) override {
    internal::copyDescriptor(map_.findTokenIterator(token), map_.token_end(), maxLength, descriptor, notFoundCode_,
                             tooLongCode_, internal::kExternalTokenManagerFile, status);
  }

  const TokenToStringMap<Token>& map() const { return map_; }

private:
  TokenToStringMap<Token> map_;
  int32_t tooLongCode_;
  int32_t notFoundCode_;
  int32_t exhaustionCode_;
};

extern template class TokenManager<rfkyoreserve::ReservationPolicyID>;
extern template class TokenManager<rfkyoreserve::DeviceActivityContextID>;
extern template class ExternalTokenManager<rfkyoreserve::ReservationClientID>;

} // namespace rfkyoreserve_impl
