// operator new and delete of a program whose allocator the preloaded fault
// library (tests/read_fault.cc) cannot reach, as a sanitizer's is not: each
// allocation asks that library, where it is loaded, whether it is the one
// to fail, and takes the bytes from malloc (which the sanitizer checks).
// Linked only into the test copies of the programs in a sanitizer's build.
#include <cstdlib>
#include <new>

extern "C" bool zq_fault_allocation() __attribute__((weak));

namespace {

void* allocate(std::size_t size) {
  if (zq_fault_allocation != nullptr && zq_fault_allocation()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
  void* const got = allocate(size);
  if (got == nullptr) throw std::bad_alloc();
  return got;
}

}  // namespace

// Each form that the sanitizer's would otherwise give, so that none is
// freed by a form of another.
void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t /*size*/) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept {
  std::free(p);
}
