// The node tree: lookup by name, renaming, attributes, typed text.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/xml/tree_dump.h"
#include "xml/orvxmlparser.h"

namespace {

// The message that every failed text conversion throws.
const std::string kConvert = "Nie mogę przekonwertować wartości.";

// Add takes the unique_ptr and returns a pointer to the node now in the tree, which the tests keep
// for comparison.
std::unique_ptr<TOrvXMLNode> Element(const std::string& name) {
  return std::make_unique<TOrvXMLNode>(name, xntNormal);
}

// Only ASCII letters fold: the Polish letters must match byte for byte, and a shorter name never
// matches because the whole name is compared.
TEST(XmlTree, ChildByNameFoldsAsciiOnly) {
  TOrvXMLParser doc;
  TOrvXMLNode* response = doc.Add(Element("Response"));
  TOrvXMLNode* turtle = doc.Add(Element("Żółw"));
  EXPECT_EQ(doc.ChildByName("response"), response);
  EXPECT_EQ(doc.ChildByName("RESPONSE"), response);
  EXPECT_EQ(doc.ChildByName("Żółw"), turtle);
  EXPECT_EQ(doc.ChildByName("żółw"), nullptr);
  EXPECT_EQ(doc.ChildByName("ŻÓŁW"), nullptr);
  EXPECT_EQ(doc.ChildByName("Respons"), nullptr);
  EXPECT_EQ(response->Parent(), &doc);
}

// Control and comment nodes are counted but never found by name. Of two names equal up to case,
// the one added first is found.
TEST(XmlTree, FirstAddedWinsAndOnlyElementsAreFound) {
  TOrvXMLNode root("r", xntNormal);
  root.Add(std::make_unique<TOrvXMLNode>("File", xntControl));
  root.Add(std::make_unique<TOrvXMLNode>("", xntComment));
  EXPECT_EQ(root.ChildByName("File"), nullptr);
  EXPECT_EQ(root.ChildByName(""), nullptr);
  TOrvXMLNode* first = root.Add(Element("File"));
  root.Add(Element("FILE"));
  EXPECT_EQ(root.ChildByName("file"), first);
  EXPECT_EQ(root.ChildCount(), 4);
}

// A lookup that does not create on a childless node builds no name index.
TEST(XmlTree, ChildByNameOnEmptyNodeChangesNothing) {
  TOrvXMLNode n("n", xntNormal);
  EXPECT_EQ(n.ChildByName("x", false), nullptr);
  EXPECT_EQ(n.ChildCount(), 0);
  EXPECT_EQ(n.IndexRoot(), nullptr);
}

// Creating appends an element with no text at the end. A second call with create = true finds the
// same node, so the count stays at 2.
TEST(XmlTree, ChildByNameCreates) {
  TOrvXMLNode n("n", xntNormal);
  n.Add(Element("a"));
  TOrvXMLNode* made = n.ChildByName("neu", true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(n.Child(n.ChildCount() - 1), made);
  EXPECT_EQ(made->Parent(), &n);
  EXPECT_EQ(made->Name(), "neu");
  EXPECT_EQ(made->NodeType(), xntNormal);
  EXPECT_EQ(made->Text(), "");
  EXPECT_EQ(n.ChildByName("NEU", false), made);
  EXPECT_EQ(n.ChildByName("neu", true), made);
  EXPECT_EQ(n.ChildCount(), 2);
}

TEST(XmlTree, RenamingRefilesElements) {
  TOrvXMLNode n("n", xntNormal);
  TOrvXMLNode* a = n.Add(Element("a"));
  TOrvXMLNode* b = n.Add(Element("b"));
  a->SetName("c");
  EXPECT_EQ(n.ChildByName("a"), nullptr);
  EXPECT_EQ(n.ChildByName("c"), a);
  // An element renamed to a name already present goes behind the earlier one.
  TOrvXMLNode* d = n.Add(Element("d"));
  // a, now B, is filed behind b, so "b" finds b until b is renamed, and then it finds a.
  a->SetName("B");
  EXPECT_EQ(n.ChildByName("b"), b);
  b->SetName("x");
  EXPECT_EQ(n.ChildByName("b"), a);
  EXPECT_EQ(n.ChildByName("d"), d);
  // Comments and control tags are not filed: renaming only stores the name.
  TOrvXMLNode* c = n.Add(std::make_unique<TOrvXMLNode>("", xntComment));
  c->SetName("q");
  EXPECT_EQ(c->Name(), "q");
  EXPECT_EQ(n.ChildByName("q"), nullptr);
  // A node without parent only stores the name.
  TOrvXMLNode lone("l", xntNormal);
  lone.SetName("m");
  EXPECT_EQ(lone.Name(), "m");
}

// Clear drops children, index, parameters and text but keeps the name, so a later Add starts a new
// index.
TEST(XmlTree, ClearThenAddBuildsAFreshIndex) {
  TOrvXMLNode n("n", xntNormal);
  n.Add(Element("a"))->Add(Element("deep"));
  n.Parameters().ParameterByName("p", true)->Value = "v";
  n.SetText("t");
  n.Clear();
  EXPECT_EQ(n.ChildCount(), 0);
  EXPECT_EQ(n.IndexRoot(), nullptr);
  EXPECT_EQ(n.Parameters().Count(), 0);
  EXPECT_EQ(n.Text(), "");
  EXPECT_EQ(n.Name(), "n");
  TOrvXMLNode* b = n.Add(Element("b"));
  EXPECT_EQ(n.ChildByName("a"), nullptr);
  EXPECT_EQ(n.ChildByName("b"), b);
  EXPECT_EQ(ErrorOf([&] { n.Child(1); }), "Nieprawidłowy indeks!");
}

// Lookup ignores case, create = true returns a parameter that already exists, and a new one has an
// empty value. An index past the end throws.
TEST(XmlTree, Parameters) {
  TOrvXMLParameters ps;
  EXPECT_EQ(ps.ParameterByName("Id"), nullptr);
  TOrvXMLParameter* id = ps.ParameterByName("Id", true);
  id->Value = "1";
  ps.ParameterByName("other", true);
  EXPECT_EQ(ps.ParameterByName("ID"), id);
  EXPECT_EQ(ps.ParameterByName("id", true), id);
  EXPECT_EQ(ps.Count(), 2);
  EXPECT_EQ(ps.Item(0)->Name, "Id");
  EXPECT_EQ(ps.Item(1)->Value, "");
  EXPECT_EQ(ErrorOf([&] { ps.Item(2); }), "Nieprawidłowy indeks!");
  ps.Clear();
  EXPECT_EQ(ps.Count(), 0);
}

// $, 0x and X mark hex and may follow a sign; a leading space is accepted but a tab or a trailing
// space is not. Decimal must fit 32 bits, while hex may use all 32 bits, so $FFFFFFFF is -1.
// TextAsColor gives the same results as TextAsInteger.
TEST(XmlTree, TextAsInteger) {
  struct Row {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  const Row rows[] = {
      {"$1F", true, 31},
      {" 12", true, 12},
      {"-5", true, -5},
      {"+7", true, 7},
      {"0x1f", true, 31},
      {"X10", true, 16},
      {"-$10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"$FFFFFFFF", true, -1},
      {"0", true, 0},
      {"12 ", false, 0},
      {"", false, 0},
      {"1.5", false, 0},
      {"\t12", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$100000000", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"- 1", false, 0},
      {"1e3", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("text: '") + r.text + "'");
    TOrvXMLNode n("n", xntNormal);
    n.SetText(r.text);
    if (r.ok) {
      EXPECT_EQ(n.TextAsInteger(), r.value);
      EXPECT_EQ(n.TextAsColor(), r.value);
    } else {
      EXPECT_EQ(ErrorOf([&] { n.TextAsInteger(); }), kConvert);
      EXPECT_EQ(ErrorOf([&] { n.TextAsColor(); }), kConvert);
      // A failed conversion leaves the text as it was.
      EXPECT_EQ(n.Text(), r.text);
    }
  }
  TOrvXMLNode n("n", xntNormal);
  for (std::int32_t v : {-5, 0, 123, INT32_MIN}) {
    // Writes plain decimal, as std::to_string does.
    n.SetTextAsInteger(v);
    EXPECT_EQ(n.Text(), std::to_string(v));
    n.SetTextAsColor(v);
    EXPECT_EQ(n.TextAsColor(), v);
  }
}

// yes, y, true, t, no, n, false and f are accepted in any case, but no digits and no spaces.
TEST(XmlTree, TextAsBoolean) {
  const std::pair<const char*, int> rows[] = {
      {"yes", 1}, {"n", 0},      {"True", 1}, {"t", 1}, {"Y", 1},      {"FALSE", 0}, {"No", 0},
      {"f", 0},   {" true", -1}, {"1", -1},   {"", -1}, {"true ", -1}, {"yess", -1},
  };
  for (const auto& [text, want] : rows) {
    SCOPED_TRACE(std::string("text: '") + text + "'");
    TOrvXMLNode n("n", xntNormal);
    n.SetText(text);
    if (want < 0) {
      EXPECT_EQ(ErrorOf([&] { n.TextAsBoolean(); }), kConvert);
    } else {
      EXPECT_EQ(n.TextAsBoolean(), want == 1);
    }
  }
  TOrvXMLNode n("n", xntNormal);
  n.SetTextAsBoolean(true);
  EXPECT_EQ(n.Text(), "True");
  n.SetTextAsBoolean(false);
  EXPECT_EQ(n.Text(), "False");
}

// Spaces around the number are accepted, but hex, inf and a comma are not. Writing uses E with no
// plus sign for large and small values and up to 15 significant digits, so 1/3 becomes 0. and
// fifteen threes.
TEST(XmlTree, TextAsExtended) {
  // The C locale's separator is the full stop.
  TOrvXMLNode n("n", xntNormal);
  const std::pair<const char*, long double> good[] = {
      {"1.5", 1.5L},    {"-2", -2.0L}, {" 3.25 ", 3.25L},
      {"1e3", 1000.0L}, {"+.5", 0.5L}, {"7.", 7.0L},
  };
  for (const auto& [text, value] : good) {
    n.SetText(text);
    EXPECT_EQ(n.TextAsExtended(), value) << text;
  }
  for (const char* text : {"", "abc", "1,5", "1.5x", "e3", "1e", "0x10", "inf", "."}) {
    n.SetText(text);
    EXPECT_EQ(ErrorOf([&] { n.TextAsExtended(); }), kConvert) << text;
  }
  const std::pair<long double, const char*> writes[] = {
      {1.5L, "1.5"},   {100.0L, "100"},     {0.1L, "0.1"}, {-2.5L, "-2.5"},
      {1e20L, "1E20"}, {1.5e-7L, "1.5E-7"}, {0.0L, "0"},   {1.0L / 3, "0.333333333333333"},
  };
  for (const auto& [value, text] : writes) {
    n.SetTextAsExtended(value);
    EXPECT_EQ(n.Text(), text);
  }
}

}  // namespace
