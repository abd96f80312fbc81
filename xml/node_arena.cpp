#include "xml/node_arena.h"

#include <cstdint>
#include <new>

namespace orvxml_detail {

namespace {

constexpr std::size_t kHeader = sizeof(void*);
constexpr std::size_t kAlign = alignof(void*);
constexpr std::size_t kFirstSlab = 4096;
constexpr std::size_t kMaxSlab = std::size_t{1} << 20;
// Held by the scope while the parse runs, so frees during the parse never free the arena.
constexpr std::int64_t kScopeBias = std::int64_t{1} << 62;

thread_local Arena* tCurrent = nullptr;

}  // namespace

class Arena {
 public:
  void* Allocate(std::size_t size) {
    const std::size_t need = (kHeader + size + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<std::size_t>(End_ - Cur_) < need) NewSlab(need);
    char* block = Cur_;
    Cur_ += need;
    ++Allocated_;
    *reinterpret_cast<Arena**>(block) = this;
    return block + kHeader;
  }

  // Called by the scope's end: the arena now lives exactly as long as its blocks.
  void Detach() {
    Live_ += Allocated_ - kScopeBias;
    if (Live_ == 0) delete this;
  }

  // Not atomic: every block of an arena belongs to one document, and a document is used by
  // one thread at a time (handing it to another thread orders the accesses).
  void Release() noexcept {
    if (--Live_ == 0) delete this;
  }

  ~Arena() {
    Slab* s = Slabs_;
    while (s) {
      Slab* next = s->Next;
      ::operator delete(static_cast<void*>(s));
      s = next;
    }
  }

 private:
  struct Slab {
    Slab* Next;
  };

  void NewSlab(std::size_t need) {
    std::size_t size = NextSlab_;
    if (NextSlab_ < kMaxSlab) NextSlab_ *= 2;
    if (size < need + sizeof(Slab)) size = need + sizeof(Slab);
    auto* s = static_cast<Slab*>(::operator new(size));
    s->Next = Slabs_;
    Slabs_ = s;
    Cur_ = reinterpret_cast<char*>(s) + sizeof(Slab);
    End_ = reinterpret_cast<char*>(s) + size;
  }

  std::int64_t Live_ = kScopeBias;
  std::int64_t Allocated_ = 0;
  Slab* Slabs_ = nullptr;
  char* Cur_ = nullptr;
  char* End_ = nullptr;
  std::size_t NextSlab_ = kFirstSlab;
};

void* AllocateBlock(std::size_t size) {
  if (Arena* a = tCurrent) return a->Allocate(size);
  char* block = static_cast<char*>(::operator new(kHeader + size));
  *reinterpret_cast<Arena**>(block) = nullptr;
  return block + kHeader;
}

void FreeBlock(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  if (Arena* a = *reinterpret_cast<Arena**>(block)) {
    a->Release();
  } else {
    ::operator delete(block);
  }
}

ArenaScope::ArenaScope() : Arena_(new Arena), Previous_(tCurrent) { tCurrent = Arena_; }

ArenaScope::~ArenaScope() {
  tCurrent = Previous_;
  Arena_->Detach();
}

}  // namespace orvxml_detail
