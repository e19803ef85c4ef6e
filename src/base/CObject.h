// CObject: owns one object of a C library and frees it with that library's
// own function when it goes.
//
//   using Bio = CObject<BIO, BIO_free>;
//   Bio memory(BIO_new_mem_buf(bytes, length));
//
// It is a std::unique_ptr, so get(), release(), reset() and the test for
// null are the standard ones. `Free` is any function or function pointer
// constant that takes the object's pointer; what it answers is ignored. For
// a library whose free is a macro (OpenSSL's stacks), name a small function
// that calls it.
#pragma once

#include <memory>

namespace hv {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* object) const noexcept {
    Free(object);
  }
};

template <typename T, auto Free>
using CObject = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace hv
