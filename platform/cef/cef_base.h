// Reference counting for the CEF-shaped layer.
//
// Every object that crosses the layer (browsers, handlers, values, tasks) is reference
// counted and held through CefRefPtr. Classes that implement an interface count their
// own references with NUV_CEF_REFCOUNTING; a class that implements several interfaces
// has one count shared by all of them, because its AddRef/Release override every base.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

// The base of every reference-counted layer object.
class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // Returns true when this call dropped the last reference and destroyed the object.
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() = default;
};

// The count itself, for classes that implement reference counting.
class CefRefCount {
 public:
  void AddRef() const { count_.fetch_add(1, std::memory_order_seq_cst); }
  // Returns true when the count fell to zero.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_seq_cst) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

 private:
  mutable std::atomic<int> count_{0};
};

// Put inside a class body (in its private part) to give it its reference count.
#define NUV_CEF_REFCOUNTING(ClassName)                                                 \
 public:                                                                               \
  void AddRef() const override { nuv_ref_count_.AddRef(); }                            \
  bool Release() const override {                                                      \
    if (nuv_ref_count_.Release()) {                                                    \
      delete static_cast<const ClassName*>(this);                                      \
      return true;                                                                     \
    }                                                                                  \
    return false;                                                                      \
  }                                                                                    \
  bool HasOneRef() const override { return nuv_ref_count_.HasOneRef(); }               \
  bool HasAtLeastOneRef() const override { return nuv_ref_count_.HasAtLeastOneRef(); } \
                                                                                       \
 private:                                                                              \
  CefRefCount nuv_ref_count_

// A strong reference to a reference-counted object; null by default.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
  CefRefPtr(CefRefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
  template <class U>
  CefRefPtr(CefRefPtr<U>&& other) noexcept : ptr_(other.release()) {}
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }

  CefRefPtr& operator=(CefRefPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  operator T*() const { return ptr_; }

  // Gives up the reference without releasing it.
  T* release() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

// Makes a new reference-counted object held by a CefRefPtr.
template <class T, class... Args>
CefRefPtr<T> MakeCefRefPtr(Args&&... args) {
  return CefRefPtr<T>(new T(std::forward<Args>(args)...));
}
