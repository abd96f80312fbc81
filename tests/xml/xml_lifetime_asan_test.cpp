// Built only with AddressSanitizer: the nodes of a parsed tree are checked as heap memory is,
// so a parameter kept across the free of its node is reported when it is read.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "xml/orvxmlparser.h"

namespace {

const char kReport[] = "AddressSanitizer: (heap-use-after-free|use-after-poison)";

TEST(XmlLifetimeDeathTest, ParameterOfAFreedNodeIsReported) {
  struct Row {
    const char* what;
    std::function<void(TOrvXMLParser&)> free;
  };
  const Row rows[] = {
      // The root stays, so the memory the parameter was in stays with the document.
      {"Clear of its parent", [](TOrvXMLParser& p) { p.ChildByName("r")->Clear(); }},
      {"Clear of the document", [](TOrvXMLParser& p) { p.Clear(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TOrvXMLParser p;
    p.Parse("<?xml version='1.0'?><r><a k='a value longer than a short string'/><b/></r>");
    TOrvXMLParameter* kept = p.ChildByName("r")->ChildByName("a")->Parameters().Item(0);
    ASSERT_EQ(kept->Name, "k");
    row.free(p);
    EXPECT_DEATH(
        {
          const volatile std::size_t size = kept->Value.size();
          (void)size;
        },
        kReport);
  }
}

}  // namespace
