// Any bytes through both entry points of the XML reader, then a walk of the tree and its
// name index, then the free. Only the reader's own error may leave a parse.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "xml/orvxmlparser.h"

namespace {

std::string FoldedName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void TypedReads(const TOrvXMLNode& node) {
  try {
    (void)node.TextAsInteger();
  } catch (const std::runtime_error&) {
  }
  try {
    (void)node.TextAsExtended();
  } catch (const std::runtime_error&) {
  }
  try {
    (void)node.TextAsBoolean();
  } catch (const std::runtime_error&) {
  }
}

// Iterative: documents may nest far deeper than the stack would allow.
void Walk(TOrvBaseXmlNode& root) {
  std::vector<TOrvBaseXmlNode*> pending{&root};
  while (!pending.empty()) {
    TOrvBaseXmlNode* node = pending.back();
    pending.pop_back();
    std::unordered_map<std::string, TOrvXMLNode*> firstByName;
    for (int i = 0; i < node->ChildCount(); ++i) {
      TOrvXMLNode* child = node->Child(i);
      Check(child != nullptr && child->Parent() == node);
      if (child->NodeType() == xntNormal) firstByName.emplace(FoldedName(child->Name()), child);
      const TOrvXMLParameters& parameters = child->Parameters();
      for (int p = 0; p < parameters.Count(); ++p) Check(parameters.Item(p) != nullptr);
      if (parameters.Count() > 0) {
        Check(child->Parameters().ParameterByName(parameters.Item(0)->Name) != nullptr);
      }
      TypedReads(*child);
      pending.push_back(child);
    }
    // The index finds the first element of every name, and nothing else.
    for (const auto& [name, first] : firstByName) Check(node->ChildByName(first->Name()) == first);
  }
}

void ParseBoth(const std::string& text) {
  {
    TOrvXMLParser parser;
    try {
      parser.Parse(text.c_str());
    } catch (const std::runtime_error&) {
    }
    Walk(parser);
  }
  {
    TOrvXMLParser parser;
    std::istringstream stream(text);
    try {
      parser.ParseStream(stream);
    } catch (const std::runtime_error&) {
    }
    Walk(parser);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ParseBoth(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
