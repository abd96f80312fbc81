// Internal to orvxmlparser: the block store behind the operator new of nodes, parameters and
// index tree nodes. While a parse runs, its blocks are cut from one arena (no malloc per node);
// the arena goes back to the heap when its last block is freed. Outside a parse, blocks come
// from the heap. Every block carries its arena (or none) in an 8-byte header.
#pragma once

#include <cstddef>

namespace orvxml_detail {

class Arena;

// Blocks come from the running parse's arena, else from the heap.
void* AllocateBlock(std::size_t size);
void FreeBlock(void* block) noexcept;

// Makes the calling thread cut blocks from a fresh arena while it lives.
class ArenaScope {
 public:
  ArenaScope();
  ~ArenaScope();
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  Arena* Arena_;
  Arena* Previous_;
};

}  // namespace orvxml_detail
