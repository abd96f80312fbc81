// The parser: a table of inputs with the expected tree or the expected message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/xml/tree_dump.h"
#include "xml/orvxmlparser.h"

namespace {

std::string Err(int line, int column, const std::string& suffix) {
  return "Błąd w składni XML (linia " + std::to_string(line) + ", znak " + std::to_string(column) +
         suffix;
}

// Each suffix starts with ") : " so it closes what Err opened. kEofDot and kEofBang differ only in
// their last mark, and the tables below show which inputs end with which of the two.
const std::string kEofDot = ") : Nieoczekiwany koniec pliku.";
const std::string kBadChar = ") : Nieprawidłowy znak podczas przetwarzania pliku.";
const std::string kEofBang = ") : Nieoczekiwany koniec pliku!";
const std::string kBadName = ") : Nieprawidłowa nazwa taga!";
const std::string kNoEquals =
    ") : Oczekiwany znak równości (prawdopodobnie nieprawidłowa nazwa parametru)";
const std::string kNoQuote = ") : Nieprawidłowy znak, oczekiwano ' lub \"";
const std::string kBadControlEnd =
    ") : Nieprawidłowe domknięcie taga kontrolnego (powinno być: ?>)";
const std::string kBadTagEnd = ") : Nieprawidłowe domknięcie taga XML (powinno być: > lub />)";
const std::string kNoCloseBracket = ") : Oczekiwany znak zamknięcia taga (>)";
const std::string kNoOpening = ") : Brakuje taga otwierającego do zamykającego!";
const std::string kEofEntity = ") : Nieoczekiwany koniec pliku - nie dokończona encja.";
const std::string kHexRange =
    ") : Nieprawidłowa wartość heksadecymalna encji (dopuszczalne: 0..255)";
const std::string kDecRange = ") : Nieprawidłowa wartość dziesiętna encji (dopuszczalne: 0..255)";
const std::string kBadEntity = ") : Nieprawidłowa (nie obsługiwana) encja!";
// kBadHex and kConvert have no place, so the cases that expect them use the message alone and not
// Err.
const std::string kBadHex = "Nieprawidłowa liczba heksadecymalna!";
const std::string kConvert = "Nie mogę przekonwertować wartości.";

// The tests expect the innermost element still open, spelled as written: "<a><B>" names B, and
// "<a><b></b>" names a once b is closed.
std::string Unclosed(const std::string& name) {
  return ") : Nieoczekiwany koniec pliku (istnieją nie domknięte tagi, pierwszy z nich: " + name +
         ")";
}

// The closing name as written, then the name of the element that is open: "<Ab><c></AB></c>" fails
// on AB against c, before Ab is ever reached.
std::string Mismatch(const std::string& closing, const std::string& open) {
  return ") : Tag zamykający (" + closing + ") nie pasuje do taga otwierającego (" + open + ") !";
}

// A non-empty error means the parse must throw, and tree is then not used.
struct Case {
  std::string input;
  std::string tree;   // expected DumpChildren after success
  std::string error;  // expected what(); when set, the parse must fail
};

// Parses and returns the tree dump, or "ERROR: " and the message.
std::string Outcome(TOrvXMLParser& p, const std::string& input, bool stream) {
  try {
    // The stream flag lets one table go through ParseStream over an istringstream and not through
    // Parse of a C string.
    if (stream) {
      std::istringstream s(input);
      p.ParseStream(s);
    } else {
      p.Parse(input.c_str());
    }
  } catch (const std::runtime_error& e) {
    // A dump is empty or starts with "(", so a failure can never equal the expected tree.
    return std::string("ERROR: ") + e.what();
  }
  // The parser is itself the root node, and its children are the top-level nodes.
  return DumpChildren(p);
}

// Each case gets a new parser, so no tree from an earlier row can show up in a later one.
void RunTable(const std::vector<Case>& cases, bool stream) {
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    TOrvXMLParser p;
    const std::string expected = c.error.empty() ? c.tree : "ERROR: " + c.error;
    EXPECT_EQ(Outcome(p, c.input, stream), expected);
  }
}

// Text loses spaces and line breaks at its ends but keeps those inside, and CDATA is added raw:
// alone it keeps "  ", and in " x  <![CDATA[&y]]>  " only the outer spaces go. Entity names ignore
// case, &nbsp; gives a space, and every numeric form shown, including &#$41;, &#0x41; and "&#
// 65;", gives A. A closing name ignores ASCII case and may be followed by spaces.
TEST(XmlParser, BuildsTheTree) {
  // A repeated attribute keeps its first spelling and takes its last value (x then X gives @x=2).
  // Values may hold "<", entities and CDATA, comments run up to the first "-->" even past "--",
  // and names may carry "-", ":" and "_".
  RunTable(
      {
          {"", "", ""},
          {" \r\n\t ", "", ""},
          {"<a/>", "(a)", ""},
          {"<a></a>", "(a)", ""},
          {"<a></A >", "(a)", ""},
          {"<a>  x  <b/></a>", "(a \"x\" (b))", ""},
          {"<a><b><c>t</c></b><d/></a>", "(a (b (c \"t\")) (d))", ""},
          {"<a>\r\n x \r\n y\t</a>", "(a \"x \r\n y\")", ""},
          {"<a>1 &lt; 2</a>", "(a \"1 < 2\")", ""},
          {"<a>&AMP;&amp;&Gt;&quot;&nbsp;.</a>", "(a \"&&>\" .\")", ""},
          {"<a>&#65;&#x41;&#X41;&#$41;&#0x41;&# 65;</a>", "(a \"AAAAAA\")", ""},
          {"<a>x<![CDATA[<y>]]></a>", "(a \"x<y>\")", ""},
          {"<a><![CDATA[  ]]></a>", "(a \"  \")", ""},
          {"<a> x  <![CDATA[&y]]>  </a>", "(a \"x  &y\")", ""},
          {"<a x='1' X=\"2\"/>", "(a @x=2)", ""},
          {"<a  x = '1'\r\n\ty=\"'\" >t</a>", "(a @x=1 @y=' \"t\")", ""},
          {"<a x=\"<b>&amp;&#x41; \"/>", "(a @x=<b>&A )", ""},
          {"<a x=\"<![CDATA[\"]]>\"/>", "(a @x=\")", ""},
          {"<a x='l1\r\nl2'/>", "(a @x=l1\r\nl2)", ""},
          {"<?xml version=\"1.0\"?><r/>", "(?xml @version=1.0) (r)", ""},
          {"<?pi?>", "(?pi)", ""},
          {"<!----><a/>", "(!\"\") (a)", ""},
          {"<!-- a -- b -><a>&lt; --><a/>", "(!\" a -- b -><a>&lt; \") (a)", ""},
          {"<a><!--c--><?p q='1'?><b/></a>", "(a (!\"c\") (?p @q=1) (b))", ""},
          {"<a-b-c/><x:y/><z_1:w-2/>", "(a-b-c) (x:y) (z_1:w-2)", ""},
          {"<a/><b/>", "(a) (b)", ""},
      },
      false);
}

TEST(XmlParser, ReportsEachErrorWithItsPlace) {
  // A hex entity is checked against 0..255 in full width, so &#x100000041; is a range error and
  // does not wrap to A. A decimal too large to convert gives the conversion message with no place,
  // and a closing name that only begins like the open one still counts as a mismatch.
  RunTable(
      {
          // between tags
          {"x", "", Err(1, 1, kBadChar)},
          {"<a><b/>x</a>", "", Err(1, 8, kBadChar)},
          {"<a><!--c-->t</a>", "", Err(1, 12, kBadChar)},
          {"<a><b/>\r\n", "", Err(2, 1, kEofDot)},
          {"<a>", "", Err(1, 4, Unclosed("a"))},
          {"<a><b></b>", "", Err(1, 11, Unclosed("a"))},
          {"<a><B>", "", Err(1, 7, Unclosed("B"))},
          // element and control tags
          {"<", "", Err(1, 2, kEofBang)},
          {"<?", "", Err(1, 3, kEofBang)},
          {"<1/>", "", Err(1, 2, kBadName)},
          {"< a/>", "", Err(1, 2, kBadName)},
          {"<!DOCTYPE html>", "", Err(1, 2, kBadName)},
          {"<![CDATA[x]]>", "", Err(1, 2, kBadName)},
          {"<a-/>", "", Err(1, 4, kBadName)},
          {"<a:-b/>", "", Err(1, 4, kBadName)},
          {"<a-", "", Err(1, 4, kBadName)},
          {"<a", "", Err(1, 3, kEofBang)},
          {"<a ", "", Err(1, 4, kEofBang)},
          {"<a x", "", Err(1, 5, kEofBang)},
          {"<a x/>", "", Err(1, 5, kNoEquals)},
          {"<a x:y='1'/>", "", Err(1, 5, kNoEquals)},
          {"<a x=", "", Err(1, 6, kEofBang)},
          {"<a x= ", "", Err(1, 7, kEofBang)},
          {"<a x=1/>", "", Err(1, 6, kNoQuote)},
          {"<a x='1", "", Err(1, 8, kEofDot)},
          {"<a x='1'", "", Err(1, 9, kEofBang)},
          {"<a x='1'y='2'/>", "", Err(1, 9, kBadTagEnd)},
          {"<a/ >", "", Err(1, 3, kBadTagEnd)},
          {"<a 1='2'/>", "", Err(1, 4, kBadTagEnd)},
          {"<?xml v='1'>", "", Err(1, 12, kBadControlEnd)},
          {"<?xml/>", "", Err(1, 6, kBadControlEnd)},
          // element text
          {"<a> ", "", Err(1, 5, kEofDot)},
          {"<a>text", "", Err(1, 8, kEofDot)},
          {"<a><![CDATA[x</a>", "", Err(1, 18, kEofDot)},
          {"<a><![CDATA[x]]", "", Err(1, 16, kEofDot)},
          // comments
          {"<!--", "", Err(1, 5, kEofBang)},
          {"<!-- x --", "", Err(1, 10, kEofBang)},
          {"<a><!-- x -></a>", "", Err(1, 17, kEofBang)},
          // closing tags
          {"</a>", "", Err(1, 5, kNoOpening)},
          {"<a></", "", Err(1, 6, kEofBang)},
          {"<a></1>", "", Err(1, 6, kBadName)},
          {"<a></a", "", Err(1, 7, kEofBang)},
          {"<a></a x>", "", Err(1, 8, kNoCloseBracket)},
          {"<a></b>", "", Err(1, 8, Mismatch("b", "a"))},
          {"<Ab><c></AB></c>", "", Err(1, 13, Mismatch("AB", "c"))},
          // a closing name that starts with the open one but goes on
          {"<a></ab>", "", Err(1, 9, Mismatch("ab", "a"))},
          {"<a></a:b>", "", Err(1, 10, Mismatch("a:b", "a"))},
          {"<a></a->", "", Err(1, 8, kBadName)},
          {"<ab></a", "", Err(1, 8, kEofBang)},
          // entities
          {"<a>&lt</a>", "", Err(1, 11, kEofEntity)},
          {"<a x='&amp'/>", "", Err(1, 14, kEofEntity)},
          {"<a>&apos;</a>", "", Err(1, 10, kBadEntity)},
          {"<a>&;</a>", "", Err(1, 6, kBadEntity)},
          {"<a>&#256;</a>", "", Err(1, 10, kDecRange)},
          {"<a>&#-1;</a>", "", Err(1, 9, kDecRange)},
          {"<a>&#x100;</a>", "", Err(1, 11, kHexRange)},
          {"<a>&#x100000041;</a>", "", Err(1, 17, kHexRange)},
          {"<a>&#xFFFFFFFFFFFFFFFFFFFF41;</a>", "", Err(1, 30, kHexRange)},
          {"<a>&#xG1;</a>", "", kBadHex},
          {"<a>&#1x;</a>", "", kConvert},
          {"<a>&#;</a>", "", kConvert},
          {"<a>&#99999999999;</a>", "", kConvert},
          // line and column counting
          {"\t\tx", "", Err(1, 3, kBadChar)},
          {"<a>\r\n<b/>\r\n<c/>\r\nt</a>", "", Err(4, 1, kBadChar)},
          {"<a/>\r\r\rx", "", Err(1, 5, kBadChar)},
          {"<a x='1\n2'/>\n q", "", Err(3, 2, kBadChar)},
      },
      false);
}

TEST(XmlParser, StreamRebuildsLineBreaks) {
  // The text that follows a NUL byte is not parsed: "<a/>\0<b" gives (a) with no error.
  RunTable(
      {
          {"", "", ""},
          {"<a>", "", Err(2, 1, kEofDot)},
          {"<a/>\r\r\rx", "", Err(4, 1, kBadChar)},
          {"<a/>\n\r\n\rx", "", Err(4, 1, kBadChar)},
          {"<a>x\ry</a>", "(a \"x\r\ny\")", ""},
          {"<a x='1\n2\r3\r\n4'/>", "(a @x=1\r\n2\r\n3\r\n4)", ""},
          // CR LF breaks first, then other ones, in texts longer than one 16-byte step
          {"<a x='0123456789abcdef\r\n0123456789abcdef\n!'/>",
           "(a @x=0123456789abcdef\r\n0123456789abcdef\r\n!)", ""},
          {"<a/>\r\n<b/>      \r\n\n\rx", "", Err(5, 1, kBadChar)},
          {std::string("<a/>\0<b", 7), "(a)", ""},
      },
      true);
}

// Reading starts where seekg left the stream, so the four bytes of "junk" are never parsed.
TEST(XmlParser, StreamReadsFromTheCurrentPosition) {
  std::istringstream s("junk<a/>");
  s.seekg(4);
  TOrvXMLParser p;
  p.ParseStream(s);
  EXPECT_EQ(DumpChildren(p), "(a)");
}

// The nodes that were closed before &bad; stay, and c, which was still open, is dropped with all
// its children.
TEST(XmlParser, FailureKeepsOnlyCompleteTopLevelNodes) {
  TOrvXMLParser p;
  EXPECT_THROW(p.Parse("<?xml version='1.0'?><!--c--><a><b/></a>\r\n<c><d/><e x='1'>&bad;</e></c>"),
               std::runtime_error);
  EXPECT_EQ(DumpChildren(p), "(?xml @version=1.0) (!\"c\") (a (b))");
  ASSERT_NE(p.ChildByName("a"), nullptr);
  EXPECT_EQ(p.ChildByName("c"), nullptr);
}

// Whitespace-only input leaves no children and no name index. A failed parse also ends with an
// empty tree, so nothing of the earlier "<a/>" stays.
TEST(XmlParser, EachParseStartsFromAnEmptyTree) {
  TOrvXMLParser p;
  p.Parse("<a/><b/>");
  p.Parse("<c/>");
  EXPECT_EQ(DumpChildren(p), "(c)");
  EXPECT_EQ(p.ChildByName("a"), nullptr);
  p.Parse("  ");
  EXPECT_EQ(p.ChildCount(), 0);
  EXPECT_EQ(p.IndexRoot(), nullptr);
  p.Parse("<a/>");
  EXPECT_THROW(p.Parse("<b>"), std::runtime_error);
  EXPECT_EQ(p.ChildCount(), 0);
}

// The declaration keeps both of its attributes as a control node, so ChildByName("xml") skips
// index 0 and returns the element at index 1.
TEST(XmlParser, DeclarationIsAControlTagNeverFoundByName) {
  TOrvXMLParser p;
  p.Parse("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<xml/>");
  ASSERT_EQ(p.ChildCount(), 2);
  EXPECT_EQ(p.Child(0)->NodeType(), xntControl);
  EXPECT_EQ(p.Child(0)->Parameters().Count(), 2);
  EXPECT_EQ(p.ChildByName("xml"), p.Child(1));
}

// The descent uses create = false, so a missing step gives null and the ASSERT stops the loop;
// &amp; in the text comes back as &.
TEST(XmlParser, ResolveWorkerPath) {
  const char* doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<Response><File><storeIds><fileid>http://h.example/f.mp3?a=1&amp;b=2</fileid>"
      "</storeIds></File></Response>\r\n";
  TOrvXMLParser p;
  std::istringstream s(doc);
  p.ParseStream(s);
  TOrvXMLNode* n = p.ChildByName("Response");
  for (const char* name : {"File", "storeIds", "fileid"}) {
    ASSERT_NE(n, nullptr) << name;
    n = n->ChildByName(name, false);
  }
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Text(), "http://h.example/f.mp3?a=1&b=2");
}

// Nodes of a parse share its pages; nodes made later come from the heap. Mixed trees (the fifth
// child regrows on the heap a list the parse cut), renaming (which remakes index tree nodes) and
// freeing on another thread leave no leak (the asan preset checks it).
TEST(XmlParser, ParsedTreeLivesOnItsOwn) {
  auto p = std::make_unique<TOrvXMLParser>();
  p->Parse("<r><a/><b x='1'/><c/><d/></r><s/>");
  // Lookup ignores ASCII case, so "R" finds r.
  TOrvXMLNode* r = p->ChildByName("R");
  ASSERT_NE(r, nullptr);
  r->ChildByName("b")->SetName("z");
  r->ChildByName("new", true)->Parameters().ParameterByName("k", true)->Value = "v";
  r->ChildByName("a")->SetName("c");
  EXPECT_EQ(DumpChildren(*p), "(r (c) (z @x=1) (c) (d) (new @k=v)) (s)");
  // A renamed to c goes behind the c that was already there, so the name still finds the third
  // child.
  EXPECT_EQ(r->ChildByName("c"), r->Child(2));
  // The parser is moved into the lambda, so the whole mixed tree is freed on the other thread.
  std::thread([q = std::move(p)]() mutable { q.reset(); }).join();
  // Two parses in a row on one parser: the second one drops all that the first one made.
  TOrvXMLParser again;
  again.Parse("<a/>");
  again.Parse("<b/>");
  EXPECT_EQ(DumpChildren(again), "(b)");
}

// A repeated name (ASCII case ignored) keeps the first spelling and place and takes the last
// value, however many attributes the tag has: few, around the point where the lookup changes
// its method, and many.
TEST(XmlParser, RepeatedAttributeOverwritesInPlaceAmongMany) {
  // The fixed seed makes the same sequence of names on every run.
  std::mt19937 rng(7);
  for (const std::size_t distinct :
       {std::size_t{3}, std::size_t{8}, std::size_t{9}, std::size_t{40}, std::size_t{300}}) {
    SCOPED_TRACE("distinct names: " + std::to_string(distinct));
    std::vector<std::pair<std::string, std::string>> model;
    std::string doc = "<a";
    // Three times as many attributes as names, with about half the names starting with N, so most
    // names repeat under a different case.
    for (std::size_t w = 0; w < 3 * distinct; ++w) {
      std::string name = "n" + std::to_string(rng() % distinct);
      if (rng() % 2) name[0] = 'N';
      const std::string value = std::to_string(w);
      doc += " " + name + "='" + value + "'";
      // The model follows the rule the parser must keep: the first spelling and position stay, and
      // only the value is replaced.
      auto same = [&](const auto& kv) { return OrvCompareNames(kv.first, name) == 0; };
      if (auto it = std::find_if(model.begin(), model.end(), same); it != model.end()) {
        it->second = value;
      } else {
        model.emplace_back(name, value);
      }
    }
    doc += "/>";
    std::string expected = "(a";
    for (const auto& [name, value] : model) expected += " @" + name + "=" + value;
    expected += ")";
    TOrvXMLParser p;
    p.Parse(doc.c_str());
    EXPECT_EQ(DumpChildren(p), expected);
  }
}

// Both letter cases are accepted, the empty string is 0, and the result is wider than 32 bits:
// "100000041" stays above 0xFFFFFFFF, which is what makes &#x100000041; a range error.
TEST(XmlParser, HexToInt) {
  EXPECT_EQ(TOrvXMLParser::HexToInt(""), 0);
  EXPECT_EQ(TOrvXMLParser::HexToInt("fF"), 255);
  EXPECT_EQ(TOrvXMLParser::HexToInt("FFFFFFFF"), 0xFFFFFFFFLL);
  EXPECT_GT(TOrvXMLParser::HexToInt("100000041"), 0xFFFFFFFFLL);
  EXPECT_THROW(TOrvXMLParser::HexToInt("1g"), std::runtime_error);
}

// Every prefix of a document, each in a buffer of exactly its size, so that AddressSanitizer
// sees any read past the terminator: only the whole document parses.
TEST(XmlParser, EveryPrefixFailsButTheWhole) {
  const std::vector<std::string> docs = {
      "<Response a='1' b=\"x&lt;y\">\r\n <File>t&#65;x<![CDATA[<c>]]></File>\r\n"
      " <!-- note -->\r\n <?pi k='v'?>\r\n <e/>\r\n</Response>",
      "<a-b:c x='&#x41;&amp;'><d>&nbsp;&quot;q&gt;</d></A-B:C>",
  };
  for (const std::string& doc : docs) {
    for (std::size_t n = 1; n <= doc.size(); ++n) {
      SCOPED_TRACE("prefix of " + std::to_string(n) + ": " + doc.substr(0, n));
      // The buffer is n + 1 bytes with the terminator last, so any read past it leaves the
      // allocation.
      auto buf = std::make_unique<char[]>(n + 1);
      std::memcpy(buf.get(), doc.data(), n);
      buf[n] = '\0';
      TOrvXMLParser p;
      if (n < doc.size()) {
        EXPECT_THROW(p.Parse(buf.get()), std::runtime_error);
        // Each doc has one top-level element, so a prefix that fails keeps no node at all.
        EXPECT_EQ(p.ChildCount(), 0);
      } else {
        EXPECT_NO_THROW(p.Parse(buf.get()));
        EXPECT_EQ(p.ChildCount(), 1);
      }
      // The same parser is used again; ParseStream starts from an empty tree whatever Parse left
      // in it.
      std::istringstream s(doc.substr(0, n));
      if (n < doc.size()) {
        EXPECT_THROW(p.ParseStream(s), std::runtime_error);
      } else {
        EXPECT_NO_THROW(p.ParseStream(s));
      }
    }
  }
}

TEST(XmlParser, DeepNestingParsesAndFreesWithoutRecursion) {
  // Each level adds a node under the one above it, so 200000 levels test that parsing and freeing
  // use no stack frame per level.
  constexpr int kDepth = 200000;
  std::string doc;
  for (int i = 0; i < kDepth; ++i) doc += "<a>";
  doc += "x";
  for (int i = 0; i < kDepth; ++i) doc += "</a>";
  {
    auto p = std::make_unique<TOrvXMLParser>();
    p->Parse(doc.c_str());
    int depth = 0;
    const TOrvBaseXmlNode* n = p.get();
    // Only the innermost element has no child; it holds the text, so the walk stops there after
    // kDepth steps.
    while (n->ChildCount() == 1) {
      n = n->Child(0);
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    // Every node below the parser is an element, so the cast is what gives access to Text.
    EXPECT_EQ(static_cast<const TOrvXMLNode*>(n)->Text(), "x");
    p.reset();
  }
  // Unclosed: every open element is freed on the error path.
  std::string open;
  for (int i = 0; i < kDepth; ++i) open += "<a>";
  TOrvXMLParser p;
  EXPECT_THROW(p.Parse(open.c_str()), std::runtime_error);
  EXPECT_EQ(p.ChildCount(), 0);
  // Clear of a deep tree built by hand.
  TOrvXMLNode* n = p.ChildByName("a", true);
  for (int i = 0; i < kDepth; ++i) n = n->ChildByName("a", true);
  p.Clear();
  EXPECT_EQ(p.ChildCount(), 0);
}

}  // namespace
