// Internal to orvxmlparser: the blocks of nodes, parameters and owned lists. A parse cuts them
// from pages of its own through the allocator it holds and passes down; whatever is made outside
// a parse has a heap block of its own. Either kind is freed by FreeBlock.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace orvxml_detail {

struct Page;

// A heap block of its own, for what is made outside a parse.
void* AllocateBlock(std::size_t size);
// Frees a block of either kind; a page goes back to the heap with its last block once no
// allocator cuts from it.
void FreeBlock(void* block) noexcept;

// The allocator of one parse. Its pages hold only that parse's blocks, so they belong to the
// document it builds: each goes with the last of its blocks, and a tree cut down keeps only the
// pages that still hold some of it.
class PageAllocator {
 public:
  PageAllocator();
  ~PageAllocator();
  PageAllocator(const PageAllocator&) = delete;
  PageAllocator& operator=(const PageAllocator&) = delete;

  void* Allocate(std::size_t size);

 private:
  void NewPage(std::size_t need);

  Page* Page_ = nullptr;
  char* Cur_ = nullptr;
  char* End_ = nullptr;
  std::size_t NextPage_;
};

// A T built in a block of the parse's pages; freed with delete like a T made on the heap.
template <class T, class... Args>
T* MakeIn(PageAllocator& pages, Args&&... args) {
  void* block = pages.Allocate(sizeof(T));
  try {
    return ::new (block) T(std::forward<Args>(args)...);
  } catch (...) {
    FreeBlock(block);
    throw;
  }
}

}  // namespace orvxml_detail
