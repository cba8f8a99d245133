// Reference-counted owning pointer. The storage record holds the two counts, the only atomic
// values of the container library; the pointer fields themselves are used under their owner's
// lock. There are no weak pointers: the storage goes when the last object reference goes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <new>

#include "platform/containers/allocator.h"

namespace qxhtl {

// Destroys an owned object with delete (through its virtual destructor, where it has one).
template <typename T>
struct DeallocatorUsingDelete {
  void operator()(T* object) const { delete object; }
};

namespace internal {

class SharedPtrStorageBase {
public:
  // Destroys the owned object.
  virtual void deallocObj() = 0;
  // Destroys this storage and returns its block to the kernel heap.
  virtual void deallocSelf() = 0;
  virtual ~SharedPtrStorageBase() {}

  void addObjRef() { __atomic_fetch_add(&objectReferences_, 1, __ATOMIC_RELAXED); }
  // Releases one object reference; the last one destroys the object and then the storage.
  void releaseObjRef();

  int32_t objectReferences() const { return __atomic_load_n(&objectReferences_, __ATOMIC_RELAXED); }
  int32_t storageReferences() const { return __atomic_load_n(&storageReferences_, __ATOMIC_RELAXED); }

protected:
  SharedPtrStorageBase() : objectReferences_(1), storageReferences_(1) {}

private:
  int32_t objectReferences_;
  // 1: the reference the object references hold together.
  int32_t storageReferences_;
};

template <typename T, typename Allocator, typename Deallocator>
class SharedPtrStorageIndirect final : public SharedPtrStorageBase {
public:
  using StorageAllocator = typename Allocator::template rebind<SharedPtrStorageIndirect>;

  explicit SharedPtrStorageIndirect(T* object) : object_(object) {}

  void deallocObj() override {
    if (object_ != nullptr) {
      Deallocator()(object_);
      object_ = nullptr;
    }
  }
  void deallocSelf() override {
    this->SharedPtrStorageIndirect::~SharedPtrStorageIndirect();
    StorageAllocator::deallocate(this);
  }
  ~SharedPtrStorageIndirect() override {}

private:
  T* object_;
};

} // namespace internal

template <typename T>
class SharedPtr {
public:
  SharedPtr() : object_(nullptr), storage_(nullptr) {}

  // Takes ownership of object (made with operator new). With a status in error, or when no
  // storage is available (-52000), the object is deleted and the pointer stays empty.
  template <typename U>
  SharedPtr(U* object, tStatus& status) : object_(nullptr), storage_(nullptr) {
    using Storage = internal::SharedPtrStorageIndirect<U, apal::Allocator<int>, DeallocatorUsingDelete<U> >;
    if (object == nullptr) return;
    if (status.isFatal()) {
      DeallocatorUsingDelete<U>()(object);
      return;
    }
    void* const block = Storage::StorageAllocator::allocate(1, status);
    if (block == nullptr) {
      DeallocatorUsingDelete<U>()(object);
      return;
    }
    storage_ = ::new (block) Storage(object);
    object_ = object;
  }

  SharedPtr(const SharedPtr& other) : object_(other.object_), storage_(other.storage_) {
    if (storage_ != nullptr) storage_->addObjRef();
  }
  template <typename U>
  SharedPtr(const SharedPtr<U>& other) : object_(other.object_), storage_(other.storage_) {
    if (storage_ != nullptr) storage_->addObjRef();
  }

  // The source gains its reference before the old storage is released, so assigning a pointer to
  // itself (or to a copy of itself) keeps the object alive.
  SharedPtr& operator=(const SharedPtr& other) {
    assign(other.object_, other.storage_);
    return *this;
  }
  template <typename U>
  SharedPtr& operator=(const SharedPtr<U>& other) {
    assign(other.object_, other.storage_);
    return *this;
  }

  ~SharedPtr() {
    if (storage_ != nullptr) storage_->releaseObjRef();
  }

  void reset() {
    internal::SharedPtrStorageBase* const old = storage_;
    object_ = nullptr;
    storage_ = nullptr;
    if (old != nullptr) old->releaseObjRef();
  }

  T* get() const { return object_; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const SharedPtr& other) const { return object_ == other.object_; }

  // The storage record (null for an empty pointer), for diagnostics.
  const internal::SharedPtrStorageBase* storage() const { return storage_; }

private:
  template <typename U>
  friend class SharedPtr;

  void assign(T* object, internal::SharedPtrStorageBase* storage) {
    if (storage != nullptr) storage->addObjRef();
    internal::SharedPtrStorageBase* const old = storage_;
    object_ = object;
    storage_ = storage;
    if (old != nullptr) old->releaseObjRef();
  }

  T* object_;
  internal::SharedPtrStorageBase* storage_;
};

} // namespace qxhtl
