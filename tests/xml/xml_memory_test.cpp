// How much memory a parsed tree holds, counted through the global operator new and delete of
// this test program (its own executable, so that no other test runs with them).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "xml/orvxmlparser.h"

namespace {

std::atomic<std::size_t> gLiveBytes{0};
constexpr std::size_t kPrefix = 16;

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size + kPrefix);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  gLiveBytes += size;
  return static_cast<char*>(block) + kPrefix;
}

void operator delete(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kPrefix;
  gLiveBytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// After Clear() of the one element of a large document, the tree keeps only the memory of
// what is left, not what the whole parse took.
TEST(XmlMemory, ClearOfTheRootGivesBackTheDocument) {
  std::string doc = "<?xml version='1.0'?>\r\n<r>";
  for (int i = 0; i < 20000; ++i) {
    doc += "<item id='" + std::to_string(i) + "' kind='a'><name>n</name><!-- c --></item>";
  }
  doc += "</r>";
  TOrvXMLParser p;
  const std::size_t before = gLiveBytes;
  p.Parse(doc.c_str());
  const std::size_t parsed = gLiveBytes - before;
  TOrvXMLNode* root = p.ChildByName("r");
  ASSERT_NE(root, nullptr);
  root->Clear();
  const std::size_t kept = gLiveBytes - before;
  EXPECT_GT(parsed, std::size_t{4} << 20);
  EXPECT_LE(kept, std::size_t{64} << 10) << "of " << parsed << " bytes after the parse";
  p.Clear();
  EXPECT_EQ(gLiveBytes, before);
}

}  // namespace
