// Parser errors, gzip handling and resource caps.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "svg/dom.h"
#include "test_util.h"

using namespace svgtest;

namespace {

std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(SvgParseErrors, MessagesForBadInput) {
  // Each message begins with the parser's fixed text; refusals the author can
  // mend go on to say what is wrong and what to change.
  struct Case {
    std::string data;
    std::string prefix;
    std::string detail = "";
  } cases[] = {
      {std::string("<svg xmlns='http://www.w3.org/2000/svg'>\xff\xfe</svg>"),
       "provided data has not an UTF-8 encoding",
       ": byte 0xFF at offset 40 is not UTF-8; re-encode the document as UTF-8"},
      {std::string("\xff\xfe<\0s\0v\0g\0"), "provided data has not an UTF-8 encoding",
       "byte 0xFF at offset 0"},
      // Overlong, surrogate, past U+10FFFF, no lead byte, cut short.
      {std::string("<svg xmlns='http://www.w3.org/2000/svg'>\xc0\xaf</svg>"),
       "provided data has not an UTF-8 encoding", "byte 0xC0 at offset 40"},
      {std::string("<svg xmlns='http://www.w3.org/2000/svg'>\xed\xa0\x80</svg>"),
       "provided data has not an UTF-8 encoding", "byte 0xED at offset 40"},
      {std::string("<svg xmlns='http://www.w3.org/2000/svg'>\xf4\x90\x80\x80</svg>"),
       "provided data has not an UTF-8 encoding", "byte 0xF4 at offset 40"},
      {std::string("<svg xmlns='http://www.w3.org/2000/svg'>\xfc\x80\x80\x80</svg>"),
       "provided data has not an UTF-8 encoding", "byte 0xFC at offset 40"},
      {std::string("<svg xmlns='http://www.w3.org/2000/svg'>\xe2\x82</svg>"),
       "provided data has not an UTF-8 encoding", "byte 0xE2 at offset 40"},
      {"<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>", "SVG data parsing failed cause ",
       "Start-end tags mismatch at byte 48"},
      {"", "SVG data parsing failed cause ", "No document element found at byte 0"},
      {"<html/>", "SVG data parsing failed cause ", "the root element is not an SVG element"},
      {"<g xmlns='http://www.w3.org/2000/svg'><svg/></g>", "SVG data parsing failed cause ",
       "the root element is not svg"},
      {"<svg xmlns='http://example.org/other'/>", "SVG data parsing failed cause ",
       "the root element is not an SVG element"},
      {"<svg:svg xmlns:svg='http://example.org/other'/>", "SVG data parsing failed cause ",
       "the root element is not an SVG element"},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='0' height='10'/>", "SVG has an invalid size",
       ": the root's width is not positive (`0`); give the root <svg> a positive width and height, "
       "or a viewBox of "
       "positive size"},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='-5' height='10'/>",
       "SVG has an invalid size", "the root's width is not positive (`-5`)"},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='5' height='-1mm'/>",
       "SVG has an invalid size", "the root's height is not positive (`-1mm`)"},
      {"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10' width='1e40'/>",
       "SVG has an invalid size", "the root's width is too large (`1e40`)"},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='wide' height='10'/>",
       "SVG has an invalid size", "the root's width is not a length (`wide`)"},
      {std::string("\x1f\x8b garbage"), "provided data has a malformed GZip content"},
      // Only the gzip magic 1F 8B is gzip.
      {std::string(" \x8b"), "provided data has not an UTF-8 encoding", "byte 0x8B at offset 1"},
      {std::string("\xc3\x8b"), "SVG data parsing failed cause ",
       "No document element found at byte 2"},
      // Stray continuation bytes, also right after a character of two bytes.
      {std::string("<svg xmlns='http://www.w3.org/2000/svg'>\xc3\xa9\x80\x80</svg>"),
       "provided data has not an UTF-8 encoding", "byte 0x80 at offset 42"},
      {std::string("\x80<svg/>"), "provided data has not an UTF-8 encoding",
       "byte 0x80 at offset 0"},
  };
  for (auto& c : cases) {
    auto r = parse(c.data);
    ASSERT_FALSE(r) << c.data;
    EXPECT_EQ(r.error.rfind(c.prefix, 0), 0u) << "got: " << r.error;
    EXPECT_NE(r.error.find(c.detail), std::string::npos) << "got: " << r.error;
  }
}

// The data is only what the view spans: a character cut short at its end is an encoding
// error even when the bytes after the view would complete it.
TEST(SvgParseErrors, ACharacterCutByTheEndOfTheViewIsNotUtf8) {
  const std::string doc = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  for (const std::string tail : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
    std::string buf = doc + tail;
    for (std::size_t cut = 1; cut < tail.size(); ++cut) {
      auto r = parse(std::string_view(buf.data(), doc.size() + cut));
      ASSERT_FALSE(r) << cut;
      EXPECT_NE(r.error.find(" at offset " + std::to_string(doc.size()) + " is not UTF-8"),
                std::string::npos)
          << r.error;
    }
  }
}

TEST(SvgParseErrors, RootWithoutNamespaceIsSvg) {
  auto d = must_parse("<svg viewBox='0 0 24 24'><path d='M0 0 H10 V10 Z'/></svg>");
  ASSERT_TRUE(d);
  EXPECT_EQ(count_paths(*d), 1);
}

TEST(SvgParseErrors, SizeFromAttributesOrViewBox) {
  struct Case {
    std::string attrs;
    float w, h;
  } cases[] = {
      {"width='30' height='20'", 30, 20},
      {"viewBox='0 0 50 40'", 50, 40},
      {"width='1in' height='2cm'", 96, float(2 * 96 / 2.54)},
      {"width='50%' height='100%' viewBox='0 0 80 60'", 40, 60},
      {"", 100, 100},
      // A viewBox is four numbers with a positive width and height, or none at all.
      {"viewBox='0,0,50,40'", 50, 40},
      {"viewBox='0 0 50'", 100, 100},
      {"viewBox='0 0 50 40 10'", 100, 100},
      {"viewBox='0 0 0 40'", 100, 100},
      {"viewBox='0 0 50 -40'", 100, 100},
      {"viewBox='0 0 50 x'", 100, 100},
      {"width='auto' height='auto' viewBox='0 0 50 40'", 50, 40},
      {"width='50%' height='25%'", 100, 100},
  };
  for (auto& c : cases) {
    auto d = must_parse("<svg xmlns='http://www.w3.org/2000/svg' " + c.attrs + "/>");
    ASSERT_TRUE(d);
    EXPECT_NEAR(d->width, c.w, 1e-3) << c.attrs;
    EXPECT_NEAR(d->height, c.h, 1e-3) << c.attrs;
  }
}

TEST(SvgGzip, InflatesOnceAndReportsErrors) {
  std::string doc = wrap("<rect width='10' height='10'/>");
  auto r = parse(gzip(doc));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(count_paths(*r.document), 1);

  std::string err;
  EXPECT_FALSE(inflate_gzip("\x1f\x8b\x08\x00garbage", err));
  EXPECT_EQ(err.rfind("SVGZ is not valid gzip: ", 0), 0u) << err;
  EXPECT_GT(err.size(), std::string("SVGZ is not valid gzip: ").size());

  std::string truncated = gzip(doc).substr(0, 20);
  EXPECT_FALSE(inflate_gzip(truncated, err));
  EXPECT_EQ(err.rfind("SVGZ is not valid gzip: ", 0), 0u) << err;

  // A document whose deflate stream reaches back further than 16 KiB (a 20 KiB block of
  // text, then the same block again) needs the whole 32 KiB window to inflate.
  std::string block;
  std::uint32_t seed = 12345;
  while (block.size() < 20000) {
    seed = seed * 1103515245u + 12345u;
    block += char('a' + (seed >> 16) % 26);
  }
  const std::string far = wrap("<!--" + block + block + "--><rect width='10' height='10'/>");
  auto far_ok = inflate_gzip(gzip(far), err);
  ASSERT_TRUE(far_ok) << err;
  EXPECT_EQ(*far_ok, far);

  // The decoder reads no byte past its input: a stream cut short at the very end of a page,
  // followed by a page nothing may read, is refused, not read on into the next page.
  {
    const long page = sysconf(_SC_PAGESIZE);
    void* mem = mmap(nullptr, std::size_t(2 * page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(mem) + page, std::size_t(page), PROT_NONE), 0);
    const std::string cut = gzip(far).substr(0, 200);
    char* at = static_cast<char*>(mem) + page - cut.size();
    std::memcpy(at, cut.data(), cut.size());
    EXPECT_FALSE(inflate_gzip(std::string_view(at, cut.size()), err));
    EXPECT_EQ(err.rfind("SVGZ is not valid gzip: ", 0), 0u) << err;
    munmap(mem, std::size_t(2 * page));
  }

  // Gzipped twice: refused by both the helper and the parser.
  std::string twice = gzip(gzip(doc));
  EXPECT_FALSE(inflate_gzip(twice, err));
  EXPECT_EQ(err, "SVGZ is gzipped twice; refused");
  auto r2 = parse(twice);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error, "provided data has a malformed GZip content");
  // A caller that inflated once itself refuses what is still gzip.
  Options no_gzip;
  no_gzip.accept_gzip = false;
  auto r3 = parse(gzip(doc), no_gzip);
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error, "provided data has a malformed GZip content");
}

TEST(SvgGzip, OutputCapIsSixtyFourMiB) {
  std::string exact(kMaxInflatedBytes, ' ');
  std::string err;
  auto ok = inflate_gzip(gzip(exact), err);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(ok->size(), kMaxInflatedBytes);

  exact.push_back(' ');
  EXPECT_FALSE(inflate_gzip(gzip(exact), err));
  EXPECT_EQ(err, "SVGZ expands to more than 64 MiB; refused");
}

TEST(SvgCaps, ElementCountAndDepth) {
  std::string many = "<svg xmlns='http://www.w3.org/2000/svg'>";
  for (std::size_t i = 0; i < kMaxElements; ++i) many += "<g/>";
  many += "</svg>";  // root + kMaxElements
  auto r = parse(many);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error, "the maximum number of SVG elements has been reached");
  // One element fewer is read.
  many.erase(many.size() - 10, 4);
  EXPECT_TRUE(parse(many)) << "root + kMaxElements - 1";

  std::string deep = "<svg xmlns='http://www.w3.org/2000/svg'>";
  for (int i = 0; i < 100000; ++i) deep += "<g>";
  for (int i = 0; i < 100000; ++i) deep += "</g>";
  deep += "</svg>";
  auto r2 = parse(deep);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error, "SVG data parsing failed cause elements are nested deeper than " +
                          std::to_string(kMaxDepth));

  std::string ok = "<svg xmlns='http://www.w3.org/2000/svg'>";
  for (int i = 0; i < kMaxDepth - 2; ++i) ok += "<g>";
  ok += "<rect width='1' height='1'/>";
  for (int i = 0; i < kMaxDepth - 2; ++i) ok += "</g>";
  ok += "</svg>";
  auto d = must_parse(ok);
  ASSERT_TRUE(d);
  EXPECT_EQ(count_paths(*d), 1);
  // One level more is refused.
  std::string over = "<svg xmlns='http://www.w3.org/2000/svg'><g>" + ok.substr(ok.find('>') + 1);
  over.insert(over.size() - 6, "</g>");
  auto r3 = parse(over);
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error, r2.error);
}

// Following references nests elements deeper than any source can: a chain of uses, each
// into a group 150 deep, reaches past the converted-depth cap after seven links. What lies
// past the cap is dropped; what comes after the chain is drawn as usual.
TEST(SvgCaps, ConvertedDepthIsBounded) {
  for (int links : {4, 8}) {
    std::string body = "<defs>";
    for (int i = 0; i < links; ++i) {
      body += "<g id='c" + std::to_string(i) + "'>";
      for (int k = 0; k < 150; ++k) body += "<g>";
      body += i + 1 < links ? "<use href='#c" + std::to_string(i + 1) + "'/>"
                            : std::string("<rect id='deep' width='1' height='1'/>");
      for (int k = 0; k < 150; ++k) body += "</g>";
      body += "</g>";
    }
    body += "</defs><use href='#c0'/><rect id='after' width='1' height='1'/>";
    auto d = must_parse(wrap(body));
    ASSERT_TRUE(d);
    EXPECT_EQ(find_path(*d, "deep").path != nullptr, links * 152 < kMaxConvertDepth) << links;
    EXPECT_TRUE(find_path(*d, "after").path) << links;
  }
}

// The reference cap counts only what references instantiate: a document with more plain
// elements than the cap draws every one of them.
TEST(SvgCaps, PlainElementsDoNotCountTowardsTheReferenceCap) {
  const int n = int(kMaxUseInstances) + 10;
  std::string body;
  body.reserve(std::size_t(n) * 16);
  for (int i = 0; i < n; ++i) body += "<rect width='1'/>";
  body += "<rect id='last' width='1' height='1'/>";
  auto d = must_parse(wrap(body));
  ASSERT_TRUE(d);
  EXPECT_TRUE(find_path(*d, "last").path);
}

TEST(SvgCaps, MarkersCountTowardsTheReferenceCap) {
  const int n = int(kMaxUseInstances) + 10;
  std::string line = "M0 0";
  line.reserve(std::size_t(n) * 2 + 8);
  for (int i = 0; i < n; ++i) line += "h1";
  // A path without markers counts nothing, however many vertices it has: the use after it
  // still shows.
  auto plain = must_parse(wrap("<defs><rect id='r' width='1' height='1'/></defs><path d='" + line +
                               "' stroke='black'/><use href='#r'/>"));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(find_path(*plain, "r").path);
  // Each placed marker counts: markers stop at the cap.
  auto d =
      must_parse(wrap("<marker id='m' markerUnits='userSpaceOnUse'><rect id='mk' "
                      "width='1' height='1'/></marker><path d='" +
                      line + "' stroke='black' marker-mid='url(#m)'/>"));
  ASSERT_TRUE(d);
  int marks = 0;
  walk(d->root, {}, [&](const Node& nd, const Transform&) {
    if (auto* p = std::get_if<std::shared_ptr<Path>>(&nd)) marks += (*p)->id == "mk";
  });
  EXPECT_LT(marks, int(kMaxUseInstances));
  EXPECT_GT(marks, int(kMaxUseInstances) - 10);
}

TEST(SvgCaps, UseExpansionIsBounded) {
  // Each level references the previous one ten times: 10^9 leaves uncapped.
  std::string body = "<defs><rect id='l0' width='1' height='1'/>";
  for (int i = 1; i <= 9; ++i) {
    body += "<g id='l" + std::to_string(i) + "'>";
    for (int k = 0; k < 10; ++k) body += "<use href='#l" + std::to_string(i - 1) + "'/>";
    body += "</g>";
  }
  body += "</defs><use href='#l9'/>";
  auto d = must_parse(wrap(body));
  ASSERT_TRUE(d);
  EXPECT_LE(count_paths(*d), int(kMaxUseInstances));
  EXPECT_GT(count_paths(*d), 0);
}

TEST(SvgCaps, ReferencesAndSelectorsAreBounded) {
  // Patterns whose tiles are filled with the next pattern, ten times a level.
  std::string body;
  for (int i = 0; i < 9; ++i) {
    body += "<pattern id='p" + std::to_string(i) +
            "' width='10' height='10' patternUnits='userSpaceOnUse'>";
    for (int k = 0; k < 10; ++k)
      body += "<rect width='5' height='5' fill='url(#p" + std::to_string(i + 1) + ")'/>";
    body += "</pattern>";
  }
  body += "<pattern id='p9' width='1' height='1'><rect width='1' height='1'/></pattern>";
  body += "<rect width='10' height='10' fill='url(#p0)'/>";
  // A chain of uses longer than the nesting cap, and a descendant selector
  // that would backtrack exponentially over a deep tree.
  for (int i = 0; i < 3 * kMaxUseDepth; ++i)
    body += "<g id='u" + std::to_string(i) + "'><use href='#u" + std::to_string(i + 1) + "'/></g>";
  body +=
      "<style>x g g g g g g g g g g g g g g g g g g g g g g g g g g g g g g { fill: red }</style>";
  for (int i = 0; i < 200; ++i) body += "<g>";
  for (int i = 0; i < 200; ++i) body += "</g>";
  auto d = must_parse(wrap(body));
  ASSERT_TRUE(d);
  // The pattern chain is cut by the instancing cap: one path for the filled
  // rectangle, the rest lives in pattern contents.
  EXPECT_EQ(count_paths(*d), 1);
}

TEST(SvgSafety, NoOutsideResourceIsRead) {
  // External entities, DTDs, CSS imports, file and URL hrefs: all ignored.
  std::string doc =
      "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY ext SYSTEM 'file:///etc/passwd'><!ENTITY ok "
      "'green'>]>"
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      "width='10' height='10'>"
      "<style>@import url('file:///etc/passwd'); rect { fill: &ok; }</style>"
      "<rect id='r' width='5' height='5'/><text>&ext;</text>"
      "<image href='file:///etc/hostname' width='5' height='5'/>"
      "<use xlink:href='other.svg#a'/>"
      "<circle id='p' r='5' fill='url(other.svg#g)'/></svg>";
  int hook_calls = 0;
  Options opt;
  opt.image = [&](std::string_view href) -> std::optional<ImageKind> {
    ++hook_calls;
    EXPECT_EQ(href, "file:///etc/hostname");
    return std::nullopt;
  };
  auto d = must_parse(doc, opt);
  ASSERT_TRUE(d);
  EXPECT_EQ(hook_calls, 1);
  auto r = find_path(*d, "r");
  ASSERT_TRUE(r.path);
  EXPECT_EQ(fill_color(*r.path), (Color{0, 128, 0}));
  EXPECT_FALSE(find_path(*d, "p").path);  // external paint server, no fallback: none
}

TEST(SvgSafety, InternalEntitiesExpandOnceWithoutRecursion) {
  std::string doc =
      "<!DOCTYPE svg [<!ENTITY a 'x'><!ENTITY b '&a;&a;'><!ENTITY R \"<rect id='e' width='4' "
      "height='4'/>\">]>"
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>&R;<g id='&b;'/></svg>";
  auto d = must_parse(doc);
  ASSERT_TRUE(d);
  EXPECT_TRUE(find_path(*d, "e").path);
}

TEST(SvgSafety, EntityExpansionTable) {
  // Internal entities expand once where referenced; a name that is not declared,
  // and a reference inside a replacement text, stay as written; the first
  // declaration of a name binds it.
  struct Case {
    std::string subset, body, expanded;
  } cases[] = {
      {"<!ENTITY a 'x'>", "<svg>&a;</svg>", "<svg>x</svg>"},
      {"<!ENTITY a 'x'><!ENTITY b \"y'z\">", "<svg id='&b;'>&a;&a;&b;</svg>",
       "<svg id='y'z'>xxy'z</svg>"},
      {"<!ENTITY a 'x'>", "<svg>&nope;&amp;&a</svg>", "<svg>&nope;&amp;&a</svg>"},
      {"<!ENTITY a 'x'><!ENTITY b '&a;&a;'>", "<svg>&b;</svg>", "<svg>&a;&a;</svg>"},
      {"<!ENTITY a 'first'><!ENTITY a 'second'>", "<svg>&a;</svg>", "<svg>first</svg>"},
      {"<!ENTITY % p 'x'><!ENTITY e SYSTEM 'file:///etc/passwd'>", "<svg>&p;&e;</svg>",
       "<svg>&p;&e;</svg>"},
      // Names are read up to 127 characters; a longer one stays as written.
      {"<!ENTITY " + std::string(127, 'n') + " 'x'>", "<svg>&" + std::string(127, 'n') + ";</svg>",
       "<svg>x</svg>"},
      {"<!ENTITY " + std::string(128, 'n') + " 'x'>", "<svg>&" + std::string(128, 'n') + ";</svg>",
       "<svg>&" + std::string(128, 'n') + ";</svg>"},
      {"<!ENTITY " + std::string(130, 'n') + " 'x'>", "<svg>&" + std::string(130, 'n') + ";</svg>",
       "<svg>&" + std::string(130, 'n') + ";</svg>"},
  };
  for (auto& c : cases) {
    bool too_big = true;
    std::string out = zav::svg::detail::expand_internal_entities(
        "<!DOCTYPE svg [" + c.subset + "]>" + c.body, too_big);
    EXPECT_FALSE(too_big) << c.subset;
    EXPECT_EQ(out, "<!DOCTYPE svg >" + c.expanded) << c.subset;
  }
  // A doctype without an internal subset leaves brackets later in the document alone.
  for (const std::string doc :
       {"<!DOCTYPE svg><svg><desc>[a]>b</desc></svg>",
        "<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' 'x.dtd'><svg>[&a;]></svg>"}) {
    bool cut = true;
    EXPECT_EQ(zav::svg::detail::expand_internal_entities(doc, cut), doc);
    EXPECT_FALSE(cut);
  }
  // Past the expansion cap the document is refused.
  bool too_big = false;
  std::string big(1 << 20, 'x');
  std::string refs;
  for (int i = 0; i < 18; ++i) refs += "&b;";
  EXPECT_TRUE(zav::svg::detail::expand_internal_entities(
                  "<!DOCTYPE svg [<!ENTITY b '" + big + "'>]><svg>" + refs + "</svg>", too_big)
                  .empty());
  EXPECT_TRUE(too_big);
}

TEST(SvgSafety, ManyEntitiesParseThroughTheDocument) {
  // Thousands of declarations with many references, defined and undefined,
  // reach the tree as their replacement text.
  std::string subset, body;
  for (int i = 0; i < 2000; ++i)
    subset += "<!ENTITY e" + std::to_string(i) + " '" + std::to_string(i % 7 + 1) + "'>";
  for (int i = 0; i < 2000; ++i)
    body +=
        "<rect id='r" + std::to_string(i) + "' width='&e" + std::to_string(i) + ";' height='1'/>";
  auto d = must_parse("<!DOCTYPE svg [" + subset +
                      "]><svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>" + body +
                      "<text>&undefined;</text></svg>");
  ASSERT_TRUE(d);
  EXPECT_EQ(count_paths(*d), 2000);
  auto r = find_path(*d, "r1999");
  ASSERT_TRUE(r.path);
  EXPECT_NEAR(doc_bounds(r).width(), 1999 % 7 + 1, 1e-9);
}

}  // namespace
