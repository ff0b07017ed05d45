// Lexer and recursive-descent parser, then module-scope name resolution.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstring>
#include <set>

#include "wgsl/ast.h"

namespace zav::wgsl {

namespace {

// Cap on nesting for the parser's own recursion. Each Depth guard raises depth_ by one and throws
// "nesting is too deep" once it passes 128. Types, blocks, statements, unary and primary
// expressions, and else-if links all count toward the same limit.
constexpr int kMaxDepth = 128;
// Operator chains build trees without brackets; the checker and the executor walk
// them recursively, so their depth is capped too.
constexpr uint32_t kMaxExprDepth = 512;

// Built once, on the first call, as a function-local static. Keywords are still lexed as Ident
// tokens, because the parser matches them by text (for example peek_ident("fn")). expect_ident,
// type, primary and declare consult this set so that a keyword is never taken as a name.
const std::set<std::string, std::less<>>& keywords() {
  static const std::set<std::string, std::less<>> k = {
      "alias",   "break",      "case",    "const", "const_assert", "continue", "continuing",
      "default", "diagnostic", "discard", "else",  "enable",       "false",    "fn",
      "for",     "if",         "let",     "loop",  "override",     "requires", "return",
      "struct",  "switch",     "true",    "var",   "while"};
  return k;
}

// Words WGSL sets aside: never a name, wherever they appear.
const std::set<std::string, std::less<>>& reserved_words() {
  // Lexer::run checks every identifier token against this set. A reserved word therefore fails
  // during lexing, with the span of the word, before the parser sees any token.
  static const std::set<std::string, std::less<>> r = {"NULL",
                                                       "Self",
                                                       "abstract",
                                                       "active",
                                                       "alignas",
                                                       "alignof",
                                                       "as",
                                                       "asm",
                                                       "asm_fragment",
                                                       "async",
                                                       "attribute",
                                                       "auto",
                                                       "await",
                                                       "become",
                                                       "cast",
                                                       "catch",
                                                       "class",
                                                       "co_await",
                                                       "co_return",
                                                       "co_yield",
                                                       "coherent",
                                                       "column_major",
                                                       "common",
                                                       "compile",
                                                       "compile_fragment",
                                                       "concept",
                                                       "const_cast",
                                                       "consteval",
                                                       "constexpr",
                                                       "constinit",
                                                       "crate",
                                                       "debugger",
                                                       "decltype",
                                                       "delete",
                                                       "demote",
                                                       "demote_to_helper",
                                                       "do",
                                                       "dynamic_cast",
                                                       "enum",
                                                       "explicit",
                                                       "export",
                                                       "extends",
                                                       "extern",
                                                       "external",
                                                       "fallthrough",
                                                       "filter",
                                                       "final",
                                                       "finally",
                                                       "friend",
                                                       "from",
                                                       "fxgroup",
                                                       "get",
                                                       "goto",
                                                       "groupshared",
                                                       "highp",
                                                       "impl",
                                                       "implements",
                                                       "import",
                                                       "inline",
                                                       "instanceof",
                                                       "interface",
                                                       "layout",
                                                       "lowp",
                                                       "macro",
                                                       "macro_rules",
                                                       "match",
                                                       "mediump",
                                                       "meta",
                                                       "mod",
                                                       "module",
                                                       "move",
                                                       "mut",
                                                       "mutable",
                                                       "namespace",
                                                       "new",
                                                       "nil",
                                                       "noexcept",
                                                       "noinline",
                                                       "nointerpolation",
                                                       "non_coherent",
                                                       "noncoherent",
                                                       "noperspective",
                                                       "null",
                                                       "nullptr",
                                                       "of",
                                                       "operator",
                                                       "package",
                                                       "packoffset",
                                                       "partition",
                                                       "pass",
                                                       "patch",
                                                       "pixelfragment",
                                                       "precise",
                                                       "precision",
                                                       "premerge",
                                                       "priv",
                                                       "protected",
                                                       "pub",
                                                       "public",
                                                       "readonly",
                                                       "ref",
                                                       "regardless",
                                                       "register",
                                                       "reinterpret_cast",
                                                       "require",
                                                       "resource",
                                                       "restrict",
                                                       "self",
                                                       "set",
                                                       "shared",
                                                       "sizeof",
                                                       "smooth",
                                                       "snorm",
                                                       "static",
                                                       "static_assert",
                                                       "static_cast",
                                                       "std",
                                                       "subroutine",
                                                       "super",
                                                       "target",
                                                       "template",
                                                       "this",
                                                       "thread_local",
                                                       "throw",
                                                       "trait",
                                                       "try",
                                                       "type",
                                                       "typedef",
                                                       "typeid",
                                                       "typename",
                                                       "typeof",
                                                       "union",
                                                       "unless",
                                                       "unorm",
                                                       "unsafe",
                                                       "unsized",
                                                       "use",
                                                       "using",
                                                       "varying",
                                                       "virtual",
                                                       "volatile",
                                                       "wgsl",
                                                       "where",
                                                       "with",
                                                       "writeonly",
                                                       "yield"};
  return r;
}

// Names that may be followed by a `<...>` template list. type() parses `<` only after one of
// these, and primary() reads `name<` as a type-constructor call only for them. After any other
// identifier a `<` remains a less-than comparison. check_type_names also accepts these names as
// types.
bool is_template_name(std::string_view n) {
  static const std::set<std::string, std::less<>> t = {"vec2",
                                                       "vec3",
                                                       "vec4",
                                                       "mat2x2",
                                                       "mat2x3",
                                                       "mat2x4",
                                                       "mat3x2",
                                                       "mat3x3",
                                                       "mat3x4",
                                                       "mat4x2",
                                                       "mat4x3",
                                                       "mat4x4",
                                                       "array",
                                                       "ptr",
                                                       "atomic",
                                                       "bitcast",
                                                       "texture_1d",
                                                       "texture_2d",
                                                       "texture_2d_array",
                                                       "texture_3d",
                                                       "texture_cube",
                                                       "texture_cube_array",
                                                       "texture_multisampled_2d",
                                                       "texture_storage_1d",
                                                       "texture_storage_2d",
                                                       "texture_storage_2d_array",
                                                       "texture_storage_3d"};
  return t.count(n) != 0;
}

// Keywords and `_` lex as Ident, numeric literals as Int or Float, and operators and brackets as
// Punct. run() always appends exactly one End token last, which the parser's lookahead relies on.
enum class TT : uint8_t { Ident, Int, Float, Punct, End };

// span covers the token's bytes. text holds the source spelling, which for numbers includes any
// suffix. ival is meaningful for Int tokens, fval for Float tokens. suffix is 'i', 'u', 'f' or 0.
struct Token {
  TT type = TT::End;
  Span span;
  std::string text;
  // Float values are kept at long double precision until a later stage narrows them. suffix()
  // narrows to float only to test the `f` range.
  long double fval = 0;
  int64_t ival = 0;
  char suffix = 0;
};

// Thrown by the lexer, the parser and check_type_names alike. parse() catches it and turns it into
// an Error with this one span, so the first problem found ends the whole parse.
struct ParseError {
  std::string message;
  Span span;
};

// Any byte of 0x80 or above counts, so a UTF-8 lead byte routes the lexer into identifier(). That
// function decodes the code point and applies the real XID_Start/XID_Continue test.
bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool ident_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Keeps a reference to the source string, so the string must outlive the lexer. parse() passes the
// copy stored in the Module, which outlives both.
class Lexer {
 public:
  explicit Lexer(const std::string& s) : s_(s) {}

  // Lexes the whole input up front; the parser then indexes the vector with arbitrary lookahead.
  // Branch order matters. Identifiers come first, then numbers, which start with a digit or with a
  // '.' directly followed by a digit, so `.5` is a number. Punctuation comes last, so the '.' in
  // `a.x` is a Punct.
  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skip_blank();
      Token t;
      // The offset is taken after skip_blank, so the span starts at the token's first byte rather
      // than at preceding whitespace or comments.
      t.span.offset = static_cast<uint32_t>(i_);
      // The End token's offset is the source length, so "found end of input" errors point just
      // past the last byte.
      if (i_ >= s_.size()) {
        t.type = TT::End;
        out.push_back(std::move(t));
        return out;
      }
      unsigned char c = s_[i_];
      if (ident_start(c)) {
        t.type = TT::Ident;
        t.text = identifier();
        // The reserved-word check happens here, at lex time. The error span covers the whole word,
        // for example 3 bytes for `mod`.
        if (reserved_words().count(t.text))
          fail("`" + t.text + "` is a reserved word and cannot be used as a name", t.span.offset,
               t.text.size());
      } else if (std::isdigit(c) ||
                 (c == '.' && i_ + 1 < s_.size() && std::isdigit((unsigned char)s_[i_ + 1]))) {
        number(t);
      } else {
        // Entries are tried in order and the first prefix match wins, so longer operators are
        // listed before their prefixes. `a<<=b` yields `<<=`, and `>>=` stays one token.
        // expect_template_close later splits `>>`, `>=` and `>>=` when a template list closes.
        static const char* puncts[] = {">>=", "<<=", "->", "++", "--", "&&", "||", "==", "!=", "<=",
                                       ">=",  "+=",  "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<",
                                       ">>",  "(",   ")",  "{",  "}",  "[",  "]",  "<",  ">",  ";",
                                       ":",   ",",   ".",  "@",  "=",  "+",  "-",  "*",  "/",  "%",
                                       "&",   "|",   "^",  "!",  "~",  "_"};
        bool found = false;
        for (const char* p : puncts) {
          size_t n = std::strlen(p);
          if (s_.compare(i_, n, p) == 0) {
            t.type = TT::Punct;
            t.text = p;
            i_ += n;
            found = true;
            break;
          }
        }
        // A byte that starts no identifier, number or operator, such as `$` or `#`, stops lexing
        // with a one-byte span.
        if (!found)
          fail("unexpected character `" + std::string(1, static_cast<char>(c)) + "`", i_, 1);
      }
      // The length comes from how far the cursor moved. This holds for identifiers, numbers
      // (including the suffix) and punctuation alike.
      t.span.length = static_cast<uint32_t>(i_ - t.span.offset);
      out.push_back(std::move(t));
    }
  }

 private:
  // Lexer errors carry a byte offset and length into the source. They become the Span of the
  // ParseError.
  [[noreturn]] void fail(std::string msg, size_t at, size_t len) {
    throw ParseError{std::move(msg), Span{static_cast<uint32_t>(at), static_cast<uint32_t>(len)}};
  }

  // An identifier: a Unicode XID_Start character (or `_`) then XID_Continue characters.
  std::string identifier() {
    // ASCII bytes are tested with ident_start/ident_char. Non-ASCII bytes are decoded with ICU's
    // U8_NEXT, which advances `at` past one code point and yields a negative cp on malformed
    // UTF-8. `first` selects XID_Start for the first character and XID_Continue after it. Since
    // `_` passes ident_start, a lone `_` becomes an Ident token.
    size_t start = i_;
    bool first = true;
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x80) {
        if (!(first ? ident_start(c) : ident_char(c))) break;
        ++i_;
      } else {
        int32_t at = static_cast<int32_t>(i_);
        // U8_NEXT works with int32_t indices, so the length is clamped to INT32_MAX before the
        // call.
        int32_t len = static_cast<int32_t>(std::min<size_t>(s_.size(), INT32_MAX));
        UChar32 cp;
        U8_NEXT(s_.data(), at, len, cp);
        if (cp < 0) fail("invalid UTF-8 in the source", i_, 1);
        bool ok = u_hasBinaryProperty(cp, first ? UCHAR_XID_START : UCHAR_XID_CONTINUE);
        if (!ok) {
          // A code point that cannot start an identifier fails with a span covering all its bytes
          // (at - i_). Later in a name such a code point simply ends the identifier and is left
          // for run(). On the next pass run() either skips it as a blank or re-enters identifier()
          // with first set, and so fails.
          if (first) fail("unexpected character", i_, static_cast<size_t>(at) - i_);
          break;
        }
        i_ = static_cast<size_t>(at);
      }
      first = false;
    }
    return s_.substr(start, i_ - start);
  }

  // Bytes of a non-ASCII blank at the cursor: U+0085, U+200E, U+200F, U+2028, U+2029.
  size_t unicode_blank() const {
    if (s_.compare(i_, 2, "\xc2\x85") == 0) return 2;
    for (const char* b : {"\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x80\xa8", "\xe2\x80\xa9"})
      if (s_.compare(i_, 3, b) == 0) return 3;
    return 0;
  }

  // Loops until neither a blank nor a comment starts at the cursor, so whitespace and comments may
  // alternate freely. A line comment stops before its '\n'; the next pass consumes the newline as
  // ordinary whitespace.
  void skip_blank() {
    while (i_ < s_.size()) {
      unsigned char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++i_;
      } else if (size_t n = unicode_blank(); n) {
        i_ += n;
      } else if (s_.compare(i_, 2, "//") == 0) {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (s_.compare(i_, 2, "/*") == 0) {
        size_t start = i_;
        int depth = 0;
        do {
          if (s_.compare(i_, 2, "/*") == 0) {
            ++depth;
            i_ += 2;
          } else if (s_.compare(i_, 2, "*/") == 0) {
            --depth;
            i_ += 2;
          } else {
            ++i_;
          }
        } while (depth > 0 && i_ < s_.size());
        if (depth > 0) fail("unterminated block comment", start, 2);
      } else {
        return;
      }
    }
  }

  // Chooses between hexadecimal and decimal forms. A hex literal containing '.' or 'p' is handed
  // to hex_float. Every path ends in suffix(), which consumes `i`/`u`/`f`/`h` and applies the
  // range checks.
  void number(Token& t) {
    size_t start = i_;
    bool is_float = false;
    if (s_.compare(i_, 2, "0x") == 0 || s_.compare(i_, 2, "0X") == 0) {
      size_t j = i_ + 2;
      while (j < s_.size() && std::isxdigit((unsigned char)s_[j])) ++j;
      // A hex integer needs at least one digit right after "0x". The exception is a form like
      // "0x.8", where digits follow the dot; it falls through to hex_float. "0x" alone or "0xg"
      // fails here.
      if (j == i_ + 2 &&
          !(j + 1 < s_.size() && s_[j] == '.' && std::isxdigit((unsigned char)s_[j + 1])))
        fail("invalid hexadecimal literal", start, j - start);
      // hex_float starts over from i_, which still points at the "0x", so nothing scanned here is
      // reused.
      if (j < s_.size() && (s_[j] == '.' || s_[j] == 'p' || s_[j] == 'P')) return hex_float(t);
      std::string digits = s_.substr(i_ + 2, j - i_ - 2);
      t.type = TT::Int;
      errno = 0;
      unsigned long long v = std::strtoull(digits.c_str(), nullptr, 16);
      // strtoull reports ERANGE when the value exceeds unsigned long long. The digit count is
      // checked separately, counting every digit written, including leading zeros.
      if (errno == ERANGE || digits.size() > 16)
        fail("integer literal is too large", start, j - start);
      t.ival = static_cast<int64_t>(v);
      i_ = j;
    } else {
      size_t j = i_;
      while (j < s_.size() && std::isdigit((unsigned char)s_[j])) ++j;
      // A '.' after the digits makes the literal a float even with no fraction digits, so "1." is
      // Float. For ".5" the integer loop consumes nothing and scanning starts at the dot.
      if (j < s_.size() && s_[j] == '.') {
        is_float = true;
        ++j;
        while (j < s_.size() && std::isdigit((unsigned char)s_[j])) ++j;
      }
      // The exponent is taken only when digits follow the optional sign. For "1e", j stays on the
      // 'e', and suffix() then rejects it as "invalid numeric literal", because 'e' is an
      // identifier character.
      if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
        size_t k = j + 1;
        if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
        if (k < s_.size() && std::isdigit((unsigned char)s_[k])) {
          is_float = true;
          j = k;
          while (j < s_.size() && std::isdigit((unsigned char)s_[j])) ++j;
        }
      }
      std::string text = s_.substr(i_, j - i_);
      // Leading zeros are refused only for integers not followed by `f` or `h`. "07" fails, while
      // "0", "0.5" and "01f" pass. "01f" becomes Int 1 here, and suffix() then converts it to
      // Float 1.0.
      if (!is_float && text.size() > 1 && text[0] == '0' &&
          !(j < s_.size() && (s_[j] == 'f' || s_[j] == 'h')))
        fail("integer literals may not have leading zeros", start, j - start);
      i_ = j;
      if (is_float) {
        t.type = TT::Float;
        t.fval = std::strtold(text.c_str(), nullptr);
      } else {
        t.type = TT::Int;
        errno = 0;
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        // strtoull sets ERANGE past unsigned long long. The second bound is tighter, and suffix()
        // narrows again for `i` and `u`.
        if (errno == ERANGE || v > 0xffffffffffffull)
          fail("integer literal is too large", start, j - start);
        t.ival = static_cast<int64_t>(v);
      }
    }
    // Both decimal paths, and the hex-integer path, finish here. The start offset is passed so
    // that suffix errors and the token text cover the whole literal.
    suffix(t, start);
  }

  // 0x digits [. digits] [p [+-] digits] [f|h]: a '.' or an exponent makes it a float.
  void hex_float(Token& t) {
    size_t start = i_, j = i_ + 2, digits = 0;
    while (j < s_.size() && std::isxdigit((unsigned char)s_[j])) ++j, ++digits;
    if (j < s_.size() && s_[j] == '.') {
      ++j;
      while (j < s_.size() && std::isxdigit((unsigned char)s_[j])) ++j, ++digits;
    }
    if (digits == 0) fail("invalid hexadecimal literal", start, j - start);
    // Exponent digits are decimal (isdigit). A 'p' with no digits after it is an error, unlike a
    // decimal 'e', which is left unconsumed.
    if (j < s_.size() && (s_[j] == 'p' || s_[j] == 'P')) {
      size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k >= s_.size() || !std::isdigit((unsigned char)s_[k]))
        fail("a hexadecimal float needs exponent digits after `p`", start, k - start);
      while (k < s_.size() && std::isdigit((unsigned char)s_[k])) ++k;
      j = k;
    }
    std::string text = s_.substr(start, j - start);
    t.type = TT::Float;
    t.fval = std::strtold(text.c_str(), nullptr);
    i_ = j;
    suffix(t, start);
  }

  // `i` and `u` are allowed only on integers. `h` is always refused. `f` turns an Int into a
  // Float, so "1f" gives fval 1.0. Any identifier character right after the literal and its suffix
  // is refused, which rejects "1x" and "1ff".
  void suffix(Token& t, size_t start) {
    if (i_ < s_.size()) {
      char c = s_[i_];
      if (c == 'i' || c == 'u') {
        if (t.type == TT::Float)
          fail("a float literal cannot have an integer suffix", start, i_ - start + 1);
        t.suffix = c;
        ++i_;
      } else if (c == 'f' || c == 'h') {
        if (c == 'h') fail("f16 is not supported", start, i_ - start + 1);
        if (t.type == TT::Int) {
          t.type = TT::Float;
          t.fval = static_cast<long double>(t.ival);
        }
        t.suffix = c;
        ++i_;
      }
    }
    if (i_ < s_.size() && ident_char(s_[i_]))
      fail("invalid numeric literal", start, i_ - start + 1);
    t.text = s_.substr(start, i_ - start);
    // Range checks run after the suffix is known. "3000000000i" fails because it exceeds
    // 2147483647, while "3000000000u" passes. Unsuffixed integers keep their int64 value for later
    // stages.
    if (t.type == TT::Int) {
      if (t.suffix == 'i' && t.ival > 2147483647)
        fail("value cannot be represented as `i32`", start, i_ - start);
      if (t.suffix == 'u' && t.ival > 4294967295ll)
        fail("value cannot be represented as `u32`", start, i_ - start);
    } else if (t.suffix == 'f' && std::isinf(static_cast<float>(t.fval))) {
      fail("value cannot be represented as `f32`", start, i_ - start);
    }
  }

  // A reference to the caller's string, not a copy. i_ is the byte cursor into it.
  const std::string& s_;
  size_t i_ = 0;
};

// Walks the token vector with pos_ and writes module-scope declarations straight into
// Module::Impl: the globals name map plus the structs, aliases, vars, fns and asserts vectors.
// Every error is thrown as ParseError, leaving the Impl partly filled; parse() then discards it.
class Parser {
 public:
  Parser(std::vector<Token> toks, Module::Impl& m) : t_(std::move(toks)), m_(m) {}

  // Directives are accepted only before the first declaration. Once global_decl starts, an
  // `enable` or `requires` is no longer recognised and fails as an unexpected declaration.
  void module() {
    // Directives.
    while (peek_ident("enable") || peek_ident("requires") || peek_ident("diagnostic")) {
      if (peek_ident("diagnostic")) {
        next();
        // diagnostic(severity, rule): only the derivative uniformity rule changes anything.
        if (peek("(") && ahead(1).type == TT::Ident && ahead(2).text == "," &&
            ahead(3).text == "derivative_uniformity")
          m_.derivative_uniformity = ahead(1).text;
        skip_balanced_parens();
        expect(";");
        continue;
      }
      // `enable` always fails, naming its first extension. `requires` accepts a comma-separated
      // list of names and records none of them.
      Token d = next();
      Token what = expect_ident("an extension name");
      if (d.text == "enable") fail("extension `" + what.text + "` is not supported", what.span);
      while (accept(",")) expect_ident("a language feature");
      expect(";");
    }
    while (!at_end()) global_decl();
  }

 private:
  // RAII guard for the nesting limit. The destructor restores depth_ on every exit, including when
  // a ParseError unwinds, so the count always matches the live recursion.
  struct Depth {
    explicit Depth(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxDepth) p_.fail("nesting is too deep", p_.cur().span);
    }
    ~Depth() { --p_.depth_; }
    Parser& p_;
  };

  // ---- token helpers
  const Token& cur() const { return t_[pos_]; }
  // Lookahead is clamped to the last token, which is always End, so peeking past the input reads
  // End instead of indexing out of range.
  const Token& ahead(size_t k) const { return t_[std::min(pos_ + k, t_.size() - 1)]; }
  bool at_end() const { return cur().type == TT::End; }
  // Never moves past the End token. Loops that call next() until a closing token stay bounded only
  // because each one also checks at_end().
  Token next() {
    Token t = t_[pos_];
    if (pos_ + 1 < t_.size()) ++pos_;
    return t;
  }
  bool peek(std::string_view p) const { return cur().type == TT::Punct && cur().text == p; }
  bool peek_ident(std::string_view w) const { return cur().type == TT::Ident && cur().text == w; }
  bool accept(std::string_view p) {
    if (peek(p)) {
      next();
      return true;
    }
    return false;
  }
  bool accept_ident(std::string_view w) {
    if (peek_ident(w)) {
      next();
      return true;
    }
    return false;
  }
  std::string describe(const Token& t) const {
    if (t.type == TT::End) return "end of input";
    return "`" + t.text + "`";
  }
  [[noreturn]] void fail(std::string msg, Span span) { throw ParseError{std::move(msg), span}; }
  // The message quotes what was wanted and names the current token, or "end of input", with that
  // token's span.
  [[noreturn]] void unexpected(std::string_view wanted) {
    fail("expected " + std::string(wanted) + ", found " + describe(cur()), cur().span);
  }
  Token expect(std::string_view p) {
    if (!peek(p)) unexpected("`" + std::string(p) + "`");
    return next();
  }
  // Inside a template list a `>` closes the list unless brackets enclose it: `>>` after an
  // array count closes two lists rather than shifting.
  struct TemplateScope {
    // Saves in_template_ and restores it on scope exit. expression() opens a scope with false, so
    // a parenthesised or indexed sub-expression inside an array count treats `>>` as a shift
    // again, as in array<f32, (n >> 1)>.
    TemplateScope(Parser& p, bool inside) : p_(p), saved_(p.in_template_) {
      p_.in_template_ = inside;
    }
    ~TemplateScope() { p_.in_template_ = saved_; }
    Parser& p_;
    bool saved_;
  };

  // '>' may arrive glued to another '>' or '=' when closing templates.
  void expect_template_close() {
    if (peek(">")) {
      next();
      return;
    }
    if (cur().type == TT::Punct &&
        (cur().text == ">>" || cur().text == ">=" || cur().text == ">>=")) {
      Token& t = t_[pos_];
      t.text = t.text.substr(1);
      t.span.offset += 1;
      t.span.length -= 1;
      return;
    }
    unexpected("`>`");
  }
  // Keywords arrive as Ident tokens, so they must be refused explicitly here with their own
  // message.
  Token expect_ident(std::string_view what) {
    if (cur().type != TT::Ident) unexpected(what);
    if (keywords().count(cur().text))
      fail("expected " + std::string(what) + ", found keyword " + describe(cur()), cur().span);
    return next();
  }
  // Counts nested parentheses so that an argument list containing calls is skipped whole. at_end
  // is checked on every step because next() cannot advance past End.
  void skip_balanced_parens() {
    expect("(");
    int depth = 1;
    while (depth > 0) {
      if (at_end()) unexpected("`)`");
      if (peek("(")) ++depth;
      if (peek(")")) --depth;
      next();
    }
  }

  // ---- declarations
  void declare(const std::string& name, Span span, Decl d) {
    if (keywords().count(name)) fail("expected an identifier, found keyword `" + name + "`", span);
    auto it = m_.globals.find(name);
    if (it != m_.globals.end()) fail("redefinition of `" + name + "`", span);
    m_.globals.emplace(name, d);
  }

  // Reads any run of `@name` or `@name(args)`. The argument loop stops at ')' right after a comma,
  // so a trailing comma is allowed. The span runs from '@' to the end of the name, not the
  // arguments. Attribute names are not validated here.
  std::vector<Attribute> attributes() {
    std::vector<Attribute> out;
    while (peek("@")) {
      Token at = next();
      Token name = cur();
      if (name.type != TT::Ident) unexpected("an attribute name");
      next();
      Attribute a;
      a.name = name.text;
      a.span = Span{at.span.offset, name.span.offset + name.span.length - at.span.offset};
      if (accept("(")) {
        while (!peek(")")) {
          a.args.push_back(expression());
          if (!accept(",")) break;
        }
        expect(")");
      }
      out.push_back(std::move(a));
    }
    return out;
  }

  // Stray module-level semicolons are skipped. Attributes are read before the keyword, and only
  // `fn`, `var` and `override` may carry them; anything else fails at the first attribute's span.
  void global_decl() {
    if (accept(";")) return;
    auto attrs = attributes();
    if (peek_ident("fn")) return function(std::move(attrs));
    if (!attrs.empty() && !peek_ident("var") && !peek_ident("override"))
      fail("attributes are not allowed here", attrs.front().span);
    if (accept_ident("struct")) {
      Token name = expect_ident("a struct name");
      StructDecl s;
      s.span = name.span;
      s.name = name.text;
      expect("{");
      // A trailing comma before '}' is allowed. Duplicate member names are caught by a linear scan
      // of the members already read.
      while (!peek("}")) {
        Member mem;
        mem.attrs = attributes();
        Token mn = expect_ident("a member name");
        for (auto& other : s.members)
          if (other.name == mn.text)
            fail("redefinition of struct member `" + mn.text + "`", mn.span);
        mem.span = mn.span;
        mem.name = mn.text;
        expect(":");
        mem.type = type();
        s.members.push_back(std::move(mem));
        if (!accept(",")) break;
      }
      expect("}");
      accept(";");
      if (s.members.empty()) fail("a struct must have at least one member", name.span);
      // The struct is declared only after its body parses, with index structs.size() taken before
      // the push. Member type names are resolved later by check_type_names, so they may refer to
      // structs declared further down.
      declare(s.name, name.span, Decl{DeclKind::Struct, m_.structs.size()});
      m_.structs.push_back(std::move(s));
      return;
    }
    if (accept_ident("alias")) {
      Token name = expect_ident("an alias name");
      expect("=");
      AliasDecl a{name.span, name.text, type()};
      expect(";");
      declare(a.name, name.span, Decl{DeclKind::Alias, m_.aliases.size()});
      m_.aliases.push_back(std::move(a));
      return;
    }
    if (accept_ident("const_assert")) {
      m_.asserts.push_back(expression());
      expect(";");
      return;
    }
    if (peek_ident("const") || peek_ident("override") || peek_ident("var")) {
      Token kw = next();
      GlobalVar v;
      v.attrs = std::move(attrs);
      v.is_const = kw.text != "var";
      v.is_override = kw.text == "override";
      // `var<space>` and `var<space, access>` both close through expect_template_close, so a glued
      // `>=` as in `var<private>= ...` still parses.
      if (kw.text == "var" && accept("<")) {
        v.space = expect_ident("an address space").text;
        if (accept(",")) v.access = expect_ident("an access mode").text;
        expect_template_close();
      }
      Token name = expect_ident("a variable name");
      v.span = name.span;
      v.name = name.text;
      if (accept(":")) v.type = type();
      if (accept("=")) v.init = expression();
      expect(";");
      // Two separate rules apply. A `const` needs an initializer, and every declaration needs at
      // least a type or an initializer. An `override x: f32;` passes.
      if (kw.text == "const" && !v.init)
        fail("a `const` declaration needs an initializer", name.span);
      if (!v.type && !v.init) fail("a declaration needs a type or an initializer", name.span);
      declare(v.name, name.span, Decl{DeclKind::Var, m_.vars.size()});
      m_.vars.push_back(std::move(v));
      return;
    }
    unexpected("a declaration");
  }

  // The name is declared before the body is parsed, using index fns.size(), which still matches
  // because the function is pushed only after its body. A body that fails to parse throws, leaving
  // a map entry with no function behind it, but the whole module is discarded then.
  void function(std::vector<Attribute> attrs) {
    next();  // fn
    Token name = expect_ident("a function name");
    FnDecl f;
    f.span = name.span;
    f.name = name.text;
    f.attrs = std::move(attrs);
    expect("(");
    while (!peek(")")) {
      Param p;
      p.attrs = attributes();
      Token pn = expect_ident("a parameter name");
      // Duplicate parameter names are found by a linear scan, and the error points at the second
      // occurrence.
      for (auto& other : f.params)
        if (other.name == pn.text) fail("redefinition of parameter `" + pn.text + "`", pn.span);
      p.span = pn.span;
      p.name = pn.text;
      expect(":");
      p.type = type();
      f.params.push_back(std::move(p));
      if (!accept(",")) break;
    }
    expect(")");
    if (accept("->")) {
      f.result_attrs = attributes();
      f.result = type();
    }
    declare(f.name, name.span, Decl{DeclKind::Fn, m_.fns.size()});
    f.body = block();
    m_.fns.push_back(std::move(f));
  }

  // ---- types
  TypeP type() {
    Depth d(*this);
    Token name = cur();
    if (name.type != TT::Ident) unexpected("a type");
    if (keywords().count(name.text))
      fail("expected a type, found keyword " + describe(name), name.span);
    next();
    auto t = std::make_unique<TypeExpr>();
    t->span = name.span;
    t->name = name.text;
    if (is_template_name(name.text) && peek("<")) {
      next();
      template_args(*t);
      t->span.length = t_[pos_ - 1].span.offset + t_[pos_ - 1].span.length - t->span.offset;
    }
    return t;
  }

  // ptr takes a space, a type and an optional access mode, and texture_storage_* takes a format
  // and an access mode; these words go to t.words. array takes an element type and an optional
  // count. Every other template name takes a single type. The extra accept(",") allows one
  // trailing comma before the close.
  void template_args(TypeExpr& t) {
    if (t.name == "ptr") {
      t.words.push_back(expect_ident("an address space").text);
      expect(",");
      t.args.push_back(type());
      if (accept(",")) t.words.push_back(expect_ident("an access mode").text);
    } else if (t.name.rfind("texture_storage", 0) == 0) {
      t.words.push_back(expect_ident("a texel format").text);
      expect(",");
      t.words.push_back(expect_ident("an access mode").text);
    } else if (t.name == "array") {
      t.args.push_back(type());
      if (accept(",")) {
        // The count is parsed at shift level with in_template_ set. Relational operators are never
        // consumed, so `>` ends the list, and `>>` is not a shift. `array<array<f32, 4>>`
        // therefore closes both lists.
        TemplateScope inside(*this, true);
        t.count = shift_expression(nullptr);
      }
    } else {
      t.args.push_back(type());
    }
    accept(",");
    expect_template_close();
  }

  // ---- statements
  // What `@diagnostic` attributes on a statement say about derivative
  // uniformity: its severity, or empty. Statements take no other attribute.
  std::string statement_diagnostic(const std::vector<Attribute>& attrs) {
    std::string severity;
    for (const auto& a : attrs) {
      if (a.name != "diagnostic")
        fail("attribute `@" + a.name + "` is not allowed on a statement", a.span);
      if (a.args.size() != 2 || a.args[0]->kind != EK::Ident)
        fail("`@diagnostic` takes a severity and a rule name", a.span);
      const std::string& level = a.args[0]->name;
      if (level != "error" && level != "warning" && level != "info" && level != "off")
        fail("a diagnostic's severity is `error`, `warning`, `info` or `off`, not `" + level + "`",
             a.args[0]->span);
      if (a.args[1]->kind != EK::Ident || a.args[1]->name != "derivative_uniformity") continue;
      if (!severity.empty())
        fail("two `@diagnostic` attributes for `derivative_uniformity` on one statement", a.span);
      severity = level;
    }
    return severity;
  }

  // Attributes are read before the `{`, which covers function bodies such as `fn f()
  // @diagnostic(off, derivative_uniformity) {`. The block's span is the `{` token, and the closing
  // `}` is consumed by the final next().
  StmtP block() {
    Depth d(*this);
    const std::string severity = statement_diagnostic(attributes());
    auto s = std::make_unique<Stmt>();
    s->kind = SK::Block;
    s->derivative_uniformity = severity;
    s->span = expect("{").span;
    while (!peek("}")) {
      if (at_end()) unexpected("`}`");
      s->stmts.push_back(statement());
    }
    next();
    return s;
  }

  StmtP make(SK k, Span span) {
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->span = span;
    return s;
  }

  // An attributed statement is parsed recursively once its attributes are consumed. If the target
  // is a block, block() then finds no attributes of its own. A non-empty outer severity overrides
  // what the inner call set, and an empty one leaves it unchanged.
  StmtP statement() {
    Depth d(*this);
    if (peek("@")) {
      const Span at = cur().span;
      const std::string severity = statement_diagnostic(attributes());
      static const std::set<std::string, std::less<>> takes = {"if", "for", "while", "loop",
                                                               "switch"};
      if (!peek("{") && !(cur().type == TT::Ident && takes.count(cur().text)))
        fail("attributes apply only to a block, `if`, `switch`, `loop`, `for` or `while`", at);
      StmtP s = statement();
      if (!severity.empty()) s->derivative_uniformity = severity;
      return s;
    }
    // A reference into t_ is safe here because the vector is never resized during parsing.
    const Token& t = cur();
    if (peek("{")) return block();
    if (accept(";")) return make(SK::Empty, t.span);
    if (t.type == TT::Ident) {
      const std::string& w = t.text;
      if (w == "let" || w == "var" || w == "const") {
        auto s = decl_statement();
        expect(";");
        return s;
      }
      if (w == "if") return if_statement();
      if (w == "for") return for_statement();
      if (w == "while") {
        // The condition goes through expression(), so `while x {` and `while (x) {` both work;
        // primary() handles the parentheses.
        auto s = make(SK::While, next().span);
        s->a = expression();
        s->body = block();
        return s;
      }
      if (w == "loop") {
        auto s = make(SK::Loop, next().span);
        s->body = loop_body(s->other);
        return s;
      }
      if (w == "switch") return switch_statement();
      // `break if` is legal only as the last statement of a continuing block. loop_body intercepts
      // that form before calling statement(), so reaching it here is always an error.
      if (w == "break") {
        auto s = make(SK::Break, next().span);
        if (peek_ident("if"))
          fail("`break if` must be the last statement of a `continuing` block", cur().span);
        expect(";");
        return s;
      }
      if (w == "continue") {
        auto s = make(SK::Continue, next().span);
        expect(";");
        return s;
      }
      if (w == "return") {
        auto s = make(SK::Return, next().span);
        if (!peek(";")) s->a = expression();
        expect(";");
        return s;
      }
      if (w == "discard") {
        auto s = make(SK::Discard, next().span);
        expect(";");
        return s;
      }
      if (w == "const_assert") {
        auto s = make(SK::ConstAssert, next().span);
        s->a = expression();
        expect(";");
        return s;
      }
    }
    auto s = simple_statement();
    expect(";");
    return s;
  }

  // Called by statement() and simple_statement(); the latter lets a for-loop header declare its
  // variable. Only `var<function>` is allowed inside a function, and any access-mode argument is
  // not read. The node's span is replaced by the name's span, and `let` and `const` require an
  // initializer.
  StmtP decl_statement() {
    Token kw = next();
    SK k = kw.text == "let" ? SK::Let : kw.text == "var" ? SK::Var : SK::Const;
    auto s = make(k, kw.span);
    if (k == SK::Var && accept("<")) {
      std::string space = expect_ident("an address space").text;
      if (space != "function")
        fail("a variable inside a function must be in the `function` address space", kw.span);
      expect_template_close();
    }
    Token name = expect_ident("a variable name");
    s->span = name.span;
    s->name = name.text;
    if (accept(":")) s->type = type();
    if (accept("=")) s->a = expression();
    if (k != SK::Var && !s->a)
      fail("`" + kw.text + "` declaration needs an initializer", name.span);
    if (!s->type && !s->a) fail("a declaration needs a type or an initializer", name.span);
    return s;
  }

  // Assignment, increment, call or phony assignment (no trailing ';').
  StmtP simple_statement() {
    Depth d(*this);
    Span start = cur().span;
    if (cur().type == TT::Ident && cur().text == "_") {
      next();
      expect("=");
      auto s = make(SK::Phony, start);
      s->a = expression();
      return s;
    }
    if (cur().type == TT::Ident && (peek_ident("let") || peek_ident("var") || peek_ident("const")))
      return decl_statement();
    ExprP lhs = unary_expression();
    if (accept("++")) {
      auto s = make(SK::Incr, start);
      s->a = std::move(lhs);
      return s;
    }
    if (accept("--")) {
      auto s = make(SK::Decr, start);
      s->a = std::move(lhs);
      return s;
    }
    // The lexer already separates `<<=` from `<<` and `<`, so matching by whole token text makes
    // the table order irrelevant.
    static const std::pair<const char*, Op> compound[] = {
        {"+=", Op::Add}, {"-=", Op::Sub}, {"*=", Op::Mul}, {"/=", Op::Div},  {"%=", Op::Rem},
        {"&=", Op::And}, {"|=", Op::Or},  {"^=", Op::Xor}, {"<<=", Op::Shl}, {">>=", Op::Shr}};
    if (peek("=")) {
      Span op = next().span;
      auto s = make(SK::Assign, op);
      s->a = std::move(lhs);
      s->b = expression();
      return s;
    }
    for (auto& [txt, op] : compound) {
      if (peek(txt)) {
        Span sp = next().span;
        auto s = make(SK::Assign, sp);
        s->compound = true;
        s->op = op;
        s->a = std::move(lhs);
        s->b = expression();
        return s;
      }
    }
    if (lhs->kind == EK::Call) {
      auto s = make(SK::Call, lhs->span);
      s->a = std::move(lhs);
      return s;
    }
    unexpected("`=` or `;`");
  }

  // Each else-if link adds a Depth guard, so a long chain of else-if counts toward kMaxDepth just
  // like nested blocks.
  StmtP if_statement() {
    auto s = make(SK::If, next().span);
    s->a = expression();
    s->body = block();
    if (accept_ident("else")) {
      if (peek_ident("if")) {
        Depth d(*this);
        s->other = if_statement();
      } else {
        s->other = block();
      }
    }
    return s;
  }

  // All three header parts are optional, so `for (;;) {}` parses. The initializer and update use
  // simple_statement, which admits declarations, assignments, `i++` and calls.
  StmtP for_statement() {
    auto s = make(SK::For, next().span);
    expect("(");
    if (!peek(";")) s->init = simple_statement();
    expect(";");
    if (!peek(";")) s->a = expression();
    expect(";");
    if (!peek(")")) s->update = simple_statement();
    expect(")");
    s->body = block();
    return s;
  }

  // loop { ... continuing { ... break if e; } }
  StmtP loop_body(StmtP& continuing) {
    Depth d(*this);
    const std::string severity = statement_diagnostic(attributes());
    auto s = make(SK::Block, expect("{").span);
    s->derivative_uniformity = severity;
    while (!peek("}")) {
      if (at_end()) unexpected("`}`");
      if (peek_ident("continuing")) {
        auto c = make(SK::Block, next().span);
        c->derivative_uniformity = statement_diagnostic(attributes());
        expect("{");
        while (!peek("}")) {
          if (at_end()) unexpected("`}`");
          // Two-token lookahead is needed because a plain `break;` inside continuing is parsed by
          // statement(), while `break if` is intercepted here.
          if (peek_ident("break") && ahead(1).type == TT::Ident && ahead(1).text == "if") {
            auto b = make(SK::BreakIf, next().span);
            next();
            b->a = expression();
            expect(";");
            c->stmts.push_back(std::move(b));
            if (!peek("}")) unexpected("`}` after `break if`");
            break;
          }
          c->stmts.push_back(statement());
        }
        expect("}");
        continuing = std::move(c);
        if (!peek("}")) unexpected("`}` after the `continuing` block");
        break;
      }
      s->stmts.push_back(statement());
    }
    expect("}");
    return s;
  }

  // A `default` may appear among case selectors, as in `case 1, default:`. The colon is optional.
  // A clause's own attribute on its block wins; otherwise the clause inherits the severity written
  // on the switch body.
  StmtP switch_statement() {
    auto s = make(SK::Switch, next().span);
    s->a = expression();
    // The body's own attribute holds for every clause that has none.
    const std::string body_severity = statement_diagnostic(attributes());
    expect("{");
    while (!peek("}")) {
      Case c;
      c.span = cur().span;
      if (accept_ident("default")) {
        c.has_default = true;
      } else if (accept_ident("case")) {
        // The selector loop ends at ':' or '{', so `case 1, 2 {` and `case 1, 2: {` both parse,
        // and a trailing comma is allowed.
        while (!peek(":") && !peek("{")) {
          if (accept_ident("default")) {
            c.has_default = true;
          } else {
            c.selectors.push_back(expression());
          }
          if (!accept(",")) break;
        }
      } else {
        unexpected("`case` or `default`");
      }
      accept(":");
      c.body = block();
      if (c.body->derivative_uniformity.empty()) c.body->derivative_uniformity = body_severity;
      s->cases.push_back(std::move(c));
    }
    expect("}");
    return s;
  }

  // ---- expressions
  ExprP make_expr(EK k, Span span) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->span = span;
    return e;
  }
  // Runs from a's start to whichever end is farther, so a must not start after b.
  // join({10,3},{20,2}) gives {10,12}.
  static Span join(Span a, Span b) {
    uint32_t end = std::max(a.offset + a.length, b.offset + b.length);
    return Span{a.offset, end - a.offset};
  }
  // Records the depth of a node whose children are in place; refuses trees too deep to walk.
  ExprP sealed(ExprP e, Span at) {
    uint32_t d = 0;
    for (const auto& k : e->kids) d = std::max(d, k->depth);
    e->depth = d + 1;
    if (e->depth > kMaxExprDepth) fail("expression is nested too deeply", at);
    return e;
  }
  // The node's span runs from the left operand to the end of the right one. `at` is the operator
  // token, used only when the depth check fails.
  ExprP binary(Op op, ExprP a, ExprP b, Span at) {
    auto e = make_expr(EK::Binary, join(a->span, b->span));
    e->op = op;
    e->kids.push_back(std::move(a));
    e->kids.push_back(std::move(b));
    return sealed(std::move(e), at);
  }

 public:
  // Bitwise chains take unary operands; `&&` and `||` chains take relational ones;
  // a chain of one operator does not continue with another without parentheses.
  ExprP expression() {
    Depth d(*this);
    TemplateScope outside(*this, false);
    ExprP lhs = unary_expression();
    static const std::pair<const char*, Op> bitwise[] = {
        {"&", Op::And}, {"|", Op::Or}, {"^", Op::Xor}};
    static const std::pair<const char*, Op> logical[] = {{"&&", Op::LAnd}, {"||", Op::LOr}};
    // Runs once a single-operator chain ends. Any other bitwise or logical operator that follows
    // requires parentheses.
    auto refuse_mix = [&](const char* txt) {
      for (const char* other : {"&", "|", "^", "&&", "||"})
        if (peek(other))
          fail("mixing `" + std::string(txt) + "` and `" + other + "` needs parentheses",
               cur().span);
    };
    for (auto& [txt, op] : bitwise) {
      if (peek(txt)) {
        while (peek(txt)) {
          Span at = next().span;
          lhs = binary(op, std::move(lhs), unary_expression(), at);
        }
        refuse_mix(txt);
        return lhs;
      }
    }
    // The unary operand already parsed is passed down, so the shift, additive and multiplicative
    // levels all continue from it instead of re-reading tokens.
    lhs = relational_expression(std::move(lhs));
    for (auto& [txt, op] : bitwise)
      if (peek(txt))
        fail("the operands of `" + std::string(txt) +
                 "` need parentheses unless they are unary expressions",
             cur().span);
    for (auto& [txt, op] : logical) {
      if (peek(txt)) {
        while (peek(txt)) {
          Span at = next().span;
          lhs = binary(op, std::move(lhs), relational_expression(nullptr), at);
        }
        refuse_mix(txt);
        break;
      }
    }
    return lhs;
  }

 private:
  // Each level takes its first operand ready-made when the caller already parsed it.
  ExprP relational_expression(ExprP first) {
    ExprP lhs = shift_expression(std::move(first));
    static const std::pair<const char*, Op> rel[] = {{"==", Op::Eq}, {"!=", Op::Ne}, {"<=", Op::Le},
                                                     {">=", Op::Ge}, {"<", Op::Lt},  {">", Op::Gt}};
    for (auto& [txt, op] : rel) {
      if (peek(txt)) {
        Span at = next().span;
        lhs = binary(op, std::move(lhs), shift_expression(nullptr), at);
        for (auto& [other, o2] : rel)
          if (peek(other)) fail("comparisons cannot be chained; use parentheses", cur().span);
        break;
      }
    }
    return lhs;
  }

  // A shift takes unary operands: `a + b << c` needs parentheses.
  ExprP shift_expression(ExprP first) {
    ExprP lhs = first ? std::move(first) : unary_expression();
    Span at = cur().span;
    if (accept("<<")) return binary(Op::Shl, std::move(lhs), unary_expression(), at);
    if (!in_template_ && accept(">>"))
      return binary(Op::Shr, std::move(lhs), unary_expression(), at);
    lhs = additive_expression(std::move(lhs));
    if (peek("<<") || (!in_template_ && peek(">>")))
      fail(
          "the operands of `" + cur().text + "` need parentheses unless they are unary expressions",
          cur().span);
    return lhs;
  }

  // Left-associative: `a - b - c` builds ((a - b) - c).
  ExprP additive_expression(ExprP first) {
    ExprP lhs = multiplicative_expression(std::move(first));
    for (;;) {
      Span at = cur().span;
      if (accept("+")) {
        lhs = binary(Op::Add, std::move(lhs), multiplicative_expression(nullptr), at);
      } else if (accept("-")) {
        lhs = binary(Op::Sub, std::move(lhs), multiplicative_expression(nullptr), at);
      } else {
        return lhs;
      }
    }
  }

  ExprP multiplicative_expression(ExprP first) {
    ExprP lhs = first ? std::move(first) : unary_expression();
    for (;;) {
      Span at = cur().span;
      if (accept("*")) {
        lhs = binary(Op::Mul, std::move(lhs), unary_expression(), at);
      } else if (accept("/")) {
        lhs = binary(Op::Div, std::move(lhs), unary_expression(), at);
      } else if (accept("%")) {
        lhs = binary(Op::Rem, std::move(lhs), unary_expression(), at);
      } else {
        return lhs;
      }
    }
  }

  // Prefix operators recurse, so `- - x` nests two Unary nodes, each depth-checked by sealed.
  // postfix binds tighter than prefix, so `-a.b` is -(a.b) and `*p[0]` is *(p[0]).
  ExprP unary_expression() {
    Depth d(*this);
    static const std::pair<const char*, Op> un[] = {
        {"-", Op::Neg}, {"!", Op::Not}, {"~", Op::BitNot}, {"*", Op::Deref}, {"&", Op::AddrOf}};
    for (auto& [txt, op] : un) {
      if (peek(txt)) {
        Span s = next().span;
        ExprP inner = unary_expression();
        auto e = make_expr(EK::Unary, join(s, inner->span));
        e->op = op;
        e->kids.push_back(std::move(inner));
        return sealed(std::move(e), s);
      }
    }
    // `--x` style tokens are not unary operators.
    if (peek("--")) fail("unexpected `--`", cur().span);
    return postfix(primary());
  }

  // Member names are accepted without a keyword check, and swizzles such as `.xyz` are ordinary
  // members here. An index goes through expression(), which clears in_template_.
  ExprP postfix(ExprP e) {
    for (;;) {
      if (accept(".")) {
        Token m = cur();
        if (m.type != TT::Ident) unexpected("a member name");
        next();
        auto x = make_expr(EK::Member, join(e->span, m.span));
        x->name = m.text;
        x->kids.push_back(std::move(e));
        e = sealed(std::move(x), m.span);
      } else if (peek("[")) {
        next();
        ExprP idx = expression();
        Span close = expect("]").span;
        auto x = make_expr(EK::Index, join(e->span, close));
        x->kids.push_back(std::move(e));
        x->kids.push_back(std::move(idx));
        e = sealed(std::move(x), close);
      } else {
        return e;
      }
    }
  }

  // A parenthesised expression gets no node of its own; the inner node's span is widened to cover
  // the parentheses. Any identifier followed by `(` becomes a Call whose callee is a TypeExpr of
  // that name. This covers user functions and constructors alike, such as `f32(x)` and `foo(a)`.
  ExprP primary() {
    Depth d(*this);
    // The token is copied because next() moves the cursor, and its text and span are still needed
    // after that.
    const Token t = cur();
    if (t.type == TT::Int) {
      next();
      auto e = make_expr(EK::Int, t.span);
      e->ival = t.ival;
      e->suffix = t.suffix;
      return e;
    }
    if (t.type == TT::Float) {
      next();
      auto e = make_expr(EK::Float, t.span);
      e->fval = t.fval;
      e->suffix = t.suffix;
      return e;
    }
    if (accept("(")) {
      ExprP e = expression();
      Span close = expect(")").span;
      e->span = join(t.span, close);
      return e;
    }
    if (t.type == TT::Ident) {
      if (t.text == "true" || t.text == "false") {
        next();
        auto e = make_expr(EK::Bool, t.span);
        e->bval = t.text == "true";
        return e;
      }
      if (keywords().count(t.text))
        fail("expected an expression, found keyword " + describe(t), t.span);
      // Here a template name followed by `<` is always parsed as a type and then a call. An
      // identifier named `vec2` can therefore never be compared with `<`, since `vec2 < b` is read
      // as a template list.
      if (is_template_name(t.text) && ahead(1).type == TT::Punct && ahead(1).text == "<") {
        TypeP ty = type();
        return call(std::move(ty));
      }
      next();
      if (peek("(")) {
        auto ty = std::make_unique<TypeExpr>();
        ty->span = t.span;
        ty->name = t.text;
        return call(std::move(ty));
      }
      auto e = make_expr(EK::Ident, t.span);
      e->name = t.text;
      return e;
    }
    unexpected("an expression");
  }

  // Arguments are comma-separated with an optional trailing comma. The callee name is copied into
  // e->name before the callee is moved into the node, and the callee span is used if the depth
  // check fails.
  ExprP call(TypeP callee) {
    auto e = make_expr(EK::Call, callee->span);
    expect("(");
    while (!peek(")")) {
      e->kids.push_back(expression());
      if (!accept(",")) break;
    }
    Span close = expect(")").span;
    e->span = join(callee->span, close);
    e->name = callee->name;
    Span at = callee->span;
    e->callee = std::move(callee);
    return sealed(std::move(e), at);
  }

 private:
  // Not const, because expect_template_close rewrites glued tokens in place.
  std::vector<Token> t_;
  size_t pos_ = 0;
  // Incremented and decremented only by Depth guards.
  int depth_ = 0;
  // Set only through TemplateScope; shift_expression reads it to decide whether `>>` is a shift.
  bool in_template_ = false;
  // The module being built, owned by the Module that parse() created.
  Module::Impl& m_;
};

}  // namespace

// Every name in a type must be a predeclared type or a struct or alias of the module.
static void check_type_names(const Module::Impl& m, const TypeExpr& t) {
  static const std::set<std::string, std::less<>> predeclared = {"bool",
                                                                 "i32",
                                                                 "u32",
                                                                 "f32",
                                                                 "f16",
                                                                 "sampler",
                                                                 "sampler_comparison",
                                                                 "texture_depth_2d",
                                                                 "texture_depth_2d_array",
                                                                 "texture_depth_cube",
                                                                 "texture_depth_cube_array",
                                                                 "texture_depth_multisampled_2d",
                                                                 "texture_external",
                                                                 "vec2f",
                                                                 "vec3f",
                                                                 "vec4f",
                                                                 "vec2i",
                                                                 "vec3i",
                                                                 "vec4i",
                                                                 "vec2u",
                                                                 "vec3u",
                                                                 "vec4u",
                                                                 "vec2h",
                                                                 "vec3h",
                                                                 "vec4h"};
  const std::string& n = t.name;
  bool ok = predeclared.count(n) || is_template_name(n);
  // Accepts matCxR with C and R each from 2 to 4, optionally followed by `f` or `h`. "mat3x4f"
  // passes, while "mat5x2" and "mat3x4x" do not.
  if (!ok && n.size() >= 6 && n.rfind("mat", 0) == 0 && n[4] == 'x' && n[3] >= '2' && n[3] <= '4' &&
      n[5] >= '2' && n[5] <= '4' &&
      (n.size() == 6 || (n.size() == 7 && (n[6] == 'f' || n[6] == 'h'))))
    ok = true;
  if (!ok) {
    auto it = m.globals.find(n);
    ok = it != m.globals.end() &&
         (it->second.kind == DeclKind::Struct || it->second.kind == DeclKind::Alias);
    if (!ok && it != m.globals.end()) throw ParseError{"`" + n + "` is not a type", t.span};
  }
  if (!ok) throw ParseError{"unknown type `" + n + "`", t.span};
  for (const auto& a : t.args) check_type_names(m, *a);
}

// ---- module inspection -------------------------------------------------------

TypeDesc describe_type(const Module::Impl& m, const TypeExpr& t) {
  TypeDesc d;
  d.name = t.name;
  const TypeExpr* cur = &t;
  // Follow aliases.
  for (int guard = 0; guard < 64; ++guard) {
    auto it = m.globals.find(cur->name);
    if (it == m.globals.end() || it->second.kind != DeclKind::Alias) break;
    cur = m.aliases[it->second.index].type.get();
  }
  const std::string& n = cur->name;
  auto scalar_of = [](std::string_view s, ScalarKind& k) {
    if (s == "f32")
      k = ScalarKind::F32;
    else if (s == "i32")
      k = ScalarKind::I32;
    else if (s == "u32")
      k = ScalarKind::U32;
    else if (s == "bool")
      k = ScalarKind::Bool;
    else
      return false;
    return true;
  };
  if (scalar_of(n, d.scalar)) {
    d.kind = TypeDesc::Kind::Scalar;
    return d;
  }
  // `vec3<f32>` gives size 3 and F32, while `vec3<f16>` falls back to Other. A shorthand takes its
  // scalar from the last letter: `vec4u` gives U32, and `vec2h` is marked Other.
  if (n.size() >= 4 && n.rfind("vec", 0) == 0 && n[3] >= '2' && n[3] <= '4') {
    d.kind = TypeDesc::Kind::Vector;
    d.size = static_cast<uint32_t>(n[3] - '0');
    if (n.size() == 4 && cur->args.size() == 1) {
      if (!scalar_of(cur->args[0]->name, d.scalar)) d.kind = TypeDesc::Kind::Other;
    } else if (n.size() == 5) {
      char c = n[4];
      d.scalar = c == 'f' ? ScalarKind::F32 : c == 'i' ? ScalarKind::I32 : ScalarKind::U32;
      if (c == 'h') d.kind = TypeDesc::Kind::Other;
    }
    return d;
  }
  // size is read from the first digit and rows from the second, so `mat2x3` gives size 2 and rows
  // 3. The scalar is set to F32 whatever suffix follows.
  if (n.rfind("mat", 0) == 0 && n.size() >= 6) {
    d.kind = TypeDesc::Kind::Matrix;
    d.scalar = ScalarKind::F32;
    d.size = static_cast<uint32_t>(n[3] - '0');
    d.rows = static_cast<uint32_t>(n[5] - '0');
    return d;
  }
  if (n == "array") {
    d.kind = TypeDesc::Kind::Array;
    return d;
  }
  if (n.rfind("texture_", 0) == 0) {
    d.kind = TypeDesc::Kind::Texture;
    return d;
  }
  if (n == "sampler") {
    d.kind = TypeDesc::Kind::Sampler;
    return d;
  }
  auto it = m.globals.find(n);
  if (it != m.globals.end() && it->second.kind == DeclKind::Struct) {
    d.kind = TypeDesc::Kind::Struct;
    d.name = n;
  }
  return d;
}

// Defined here, after Module::Impl is complete, which the unique_ptr member needs in order to
// delete it.
Module::~Module() = default;
const std::vector<EntryPointDesc>& Module::entry_points() const { return impl->entries; }
const std::vector<FunctionDesc>& Module::functions() const { return impl->fn_descs; }
const std::string& Module::source() const { return impl->source; }

Location locate(std::string_view source, Span span) {
  Location loc;
  size_t off = std::min<size_t>(span.offset, source.size());
  uint32_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < off; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  loc.line = line;
  loc.column = static_cast<uint32_t>(off - line_start + 1);
  loc.offset = span.offset;
  loc.length = span.length;
  return loc;
}

// Appends each cause after the message with ": ", giving "message: cause1: cause2".
std::string Error::text() const {
  std::string s = message;
  for (const auto& c : causes) s += ": " + c;
  return s;
}

// The steps run in order: lex everything, parse declarations, check type names, then describe
// functions and collect entry points. Any ParseError in any step returns an Error carrying one
// span, and the partly built module is dropped.
std::variant<std::shared_ptr<Module>, Error> parse(std::string source) {
  auto mod = std::make_shared<Module>();
  mod->impl = std::make_unique<Module::Impl>();
  Module::Impl& m = *mod->impl;
  // The source is moved into the module before lexing because the Lexer keeps a reference to
  // m.source. Token spans then index this stored copy.
  m.source = std::move(source);
  try {
    Lexer lex(m.source);
    Parser p(lex.run(), m);
    p.module();
    // Type names in signatures, struct members and globals must exist.
    for (const auto& st : m.structs)
      for (const auto& mem : st.members) check_type_names(m, *mem.type);
    for (const auto& a : m.aliases) check_type_names(m, *a.type);
    for (const auto& v : m.vars)
      if (v.type) check_type_names(m, *v.type);
    for (const auto& fn : m.fns) {
      for (const auto& p2 : fn.params) check_type_names(m, *p2.type);
      if (fn.result) check_type_names(m, *fn.result);
    }
    // A FunctionDesc is built for every function, in declaration order. A function with several
    // stage attributes adds one entry point per attribute; any other attribute names are ignored
    // here.
    for (const auto& fn : m.fns) {
      FunctionDesc d;
      d.name = fn.name;
      for (const auto& p2 : fn.params) d.arguments.push_back(describe_type(m, *p2.type));
      if (fn.result) d.result = describe_type(m, *fn.result);
      m.fn_descs.push_back(std::move(d));
      for (const auto& a : fn.attrs) {
        if (a.name == "vertex")
          m.entries.push_back({Stage::Vertex, fn.name});
        else if (a.name == "fragment")
          m.entries.push_back({Stage::Fragment, fn.name});
        else if (a.name == "compute")
          m.entries.push_back({Stage::Compute, fn.name});
      }
    }
  } catch (const ParseError& e) {
    Error err;
    err.message = e.message;
    err.spans.push_back(e.span);
    return err;
  }
  return mod;
}

}  // namespace zav::wgsl
