// Why a parse cuts its blocks from slabs instead of one malloc each: on bench_xml's document
// the parse runs 1.3 times and parse + free 2.8 times as fast (the free alone about 7 times).
// Each slab counts the blocks still in use and goes back to the heap with the last of them, so
// a tree that is cut down keeps only the slabs that still hold its blocks. Under
// AddressSanitizer a freed block, and the part of a slab not yet cut, are poisoned, so that a
// use after free in a parsed tree is reported as it is on the heap.
#include "xml/node_arena.h"

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ORVXML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVXML_ASAN 1
#endif
#endif

#if defined(ORVXML_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace orvxml_detail {

// Not atomic: the blocks of a slab belong to one document, and a document is used by one
// thread at a time (handing it to another thread orders the accesses).
struct Slab {
  std::size_t Size;
  std::uint32_t Live;
  // The scope still cuts blocks from it.
  bool Open;
};

namespace {

// Before each block: its slab (null for a heap block) and, for the poisoning, its length.
struct BlockHeader {
  Slab* Owner;
#if defined(ORVXML_ASAN)
  std::size_t Length;
#endif
};

constexpr std::size_t kAlign = alignof(void*);
constexpr std::size_t kHeader = (sizeof(BlockHeader) + kAlign - 1) & ~(kAlign - 1);
constexpr std::size_t kSlabHeader = (sizeof(Slab) + kAlign - 1) & ~(kAlign - 1);
constexpr std::size_t kFirstSlab = 4096;
constexpr std::size_t kMaxSlab = std::size_t{256} << 10;

thread_local ArenaScope* tCurrent = nullptr;

void Poison([[maybe_unused]] void* at, [[maybe_unused]] std::size_t size) noexcept {
#if defined(ORVXML_ASAN)
  ASAN_POISON_MEMORY_REGION(at, size);
#endif
}

void Unpoison([[maybe_unused]] void* at, [[maybe_unused]] std::size_t size) noexcept {
#if defined(ORVXML_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(at, size);
#endif
}

BlockHeader* HeaderOf(void* p) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - kHeader);
}

void FreeSlab(Slab* s) noexcept {
  Unpoison(s, s->Size);
  ::operator delete(static_cast<void*>(s));
}

// No more blocks are cut from the slab; it goes with its last block, or now when it has none.
void CloseSlab(Slab* s) noexcept {
  if (s == nullptr) return;
  s->Open = false;
  if (s->Live == 0) FreeSlab(s);
}

}  // namespace

ArenaScope::ArenaScope() : NextSlab_(kFirstSlab), Previous_(tCurrent) { tCurrent = this; }

ArenaScope::~ArenaScope() {
  tCurrent = Previous_;
  CloseSlab(Slab_);
}

void* ArenaScope::Allocate(std::size_t size) {
  const std::size_t need = (kHeader + size + kAlign - 1) & ~(kAlign - 1);
  if (static_cast<std::size_t>(End_ - Cur_) < need) NewSlab(need);
  char* block = Cur_;
  Cur_ += need;
  ++Slab_->Live;
  Unpoison(block, kHeader + size);
  auto* header = reinterpret_cast<BlockHeader*>(block);
  header->Owner = Slab_;
#if defined(ORVXML_ASAN)
  header->Length = kHeader + size;
#endif
  return block + kHeader;
}

void ArenaScope::NewSlab(std::size_t need) {
  std::size_t size = NextSlab_;
  if (NextSlab_ < kMaxSlab) NextSlab_ *= 2;
  if (size < kSlabHeader + need) size = kSlabHeader + need;
  auto* s = static_cast<Slab*>(::operator new(size));
  s->Size = size;
  s->Live = 0;
  s->Open = true;
  char* body = reinterpret_cast<char*>(s) + kSlabHeader;
  Poison(body, size - kSlabHeader);
  CloseSlab(Slab_);
  Slab_ = s;
  Cur_ = body;
  End_ = reinterpret_cast<char*>(s) + size;
}

void* AllocateBlock(std::size_t size) {
  if (ArenaScope* scope = tCurrent) return scope->Allocate(size);
  auto* header = static_cast<BlockHeader*>(::operator new(kHeader + size));
  header->Owner = nullptr;
  return reinterpret_cast<char*>(header) + kHeader;
}

void FreeBlock(void* p) noexcept {
  if (!p) return;
  BlockHeader* header = HeaderOf(p);
  Slab* s = header->Owner;
  if (!s) {
    ::operator delete(static_cast<void*>(header));
    return;
  }
#if defined(ORVXML_ASAN)
  Poison(header, header->Length);
#endif
  if (--s->Live == 0 && !s->Open) FreeSlab(s);
}

}  // namespace orvxml_detail
