// Why a parse cuts its blocks from pages instead of one malloc each: on bench_xml's 50 MB
// document parse + free runs 3 times as fast (0.38 to 0.49 of the other parser's speed, against
// 0.12 to 0.16 with a heap block each), and the file-information document takes 13 % fewer
// instructions (14 400 against 16 600 per ParseStream, walk and free).
// Each page counts the blocks still in use and goes back to the heap with the last of them, so
// a tree that is cut down keeps only the pages that still hold its blocks. Under
// AddressSanitizer a freed block, and the part of a page not yet cut, are poisoned, so that a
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

// Not atomic: the blocks of a page belong to one document, and a document is used by one
// thread at a time (handing it to another thread orders the accesses).
struct Page {
  std::size_t Size;
  std::uint32_t Live;
  // An allocator still cuts blocks from it.
  bool Open;
};

namespace {

// Before each block: its page (null for a heap block) and, for the poisoning, its length.
struct BlockHeader {
  Page* Owner;
#if defined(ORVXML_ASAN)
  std::size_t Length;
#endif
};

constexpr std::size_t kAlign = alignof(void*);
constexpr std::size_t kHeader = (sizeof(BlockHeader) + kAlign - 1) & ~(kAlign - 1);
constexpr std::size_t kPageHeader = (sizeof(Page) + kAlign - 1) & ~(kAlign - 1);
constexpr std::size_t kFirstPage = 4096;
constexpr std::size_t kMaxPage = std::size_t{256} << 10;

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

void FreePage(Page* page) noexcept {
  Unpoison(page, page->Size);
  ::operator delete(static_cast<void*>(page));
}

// No more blocks are cut from the page; it goes with its last block, or now when it has none.
void ClosePage(Page* page) noexcept {
  if (page == nullptr) return;
  page->Open = false;
  if (page->Live == 0) FreePage(page);
}

}  // namespace

PageAllocator::PageAllocator() : NextPage_(kFirstPage) {}

PageAllocator::~PageAllocator() { ClosePage(Page_); }

void* PageAllocator::Allocate(std::size_t size) {
  const std::size_t need = (kHeader + size + kAlign - 1) & ~(kAlign - 1);
  if (static_cast<std::size_t>(End_ - Cur_) < need) NewPage(need);
  char* block = Cur_;
  Cur_ += need;
  ++Page_->Live;
  Unpoison(block, kHeader + size);
  auto* header = reinterpret_cast<BlockHeader*>(block);
  header->Owner = Page_;
#if defined(ORVXML_ASAN)
  header->Length = kHeader + size;
#endif
  return block + kHeader;
}

void PageAllocator::NewPage(std::size_t need) {
  std::size_t size = NextPage_;
  if (NextPage_ < kMaxPage) NextPage_ *= 2;
  if (size < kPageHeader + need) size = kPageHeader + need;
  auto* page = static_cast<Page*>(::operator new(size));
  page->Size = size;
  page->Live = 0;
  page->Open = true;
  char* body = reinterpret_cast<char*>(page) + kPageHeader;
  Poison(body, size - kPageHeader);
  ClosePage(Page_);
  Page_ = page;
  Cur_ = body;
  End_ = reinterpret_cast<char*>(page) + size;
}

void* AllocateBlock(std::size_t size) {
  auto* header = static_cast<BlockHeader*>(::operator new(kHeader + size));
  header->Owner = nullptr;
  return reinterpret_cast<char*>(header) + kHeader;
}

void FreeBlock(void* p) noexcept {
  if (!p) return;
  BlockHeader* header = HeaderOf(p);
  Page* page = header->Owner;
  if (!page) {
    ::operator delete(static_cast<void*>(header));
    return;
  }
#if defined(ORVXML_ASAN)
  Poison(header, header->Length);
#endif
  if (--page->Live == 0 && !page->Open) FreePage(page);
}

}  // namespace orvxml_detail
