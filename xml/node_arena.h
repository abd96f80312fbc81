// Internal to orvxmlparser: the block store behind the operator new of nodes, parameters, index
// tree nodes and owned lists. While a parse runs, its blocks are cut from slabs of its own;
// outside a parse they come from the heap.
#pragma once

#include <cstddef>

namespace orvxml_detail {

struct Slab;

// Blocks come from the calling thread's running parse, else from the heap.
void* AllocateBlock(std::size_t size);
void FreeBlock(void* block) noexcept;

// Makes the calling thread cut blocks from slabs of its own while it lives. The slabs outlive
// it: each goes back to the heap when the last block cut from it is freed.
class ArenaScope {
 public:
  ArenaScope();
  ~ArenaScope();
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

  void* Allocate(std::size_t size);

 private:
  void NewSlab(std::size_t need);

  Slab* Slab_ = nullptr;
  char* Cur_ = nullptr;
  char* End_ = nullptr;
  std::size_t NextSlab_;
  ArenaScope* Previous_;
};

}  // namespace orvxml_detail
