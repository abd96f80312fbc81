// The XML parser: one pass over a zero-terminated text, six states.
#include <array>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <string>

#include "xml/node_arena.h"
#include "xml/orvxmlparser.h"

namespace {

enum CharClass : std::uint8_t {
  kWs = 1,        // TAB, LF, CR, blank
  kLetter = 2,    // A-Z a-z
  kNameChar = 4,  // letter, digit, underscore
  kSpecial = 8,   // '<', '&', byte 0: every place where text reading must look closer
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kWs;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter | kNameChar;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter | kNameChar;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNameChar;
  t['_'] = kNameChar;
  t['<'] = t['&'] = t[0] = kSpecial;
  return t;
}

constexpr std::array<std::uint8_t, 256> kClass = MakeClasses();

inline bool Is(char c, std::uint8_t cls) { return (kClass[static_cast<unsigned char>(c)] & cls) != 0; }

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
constexpr char kHexRange[] = ") : Nieprawidłowa wartość heksadecymalna encji (dopuszczalne: 0..255)";
constexpr char kDecRange[] = ") : Nieprawidłowa wartość dziesiętna encji (dopuszczalne: 0..255)";
constexpr char kBadEntity[] = ") : Nieprawidłowa (nie obsługiwana) encja!";

inline bool StartsCData(const char* p) {
  // Compared one byte at a time, so the zero terminator stops the look-ahead.
  return p[0] == '<' && p[1] == '!' && p[2] == '[' && p[3] == 'C' && p[4] == 'D' && p[5] == 'A' &&
         p[6] == 'T' && p[7] == 'A' && p[8] == '[';
}

bool EqualFolded(std::string_view name, std::string_view upper) {
  return name.size() == upper.size() && OrvCompareNames(name, upper) == 0;
}

enum class State { BetweenTags, ElementTag, ElementText, ControlTag, Comment, ClosingTag };

}  // namespace

namespace orvxml_detail {

// The working state of one Parse call. Open elements, and the complete children waiting for
// their open parent, are owned here until a closing tag attaches them, so an error frees them
// with the run. Children are attached at their parent's close, all at once, so the parent's
// list is sized once; nothing can observe the parent before then.
class ParseRun {
 public:
  ParseRun(TOrvXMLParser& doc, const char* text, const char* end)
      : Doc_(doc), Begin_(text), P_(text), End_(end) {}

  void Execute() {
    State st = State::BetweenTags;
    while (P_ != End_) {
      switch (st) {
        case State::BetweenTags:
          st = StepBetweenTags();
          break;
        case State::ElementTag:
          st = StepTag(xntNormal);
          break;
        case State::ControlTag:
          st = StepTag(xntControl);
          break;
        case State::ElementText:
          st = StepElementText();
          break;
        case State::Comment:
          st = StepComment();
          break;
        case State::ClosingTag:
          st = StepClosingTag();
          break;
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

  void Attach(std::unique_ptr<TOrvXMLNode> node) {
    if (Open_.empty()) {
      Doc_.Add(std::move(node));
    } else {
      Waiting_.push_back(std::move(node));
    }
  }

  void Push(std::unique_ptr<TOrvXMLNode> element) {
    WaitingFrom_.push_back(Waiting_.size());
    Open_.push_back(std::move(element));
  }

  // Pops the innermost open element with its waiting children attached, in document order.
  std::unique_ptr<TOrvXMLNode> Pop() {
    std::unique_ptr<TOrvXMLNode> element = std::move(Open_.back());
    Open_.pop_back();
    const std::size_t from = WaitingFrom_.back();
    WaitingFrom_.pop_back();
    element->Children_.reserve(Waiting_.size() - from);
    for (std::size_t i = from; i < Waiting_.size(); ++i) element->Add(std::move(Waiting_[i]));
    Waiting_.resize(from);
    return element;
  }

  State StepBetweenTags() {
    SkipWs();
    if (P_ == End_) {
      if (!Open_.empty()) Fail(P_, kEofDot);
      return State::BetweenTags;
    }
    if (*P_ != '<') Fail(P_, kBadChar);
    if (P_[1] == '?') return State::ControlTag;
    if (P_[1] == '!' && P_[2] == '-' && P_[3] == '-') return State::Comment;
    if (P_[1] == '/') return State::ClosingTag;
    return State::ElementTag;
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

  State StepTag(TXMLNodeType type) {
    P_ += type == xntControl ? 2 : 1;
    if (P_ == End_) Fail(P_, kEofBang);
    auto node = std::make_unique<TOrvXMLNode>(std::string(ReadTagName()), type);
    if (P_ == End_) Fail(P_, kEofBang);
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
      ReadText(quote, false);
      ++P_;
      TOrvXMLParameters& params = node->Parameters();
      if (params.Items_.empty()) params.Items_.reserve(4);
      params.ParameterByName(name, true)->Value = Scratch_;
    }
    if (P_ == End_) Fail(P_, kEofBang);
    if (type == xntControl) {
      if (P_[0] != '?' || P_[1] != '>') Fail(P_, kBadControlEnd);
      P_ += 2;
      Attach(std::move(node));
      return State::BetweenTags;
    }
    if (P_[0] == '/' && P_[1] == '>') {
      P_ += 2;
      Attach(std::move(node));
      return State::BetweenTags;
    }
    if (*P_ != '>') Fail(P_, kBadTagEnd);
    ++P_;
    Push(std::move(node));
    return State::ElementText;
  }

  State StepElementText() {
    ReadText('<', true);
    if (Open_.empty()) Fail(P_, kTextOutside);
    // Copied out of the scratch buffer: one allocation of the exact size.
    Open_.back()->SetText(Scratch_);
    return State::BetweenTags;
  }

  State StepComment() {
    P_ += 4;
    const char* bodyStart = P_;
    for (;;) {
      const void* dash = std::memchr(P_, '-', static_cast<std::size_t>(End_ - P_));
      if (!dash) {
        P_ = End_;
        Fail(P_, kEofBang);
      }
      P_ = static_cast<const char*>(dash);
      if (P_[1] == '-' && P_[2] == '>') break;
      ++P_;
    }
    auto node = std::make_unique<TOrvXMLNode>(std::string(), xntComment);
    node->SetText(std::string(bodyStart, static_cast<std::size_t>(P_ - bodyStart)));
    P_ += 3;
    Attach(std::move(node));
    return State::BetweenTags;
  }

  State StepClosingTag() {
    P_ += 2;
    if (P_ == End_) Fail(P_, kEofBang);
    const std::string_view name = ReadTagName();
    SkipWs();
    if (P_ == End_) Fail(P_, kEofBang);
    if (*P_ != '>') Fail(P_, kNoCloseBracket);
    ++P_;
    if (Open_.empty()) Fail(P_, kNoOpening);
    if (OrvCompareNames(name, Open_.back()->Name()) != 0) {
      std::string suffix = ") : Tag zamykający (";
      suffix += name;
      suffix += ") nie pasuje do taga otwierającego (";
      suffix += Open_.back()->Name();
      suffix += ") !";
      Fail(P_, suffix);
    }
    Attach(Pop());
    return State::BetweenTags;
  }

  // Reads into Scratch_ the text up to the terminator (left at the read position), decoding
  // entities and CDATA sections; appends whole runs into a buffer reused across calls.
  void ReadText(char terminator, bool trim) {
    std::string& out = Scratch_;
    out.clear();
    const std::uint8_t stop = kSpecial | (trim ? kWs : 0);
    if (trim) SkipWs();
    for (;;) {
      const char* run = P_;
      while (!Is(*P_, stop) && *P_ != terminator) ++P_;
      if (P_ != run) out.append(run, static_cast<std::size_t>(P_ - run));
      if (P_ == End_) Fail(P_, kEofDot);
      const char c = *P_;
      if (c == '<' && StartsCData(P_)) {
        P_ += 9;
        const char* body = P_;
        for (;;) {
          const void* br = std::memchr(P_, ']', static_cast<std::size_t>(End_ - P_));
          if (!br) {
            P_ = End_;
            Fail(P_, kEofDot);
          }
          P_ = static_cast<const char*>(br);
          if (P_[1] == ']' && P_[2] == '>') break;
          ++P_;
        }
        out.append(body, static_cast<std::size_t>(P_ - body));
        P_ += 3;
        continue;
      }
      if (c == terminator) return;
      if (c == '&') {
        ReadEntity(out);
        continue;
      }
      if (trim && Is(c, kWs)) {
        const char* wsEnd = P_;
        while (Is(*wsEnd, kWs)) ++wsEnd;
        if (*wsEnd == terminator && !StartsCData(wsEnd)) {
          // Trailing whitespace is dropped.
          P_ = wsEnd;
          return;
        }
        out.append(P_, static_cast<std::size_t>(wsEnd - P_));
        P_ = wsEnd;
        continue;
      }
      out.push_back(c);
      ++P_;
    }
  }

  void ReadEntity(std::string& out) {
    ++P_;
    const void* semi = std::memchr(P_, ';', static_cast<std::size_t>(End_ - P_));
    if (!semi) {
      P_ = End_;
      Fail(P_, kEofEntity);
    }
    const std::string_view name(P_, static_cast<std::size_t>(static_cast<const char*>(semi) - P_));
    P_ = static_cast<const char*>(semi) + 1;
    if (EqualFolded(name, "AMP")) {
      out.push_back('&');
    } else if (EqualFolded(name, "LT")) {
      out.push_back('<');
    } else if (EqualFolded(name, "GT")) {
      out.push_back('>');
    } else if (EqualFolded(name, "QUOT")) {
      out.push_back('"');
    } else if (EqualFolded(name, "NBSP")) {
      out.push_back(' ');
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

  TOrvXMLParser& Doc_;
  const char* const Begin_;
  const char* P_;
  const char* const End_;
  std::vector<std::unique_ptr<TOrvXMLNode>> Open_;
  // Complete children of open elements; WaitingFrom_[i] is where those of Open_[i] begin.
  std::vector<std::unique_ptr<TOrvXMLNode>> Waiting_;
  std::vector<std::size_t> WaitingFrom_;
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

void TOrvXMLParser::Parse(const char* text) {
  Clear();
  if (!text || !*text) return;
  // The scope outlives the run: nodes freed by a failure go back to the arena they came from.
  orvxml_detail::ArenaScope arena;
  orvxml_detail::ParseRun run(*this, text, text + std::strlen(text));
  run.Execute();
}

void TOrvXMLParser::ParseStream(std::istream& stream) {
  // Lines end at CR LF, a lone CR or a lone LF; a byte 0 ends the text; every line, the last
  // one included, is joined back with CR LF (a final line break makes no empty line). The
  // stream is rebuilt chunk by chunk, so the raw bytes are never held whole.
  std::string text;
  if (std::streambuf* sb = stream.rdbuf()) {
    const std::streamsize avail = sb->in_avail();
    if (avail > 0) text.reserve(static_cast<std::size_t>(avail) + static_cast<std::size_t>(avail) / 16 + 2);
    char chunk[1 << 16];
    bool afterCR = false;    // the last byte was a CR: an LF right after it belongs to it
    bool lineOpen = false;   // bytes of an unterminated line have been taken
    bool ended = false;      // a byte 0 was met
    while (!ended) {
      const std::streamsize n = sb->sgetn(chunk, sizeof chunk);
      if (n <= 0) break;
      const char* p = chunk;
      const char* end = chunk + n;
      while (p < end) {
        if (afterCR) {
          afterCR = false;
          if (*p == '\n') {
            ++p;
            continue;
          }
        }
        const char* q = p;
        while (q < end && *q != '\r' && *q != '\n' && *q != '\0') ++q;
        if (q != p) {
          text.append(p, static_cast<std::size_t>(q - p));
          lineOpen = true;
        }
        if (q == end) break;
        if (*q == '\0') {
          ended = true;
          break;
        }
        text += "\r\n";
        lineOpen = false;
        afterCR = *q == '\r';
        p = q + 1;
      }
    }
    if (lineOpen) text += "\r\n";
  }
  Parse(text.c_str());
}
