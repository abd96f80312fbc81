// The XML parser: one pass over a zero-terminated text, six states.
#include <array>
#include <cstring>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xml/node_arena.h"
#include "xml/orvxmlparser.h"
#include "xml/owned_list.h"

namespace {

enum CharClass : std::uint8_t {
  kWs = 1,        // TAB, LF, CR, blank
  kLetter = 2,    // A-Z a-z
  kNameChar = 4,  // letter, digit, underscore
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kWs;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter | kNameChar;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter | kNameChar;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNameChar;
  t['_'] = kNameChar;
  return t;
}

constexpr std::array<std::uint8_t, 256> kClass = MakeClasses();

inline bool Is(char c, std::uint8_t cls) {
  return (kClass[static_cast<unsigned char>(c)] & cls) != 0;
}

// Suffixes of the syntax errors; each follows "Błąd w składni XML (linia N, znak M".
constexpr char kEofDot[] = ") : Nieoczekiwany koniec pliku.";
constexpr char kBadChar[] = ") : Nieprawidłowy znak podczas przetwarzania pliku.";
constexpr char kEofBang[] = ") : Nieoczekiwany koniec pliku!";
constexpr char kBadName[] = ") : Nieprawidłowa nazwa taga!";
constexpr char kNoEquals[] =
    ") : Oczekiwany znak równości (prawdopodobnie nieprawidłowa nazwa parametru)";
constexpr char kNoQuote[] = ") : Nieprawidłowy znak, oczekiwano ' lub \"";
constexpr char kBadControlEnd[] = ") : Nieprawidłowe domknięcie taga kontrolnego (powinno być: ?>)";
constexpr char kBadTagEnd[] = ") : Nieprawidłowe domknięcie taga XML (powinno być: > lub />)";
constexpr char kNoCloseBracket[] = ") : Oczekiwany znak zamknięcia taga (>)";
constexpr char kNoOpening[] = ") : Brakuje taga otwierającego do zamykającego!";
constexpr char kTextOutside[] = ") : Tekst może występować tylko wewnątrz tagów!";
constexpr char kUnclosed[] =
    ") : Nieoczekiwany koniec pliku (istnieją nie domknięte tagi, pierwszy z nich: ";
constexpr char kEofEntity[] = ") : Nieoczekiwany koniec pliku - nie dokończona encja.";
constexpr char kHexRange[] =
    ") : Nieprawidłowa wartość heksadecymalna encji (dopuszczalne: 0..255)";
constexpr char kDecRange[] = ") : Nieprawidłowa wartość dziesiętna encji (dopuszczalne: 0..255)";
constexpr char kBadEntity[] = ") : Nieprawidłowa (nie obsługiwana) encja!";

inline bool StartsCData(const char* p) {
  // Compared one byte at a time, so the zero terminator stops the look-ahead.
  return p[0] == '<' && p[1] == '!' && p[2] == '[' && p[3] == 'C' && p[4] == 'D' && p[5] == 'A' &&
         p[6] == 'T' && p[7] == 'A' && p[8] == '[';
}

// The first byte in [p, end) equal to a, b or c, or end.
[[gnu::always_inline]] inline const char* FindAny(const char* p, const char* end, char a, char b,
                                                  char c) {
#if defined(__SSE2__)
  // Sixteen bytes at a time while they lie before end.
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                     _mm_cmpeq_epi8(v, vc));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p != end && *p != a && *p != b && *p != c) ++p;
  return p;
}

}  // namespace

namespace orvxml_detail {

// The working state of one Parse call. Open elements are owned here, each with the complete
// children attached to it so far, until their closing tag attaches them in turn, so an error
// frees them with the run. Every node, parameter and list it makes is cut from its pages.
class ParseRun {
 public:
  ParseRun(TOrvXMLParser& doc, const char* text, const char* end)
      : Doc_(doc), Begin_(text), P_(text), End_(end) {}
  ParseRun(const ParseRun&) = delete;
  ParseRun& operator=(const ParseRun&) = delete;
  // After a failure: the open elements, with what is attached to them.
  ~ParseRun() {
    for (TOrvXMLNode* n : Open_) delete n;
  }

  // The states as a loop between tags: after "<" the next characters pick the tag's step,
  // and element text is read only right after a start tag, the one place it can occur.
  void Execute() {
    while (P_ != End_) {
      SkipWs();
      if (P_ == End_) {
        if (!Open_.empty()) Fail(P_, kEofDot);
        break;
      }
      if (*P_ != '<') Fail(P_, kBadChar);
      if (P_[1] == '?') {
        StepTag(xntControl);
      } else if (P_[1] == '!' && P_[2] == '-' && P_[3] == '-') {
        StepComment();
      } else if (P_[1] == '/') {
        StepClosingTag();
      } else if (StepTag(xntNormal) && P_ != End_) {
        StepElementText();
      }
    }
    if (!Open_.empty()) Fail(P_, std::string(kUnclosed) + Open_.back()->Name() + ")");
  }

 private:
  // Line and column are those that Advance would hold at `at`: they depend only on the
  // characters passed, so they are counted here, on the error path, instead of per character.
  [[noreturn]] [[gnu::cold]] void Fail(const char* at, std::string_view suffix) const {
    std::int64_t line = 1;
    const char* lineStart = Begin_;
    for (const char* q = Begin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        lineStart = q + 1;
      }
    }
    std::int64_t column = 1;
    for (const char* q = lineStart; q < at; ++q) {
      if (*q != '\r') ++column;
    }
    std::string msg = "Błąd w składni XML (linia ";
    msg += std::to_string(line);
    msg += ", znak ";
    msg += std::to_string(column);
    msg += suffix;
    throw std::runtime_error(msg);
  }

  void SkipWs() {
    while (Is(*P_, kWs)) ++P_;
  }

  // Appends a complete node to the innermost open element, or to the document when none is
  // open. An open element is not attached itself yet, so nothing can see its list grow.
  void Attach(std::unique_ptr<TOrvXMLNode> node) {
    TOrvBaseXmlNode* parent = Open_.empty() ? static_cast<TOrvBaseXmlNode*>(&Doc_) : Open_.back();
    TOrvXMLNode* raw = node.release();
    ListPush(parent->Children_, raw, &Pages_);
    raw->Parent_ = parent;
  }

  void Push(std::unique_ptr<TOrvXMLNode> element) {
    Open_.push_back(element.get());
    element.release();
  }

  // Closes the innermost open element: it is attached in turn.
  void Close() {
    TOrvXMLNode* element = Open_.back();
    Open_.pop_back();
    Attach(std::unique_ptr<TOrvXMLNode>(element));
  }

  // Names are short: a plain loop is cheaper than a call.
  static bool SameBytes(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  // The name of a closing tag. Nearly always it repeats the open element's name as written;
  // then that name is returned (a valid name that the input continues with no name character,
  // so reading it would give the same), else the name is read.
  std::string_view ReadClosingName() {
    if (!Open_.empty()) {
      const std::string& open = Open_.back()->Name();
      const std::size_t n = open.size();
      if (static_cast<std::size_t>(End_ - P_) >= n && SameBytes(P_, open.data(), n) &&
          !Is(P_[n], kNameChar) && P_[n] != '-' && P_[n] != ':') {
        P_ += n;
        return open;
      }
    }
    return ReadTagName();
  }

  // A letter, then name characters, each "-" or ":" followed directly by a name character.
  std::string_view ReadTagName() {
    const char* start = P_;
    if (!Is(*P_, kLetter)) Fail(P_, kBadName);
    ++P_;
    for (;;) {
      while (Is(*P_, kNameChar)) ++P_;
      if (*P_ != '-' && *P_ != ':') break;
      ++P_;
      if (!Is(*P_, kNameChar)) Fail(P_, kBadName);
    }
    return {start, static_cast<std::size_t>(P_ - start)};
  }

  // Reads a start tag or control tag; true when an element stays open for its text.
  bool StepTag(TXMLNodeType type) {
    P_ += type == xntControl ? 2 : 1;
    if (P_ == End_) Fail(P_, kEofBang);
    std::unique_ptr<TOrvXMLNode> node(MakeIn<TOrvXMLNode>(Pages_, ReadTagName(), type));
    if (P_ == End_) Fail(P_, kEofBang);
    NameTable names;
    while (Is(*P_, kWs)) {
      SkipWs();
      if (P_ == End_) Fail(P_, kEofBang);
      if (!Is(*P_, kLetter)) continue;
      const char* nameStart = P_;
      ++P_;
      while (Is(*P_, kNameChar)) ++P_;
      const std::string_view name(nameStart, static_cast<std::size_t>(P_ - nameStart));
      SkipWs();
      if (P_ == End_) Fail(P_, kEofBang);
      if (*P_ != '=') Fail(P_, kNoEquals);
      ++P_;
      SkipWs();
      if (P_ == End_) Fail(P_, kEofBang);
      const char quote = *P_;
      if (quote != '"' && quote != '\'') Fail(P_, kNoQuote);
      ++P_;
      const std::string_view value = ReadText(quote, false);
      ++P_;
      SetParameter(node->Parameters(), names, name, value);
    }
    if (P_ == End_) Fail(P_, kEofBang);
    if (type == xntControl) {
      if (P_[0] != '?' || P_[1] != '>') Fail(P_, kBadControlEnd);
      P_ += 2;
      Attach(std::move(node));
      return false;
    }
    if (P_[0] == '/' && P_[1] == '>') {
      P_ += 2;
      Attach(std::move(node));
      return false;
    }
    if (*P_ != '>') Fail(P_, kBadTagEnd);
    ++P_;
    Push(std::move(node));
    return true;
  }

  // The parameters of one tag by name, once it has more than kScanLimit: the views point into
  // the input or into the parameters' own names, both of which outlive the tag's reading.
  // A tree, not a hash, so that no document can choose names that collide.
  struct FoldedLess {
    bool operator()(std::string_view a, std::string_view b) const {
      return OrvCompareNames(a, b) < 0;
    }
  };
  using NameTable = std::map<std::string_view, TOrvXMLParameter*, FoldedLess>;
  static constexpr std::size_t kScanLimit = 8;

  // As ParameterByName with create on, then setting the value: a repeated name keeps its first
  // spelling and its place and takes the last value. Few names are compared one by one; past
  // kScanLimit the table keeps each lookup logarithmic, so a tag of n attributes costs n log n.
  void SetParameter(TOrvXMLParameters& params, NameTable& names, std::string_view name,
                    std::string_view value) {
    if (ListSize(params.Items_) < kScanLimit) {
      for (TOrvXMLParameter* p : ListItems(params.Items_)) {
        if (p->Name.size() == name.size() && OrvCompareNames(p->Name, name) == 0) {
          p->Value.assign(value);
          return;
        }
      }
      Append(params, name, value);
      return;
    }
    if (names.empty()) {
      for (TOrvXMLParameter* p : ListItems(params.Items_)) names.emplace(p->Name, p);
    }
    const auto [at, added] = names.try_emplace(name, nullptr);
    if (added) {
      at->second = Append(params, name, value);
    } else {
      at->second->Value.assign(value);
    }
  }

  TOrvXMLParameter* Append(TOrvXMLParameters& params, std::string_view name,
                           std::string_view value) {
    auto* made = MakeIn<TOrvXMLParameter>(Pages_, name, value);
    ListPush(params.Items_, made, &Pages_);
    return made;
  }

  void StepElementText() {
    const std::string_view text = ReadText('<', true);
    if (Open_.empty()) Fail(P_, kTextOutside);
    // The element was made by the start tag just read: its text is still empty.
    if (!text.empty()) Open_.back()->SetText(std::string(text));
  }

  // Moves to the next "-->" or "]]>" (the mark doubled, then '>'); the input ends in a zero byte,
  // so looking two bytes ahead never passes it.
  void SkipToClose(char mark, std::string_view eofSuffix) {
    for (;;) {
      const void* hit = std::memchr(P_, mark, static_cast<std::size_t>(End_ - P_));
      if (!hit) {
        P_ = End_;
        Fail(P_, eofSuffix);
      }
      P_ = static_cast<const char*>(hit);
      if (P_[1] == mark && P_[2] == '>') return;
      ++P_;
    }
  }

  void StepComment() {
    P_ += 4;
    const char* bodyStart = P_;
    SkipToClose('-', kEofBang);
    std::unique_ptr<TOrvXMLNode> node(MakeIn<TOrvXMLNode>(Pages_, std::string_view(), xntComment));
    node->SetText(std::string(bodyStart, static_cast<std::size_t>(P_ - bodyStart)));
    P_ += 3;
    Attach(std::move(node));
  }

  void StepClosingTag() {
    P_ += 2;
    if (P_ == End_) Fail(P_, kEofBang);
    const std::string_view name = ReadClosingName();
    SkipWs();
    if (P_ == End_) Fail(P_, kEofBang);
    if (*P_ != '>') Fail(P_, kNoCloseBracket);
    ++P_;
    if (Open_.empty()) Fail(P_, kNoOpening);
    const std::string& open = Open_.back()->Name();
    if (name.data() != open.data() && OrvCompareNames(name, open) != 0) {
      std::string suffix = ") : Tag zamykający (";
      suffix += name;
      suffix += ") nie pasuje do taga otwierającego (";
      suffix += open;
      suffix += ") !";
      Fail(P_, suffix);
    }
    Close();
  }

  // The first of '<', '&' and the terminator at or after p, or End_.
  const char* ScanRun(const char* p, char terminator) const {
    return FindAny(p, End_, '<', '&', terminator);
  }

  // The text up to the terminator (left at the read position), with entities and CDATA sections
  // decoded; with trim, leading and trailing whitespace runs are dropped. A text that is one
  // plain run is returned as a view of the input; otherwise it is built in Scratch_ by runs.
  std::string_view ReadText(char terminator, bool trim) {
    if (trim) SkipWs();
    const char* run = P_;
    P_ = ScanRun(P_, terminator);
    if (*P_ == terminator && !(terminator == '<' && StartsCData(P_))) {
      return {run, static_cast<std::size_t>(TrimEnd(run, P_, trim) - run)};
    }
    return ReadComposedText(run, terminator, trim);
  }

  // ReadText from the first entity, CDATA section, stray '<' or end of input on, with the plain
  // run before it starting at run.
  [[gnu::noinline]] std::string_view ReadComposedText(const char* run, char terminator, bool trim) {
    std::string& out = Scratch_;
    out.clear();
    for (;;) {
      const char c = *P_;
      if (c == '<' && StartsCData(P_)) {
        out.append(run, static_cast<std::size_t>(P_ - run));
        P_ += 9;
        const char* body = P_;
        SkipToClose(']', kEofDot);
        out.append(body, static_cast<std::size_t>(P_ - body));
        P_ += 3;
      } else if (c == terminator) {
        // Whitespace is trailing only when the terminator follows it directly.
        out.append(run, static_cast<std::size_t>(TrimEnd(run, P_, trim) - run));
        return out;
      } else if (c == '&') {
        out.append(run, static_cast<std::size_t>(P_ - run));
        ReadEntity(out);
      } else {
        if (P_ == End_) Fail(P_, kEofDot);
        // A '<' that opens no CDATA section inside an attribute value is a plain character.
        ++P_;
        out.append(run, static_cast<std::size_t>(P_ - run));
      }
      run = P_;
      P_ = ScanRun(P_, terminator);
    }
  }

  static const char* TrimEnd(const char* begin, const char* end, bool trim) {
    if (trim) {
      while (end != begin && Is(end[-1], kWs)) --end;
    }
    return end;
  }

  void ReadEntity(std::string& out) {
    ++P_;
    // Names are short: a plain loop finds the ';' sooner than a call would.
    const char* semi = P_;
    while (*semi != ';' && semi != End_) ++semi;
    if (semi == End_) {
      P_ = End_;
      Fail(P_, kEofEntity);
    }
    const std::string_view name(P_, static_cast<std::size_t>(semi - P_));
    P_ = semi + 1;
    if (const char c = NamedEntity(name)) {
      out.push_back(c);
    } else if (name.size() >= 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
      const std::int64_t v = TOrvXMLParser::HexToInt(name.substr(2));
      if (v >= 256) Fail(P_, kHexRange);
      out.push_back(static_cast<char>(v));
    } else if (!name.empty() && name[0] == '#') {
      const std::int32_t v = OrvStrToInt(name.substr(1));
      if (v < 0 || v > 255) Fail(P_, kDecRange);
      out.push_back(static_cast<char>(v));
    } else {
      Fail(P_, kBadEntity);
    }
  }

  // The character of AMP, LT, GT, QUOT or NBSP (ASCII case ignored), else 0.
  static char NamedEntity(std::string_view n) {
    // For a lower-case letter x, (c | 0x20) == x holds for exactly c == x and its upper case.
    auto is = [&n](std::size_t i, char lower) { return (n[i] | 0x20) == lower; };
    switch (n.size()) {
      case 2:
        if (!is(1, 't')) return 0;
        if (is(0, 'l')) return '<';
        if (is(0, 'g')) return '>';
        return 0;
      case 3:
        return is(0, 'a') && is(1, 'm') && is(2, 'p') ? '&' : 0;
      case 4:
        if (is(0, 'q') && is(1, 'u') && is(2, 'o') && is(3, 't')) return '"';
        if (is(0, 'n') && is(1, 'b') && is(2, 's') && is(3, 'p')) return ' ';
        return 0;
      default:
        return 0;
    }
  }

  PageAllocator Pages_;
  TOrvXMLParser& Doc_;
  const char* const Begin_;
  const char* P_;
  const char* const End_;
  // Owns the open elements, each with the complete children attached to it so far.
  std::vector<TOrvXMLNode*> Open_;
  std::string Scratch_;
};

}  // namespace orvxml_detail

std::int64_t TOrvXMLParser::HexToInt(std::string_view digits) {
  constexpr std::int64_t kBeyond32Bits = 0x100000000LL;
  std::int64_t value = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      throw std::runtime_error("Nieprawidłowa liczba heksadecymalna!");
    }
    if (value < kBeyond32Bits) value = value * 16 + d;
    if (value > 0xFFFFFFFFLL) value = kBeyond32Bits;
  }
  return value;
}

namespace {

// Parse on a text of known length whose byte at text[length] is 0 and holds no other 0.
void ParseText(TOrvXMLParser& doc, const char* text, std::size_t length) {
  doc.Clear();
  if (length == 0) return;
  orvxml_detail::ParseRun run(doc, text, text + length);
  run.Execute();
}

// The rest of a stream up to its first byte 0, with room for a terminator after Size bytes.
struct TStreamText {
  std::unique_ptr<char[]> Bytes;
  std::size_t Size = 0;
};

// Reads in 64 KiB pieces into one buffer: a byte 0 ends the text, and reading stops after the
// piece that holds it.
TStreamText ReadUntilZero(std::istream& stream) {
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  TStreamText text;
  std::streambuf* sb = stream.rdbuf();
  if (!sb) return text;
  const std::streamsize avail = sb->in_avail();
  std::size_t capacity = (avail > 0 ? static_cast<std::size_t>(avail) : 0) + kPiece;
  text.Bytes.reset(new char[capacity + 1]);
  for (;;) {
    if (capacity - text.Size < kPiece) {
      std::unique_ptr<char[]> bigger(new char[2 * capacity + 1]);
      std::memcpy(bigger.get(), text.Bytes.get(), text.Size);
      text.Bytes = std::move(bigger);
      capacity *= 2;
    }
    char* const at = text.Bytes.get() + text.Size;
    const std::streamsize n = sb->sgetn(at, static_cast<std::streamsize>(kPiece));
    if (n <= 0) return text;
    const void* zero = std::memchr(at, 0, static_cast<std::size_t>(n));
    if (zero) {
      text.Size = static_cast<std::size_t>(static_cast<const char*>(zero) - text.Bytes.get());
      return text;
    }
    text.Size += static_cast<std::size_t>(n);
  }
}

// Lines end at CR LF, a lone CR or a lone LF; every line, the last one included, is joined
// back with CR LF (a final line break makes no empty line). While the text already has that
// form it is parsed in place; from the first other break on, a copy is rebuilt.
void ParseWithCrLfLines(TOrvXMLParser& doc, const char* begin, std::size_t size) {
  const char* const end = begin + size;
  std::string rebuilt;
  bool copying = false;
  const char* p = begin;
  while (p != end) {
    const char* q = FindAny(p, end, '\r', '\n', '\n');
    if (q != end && q[0] == '\r' && q[1] == '\n') {
      if (copying) rebuilt.append(p, static_cast<std::size_t>(q + 2 - p));
      p = q + 2;
      continue;
    }
    if (!copying) {
      copying = true;
      rebuilt.reserve(size + size / 16 + 2);
      rebuilt.assign(begin, static_cast<std::size_t>(q - begin));
    } else {
      rebuilt.append(p, static_cast<std::size_t>(q - p));
    }
    rebuilt += "\r\n";
    p = q == end ? end : q + 1;
  }
  if (copying) {
    ParseText(doc, rebuilt.data(), rebuilt.size());
  } else {
    ParseText(doc, begin, size);
  }
}

}  // namespace

void TOrvXMLParser::Parse(const char* text) {
  if (!text) {
    Clear();
    return;
  }
  ParseText(*this, text, std::strlen(text));
}

void TOrvXMLParser::ParseStream(std::istream& stream) {
  TStreamText text = ReadUntilZero(stream);
  if (text.Size == 0) {
    Parse("");
    return;
  }
  text.Bytes[text.Size] = '\0';
  ParseWithCrLfLines(*this, text.Bytes.get(), text.Size);
}
