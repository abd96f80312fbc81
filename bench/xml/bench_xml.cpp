// Parses one generated document of about 50 MB in the reader's dialect with orvxmlparser and
// with pugixml, and prints the throughput of each and the ratios ours/pugixml (parse + free: at
// least 0.35).
// Then the program's own case: a file-information document of a few hundred bytes, read, walked
// and freed many times, by each. Last, single tags with 1k, 10k and 100k attributes, to show how
// the time grows with them.
// Usage: bench_xml [megabytes] [rounds] [ours|pugixml]  (the third picks one side, for profiling)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "xml/orvxmlparser.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elements with attributes, text with entities, comments, CDATA, CR LF line breaks and many
// siblings under one root.
std::string MakeDocument(std::size_t targetBytes, std::size_t& records) {
  std::string doc;
  doc.reserve(targetBytes + 4096);
  doc += "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<Catalog service=\"kovaro\">\r\n";
  records = 0;
  while (doc.size() < targetBytes) {
    const std::string n = std::to_string(records);
    doc += "  <!-- record " + n + " -->\r\n";
    doc += "  <Record id=\"" + n + "\" kind='audio' title=\"Tom &amp; Jerry &#x41;" + n + "\">\r\n";
    doc += "    <Title>Piosenka &lt;nr " + n + "&gt; &quot;na żywo&quot; &#65;</Title>\r\n";
    doc += "    <Size unit=\"B\">" + std::to_string(records * 7919 % 100000000) + "</Size>\r\n";
    doc += "    <Url><![CDATA[http://files.example/get?id=" + n + "&k=x]]></Url>\r\n";
    doc +=
        "    <Description>A longer text about the file, with several words in it, so that "
        "text runs matter as much as tags do in the measurement.</Description>\r\n";
    doc += "    <Tags><Tag>rock</Tag><Tag>pop</Tag><Tag lang=\"pl\">polski</Tag></Tags>\r\n";
    doc += "    <Empty/>\r\n";
    doc += "  </Record>\r\n";
    ++records;
  }
  doc += "</Catalog>\r\n";
  return doc;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One tag with `count` attributes of distinct names: every name is looked up among all before it.
void AttributeGrowth() {
  for (const std::size_t count : {std::size_t{1000}, std::size_t{10000}, std::size_t{100000}}) {
    std::string doc = "<a";
    for (std::size_t i = 0; i < count; ++i) doc += " n" + std::to_string(i) + "='v'";
    doc += "/>";
    double best = 1e9;
    for (int r = 0; r < 3; ++r) {
      TOrvXMLParser p;
      const auto t0 = Clock::now();
      p.Parse(doc.c_str());
      best = std::min(best, Seconds(Clock::now() - t0));
      if (p.Child(0)->Parameters().Count() != static_cast<int>(count)) std::exit(1);
    }
    std::printf("one tag, %6zu attributes:  %9.3f ms, %7.1f ns per attribute\n", count, best * 1e3,
                best * 1e9 / static_cast<double>(count));
  }
}

// The file-information document as the service sends it.
const char kInfoDocument[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Response>\n  <File>\n"
    "    <name>a1B2c3D4e5</name>\n    <size>7340032</size>\n    <storeIds>\n"
    "      <fileid>http://files.example.org/pliki/a1B2c3D4e5?t=1734430000&amp;s=9f86d081</fileid>\n"
    "    </storeIds>\n  </File>\n</Response>\n";

// The resolve worker's path: the body into a stream, ParseStream, the walk to fileid, the free.
std::size_t OursInfo(const std::string& body) {
  std::istringstream stream(body);
  TOrvXMLParser parser;
  parser.ParseStream(stream);
  TOrvXMLNode* node = parser.ChildByName("Response");
  for (const char* name : {"File", "storeIds", "fileid"}) {
    if (node == nullptr) break;
    node = node->ChildByName(name);
  }
  return node ? node->Text().size() : 0;
}

std::size_t PugiInfo(const std::string& body) {
  pugi::xml_document d;
  d.load_buffer(body.data(), body.size(),
                pugi::parse_default | pugi::parse_comments | pugi::parse_declaration,
                pugi::encoding_utf8);
  return std::strlen(
      d.child("Response").child("File").child("storeIds").child("fileid").child_value());
}

// Best of five batches per side, in ns per document.
void SmallDocument(bool runOurs, bool runPugi) {
  const std::string body = kInfoDocument;
  constexpr int kCount = 100000;
  volatile std::size_t sink = 0;
  double ours = 1e9, pugi = 1e9;
  for (int r = 0; r < 5; ++r) {
    if (runOurs) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kCount; ++i) sink = sink + OursInfo(body);
      ours = std::min(ours, Seconds(Clock::now() - t0) * 1e9 / kCount);
    }
    if (runPugi) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kCount; ++i) sink = sink + PugiInfo(body);
      pugi = std::min(pugi, Seconds(Clock::now() - t0) * 1e9 / kCount);
    }
  }
  std::printf("file-information document, %zu bytes, read + walk + free, best of 5 x %d:\n",
              body.size(), kCount);
  if (runOurs) std::printf("  orvxmlparser (ParseStream): %7.0f ns per document\n", ours);
  if (runPugi) std::printf("  pugixml (load_buffer):      %7.0f ns per document\n", pugi);
  if (runOurs && runPugi) std::printf("  ratio ours/pugixml: %.2f\n", pugi / ours);
}

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays in the process (glibc), so that after the first round both parsers run
  // on pages already mapped: fresh pages cost far more than parsing on some virtual machines,
  // and whoever ran second would otherwise inherit the other's pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  const bool runOurs = only != "pugixml";
  const bool runPugi = only != "ours";
  std::size_t records = 0;
  const std::string doc = MakeDocument(megabytes * 1000 * 1000, records);
  const double mb = static_cast<double>(doc.size()) / 1e6;
  std::printf("document: %.1f MB, %zu records\n", mb, records);

  // Each round parses with both, in alternating order, so that neither always inherits the
  // heap the other just freed (fresh pages are expensive on some machines).
  std::vector<double> ours, oursFree, oursStream, pugi, pugiFree;
  std::size_t oursCount = 0, pugiCount = 0;
  auto runOursOnce = [&] {
    auto p = std::make_unique<TOrvXMLParser>();
    const auto t0 = Clock::now();
    p->Parse(doc.c_str());
    const auto t1 = Clock::now();
    oursCount = static_cast<std::size_t>(p->Child(p->ChildCount() - 1)->ChildCount());
    const auto t2 = Clock::now();
    p.reset();
    const auto t3 = Clock::now();
    ours.push_back(Seconds(t1 - t0));
    oursFree.push_back(Seconds(t1 - t0) + Seconds(t3 - t2));
    // ParseStream of the same text, also on warm pages, the stream made outside the timing.
    {
      std::istringstream s(doc);
      TOrvXMLParser q;
      const auto t4 = Clock::now();
      q.ParseStream(s);
      oursStream.push_back(Seconds(Clock::now() - t4));
    }
  };
  auto runPugiOnce = [&] {
    auto d = std::make_unique<pugi::xml_document>();
    const auto t0 = Clock::now();
    const pugi::xml_parse_result res = d->load_buffer(
        doc.data(), doc.size(),
        pugi::parse_default | pugi::parse_comments | pugi::parse_declaration, pugi::encoding_utf8);
    const auto t1 = Clock::now();
    if (!res) {
      std::printf("pugixml failed: %s\n", res.description());
      std::exit(1);
    }
    pugiCount = static_cast<std::size_t>(
        std::distance(d->child("Catalog").begin(), d->child("Catalog").end()));
    const auto t2 = Clock::now();
    d.reset();
    const auto t3 = Clock::now();
    pugi.push_back(Seconds(t1 - t0));
    pugiFree.push_back(Seconds(t1 - t0) + Seconds(t3 - t2));
  };
  // One untimed round of each maps the pages.
  if (runOurs) runOursOnce();
  if (runPugi) runPugiOnce();
  ours.clear(), oursFree.clear(), oursStream.clear(), pugi.clear(), pugiFree.clear();
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      if (runOurs) runOursOnce();
      if (runPugi) runPugiOnce();
    } else {
      if (runPugi) runPugiOnce();
      if (runOurs) runOursOnce();
    }
  }
  if (runOurs && runPugi && oursCount != pugiCount) {
    std::printf("mismatch: ours %zu children, pugixml %zu\n", oursCount, pugiCount);
    return 1;
  }
  auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("rounds: %d (times are best / median)\n", rounds);
  if (runOurs) {
    std::printf("orvxmlparser Parse:        %7.1f / %7.1f MB/s\n", mb / best(ours),
                mb / median(ours));
    std::printf("  with freeing the tree:   %7.1f / %7.1f MB/s\n", mb / best(oursFree),
                mb / median(oursFree));
    std::printf(
        "orvxmlparser ParseStream:  %7.1f / %7.1f MB/s (reading and line-break rebuild included)\n",
        mb / best(oursStream), mb / median(oursStream));
  }
  if (runPugi) {
    std::printf("pugixml load_buffer:       %7.1f / %7.1f MB/s\n", mb / best(pugi),
                mb / median(pugi));
    std::printf("  with freeing the tree:   %7.1f / %7.1f MB/s\n", mb / best(pugiFree),
                mb / median(pugiFree));
  }
  if (runOurs && runPugi) {
    std::printf("ratio ours/pugixml, parse:        best %.2f, median %.2f (goal >= 0.5)\n",
                best(pugi) / best(ours), median(pugi) / median(ours));
    std::printf("ratio ours/pugixml, parse + free: best %.2f, median %.2f (bar >= 0.35)\n",
                best(pugiFree) / best(oursFree), median(pugiFree) / median(oursFree));
  }
  SmallDocument(runOurs, runPugi);
  if (runOurs) AttributeGrowth();
  return 0;
}
