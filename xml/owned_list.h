// Internal to orvxmlparser: the owning list of a node's children or parameters. The node holds
// one pointer to one block (count, capacity, items) cut from the parse's pages or taken from the
// heap, and a null pointer while the list was never filled, so that the many leaves of a tree
// carry one null pointer each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/node_arena.h"
#include "xml/orvxmlparser.h"

namespace orvxml_detail {

template <class T>
struct OwnedList {
  std::uint32_t Size;
  std::uint32_t Capacity;

  T** Items() noexcept { return reinterpret_cast<T**>(this + 1); }
};

template <class T>
std::size_t ListSize(const OwnedList<T>* list) noexcept {
  return list ? list->Size : 0;
}

// The items as a range for a range-based for.
template <class T>
struct ListRange {
  T** First;
  T** Last;
  T** begin() const noexcept { return First; }
  T** end() const noexcept { return Last; }
};

template <class T>
ListRange<T> ListItems(OwnedList<T>* list) noexcept {
  if (!list) return {nullptr, nullptr};
  return {list->Items(), list->Items() + list->Size};
}

// With pages, the parse's: the grown block is cut from them.
template <class T>
void ListRegrow(OwnedList<T>*& list, std::size_t capacity, PageAllocator* pages) {
  const std::size_t bytes = sizeof(OwnedList<T>) + capacity * sizeof(T*);
  auto* grown = static_cast<OwnedList<T>*>(pages ? pages->Allocate(bytes) : AllocateBlock(bytes));
  grown->Size = list ? list->Size : 0;
  grown->Capacity = static_cast<std::uint32_t>(capacity);
  if (list) {
    for (std::uint32_t i = 0; i < list->Size; ++i) grown->Items()[i] = list->Items()[i];
    FreeBlock(list);
  }
  list = grown;
}

// Takes ownership of item, which must not be null, as the last item.
template <class T>
void ListPush(OwnedList<T>*& list, T* item, PageAllocator* pages = nullptr) {
  if (!list || list->Size == list->Capacity) {
    try {
      ListRegrow(list, list ? 2 * std::size_t{list->Capacity} : 4, pages);
    } catch (...) {
      delete item;
      throw;
    }
  }
  list->Items()[list->Size++] = item;
}

// Takes the last item out; the caller owns it.
template <class T>
T* ListPopBack(OwnedList<T>* list) noexcept {
  return list->Items()[--list->Size];
}

// Frees every item, first to last, and the block.
template <class T>
void ListClear(OwnedList<T>*& list) noexcept {
  if (!list) return;
  for (std::uint32_t i = 0; i < list->Size; ++i) delete list->Items()[i];
  FreeBlock(list);
  list = nullptr;
}

}  // namespace orvxml_detail
