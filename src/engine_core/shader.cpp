/*
 * Builds and checks WGSL shaders around an app's `shade` function. `assemble` prepends a generated
 * prelude that declares the pixel, frame and uniform structs, texture samplers and two entry
 * points calling `shade`. When the WGSL library is compiled in, it also parses, structurally
 * checks and validates the result, mapping error positions back to the app's lines by subtracting
 * the prelude's line count. A `Shader` keeps its uniforms and assembled text behind a mutex, and
 * two atomic counters let readers tell value changes from layout changes. `uniform_bytes` packs
 * the values by the uniform struct's alignment rules.
 */
#include "engine_core/shader.h"

#include <algorithm>
#include <cstring>

#ifdef ZAV_HAVE_WGSL
#include "wgsl/wgsl.h"
#endif

namespace engine_core::shader {

namespace {

constexpr std::string_view kMustDefine = "a shader must define `fn shade(p: Pixel) -> vec4<f32>`";

// Process-wide counter that gives each Shader a distinct id starting at 1. Using fetch_add keeps
// concurrent creations from sharing an id.
std::atomic<std::uint64_t> g_next_id{1};

std::vector<std::string> split_lines(std::string_view source) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on '\n' and strips one trailing '\r' from each terminated line, so CRLF sources number
  // lines like LF ones. A final newline adds no empty line, and an unterminated last line is taken
  // as is.
  while (start < source.size()) {
    std::size_t nl = source.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(source.substr(start));
      break;
    }
    std::string_view line = source.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = nl + 1;
  }
  return lines;
}

std::string prelude_names() {
  const auto& names = reserved_names();
  std::string out;
  // Only entries from kWgslReservedCount on are listed, which are the names the prelude declares;
  // they are used as a hint on redefinition errors.
  for (std::size_t i = kWgslReservedCount; i < names.size(); ++i) {
    if (!out.empty()) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

std::string_view wgsl_type(UniformKind k) {
  switch (k) {
    case UniformKind::F32:
      return "f32";
    case UniformKind::Vec2:
      return "vec2<f32>";
    case UniformKind::Vec3:
      return "vec3<f32>";
    case UniformKind::Vec4:
      return "vec4<f32>";
  }
  // Fallback for values outside the four enumerators.
  return "f32";
}

// These are the WGSL uniform alignments: 4 for f32, 8 for vec2, and 16 for the rest, including
// vec3.
std::uint32_t alignment(UniformKind k) {
  switch (k) {
    case UniformKind::F32:
      return 4;
    case UniformKind::Vec2:
      return 8;
    default:
      return 16;
  }
}

// Each kind takes four bytes per step of its numeric value plus one, so a kind whose value is 2
// takes 12 bytes.
std::uint32_t size(UniformKind k) { return 4 * (static_cast<std::uint32_t>(k) + 1); }

// One static table holds the WGSL keywords and reserved words first, then the prelude's own names.
// check_name tests only the part below kWgslReservedCount, and prelude_names prints the rest.
const std::vector<std::string_view>& reserved_names() {
  static const std::vector<std::string_view> names = {
      // Keywords.
      "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default",
      "diagnostic", "discard", "else", "enable", "false", "fn", "for", "if", "let", "loop",
      "override", "requires", "return", "struct", "switch", "true", "var", "while",
      // Reserved words.
      "NULL", "Self", "abstract", "active", "alignas", "alignof", "as", "asm", "asm_fragment",
      "async", "attribute", "auto", "await", "become", "cast", "catch", "class", "co_await",
      "co_return", "co_yield", "coherent", "column_major", "common", "compile", "compile_fragment",
      "concept", "const_cast", "consteval", "constexpr", "constinit", "crate", "debugger",
      "decltype", "delete", "demote", "demote_to_helper", "do", "dynamic_cast", "enum", "explicit",
      "export", "extends", "extern", "external", "fallthrough", "filter", "final", "finally",
      "friend", "from", "fxgroup", "get", "goto", "groupshared", "highp", "impl", "implements",
      "import", "inline", "instanceof", "interface", "layout", "lowp", "macro", "macro_rules",
      "match", "mediump", "meta", "mod", "module", "move", "mut", "mutable", "namespace", "new",
      "nil", "noexcept", "noinline", "nointerpolation", "non_coherent", "noncoherent",
      "noperspective", "null", "nullptr", "of", "operator", "package", "packoffset", "partition",
      "pass", "patch", "pixelfragment", "precise", "precision", "premerge", "priv", "protected",
      "pub", "public", "readonly", "ref", "regardless", "register", "reinterpret_cast", "require",
      "resource", "restrict", "self", "set", "shared", "sizeof", "smooth", "snorm", "static",
      "static_assert", "static_cast", "std", "subroutine", "super", "target", "template", "this",
      "thread_local", "throw", "trait", "try", "type", "typedef", "typeid", "typename", "typeof",
      "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "varying", "virtual",
      "volatile", "wgsl", "where", "with", "writeonly", "yield",
      // Names the prelude declares.
      "Pixel", "Frame", "Uniforms", "VertexOutput", "frame", "u", "content", "content_texture",
      "content_sampler", "zav_vertex", "zav_fragment"};
  return names;
}

std::optional<ShaderError> check_name(std::string_view kind, std::string_view name) {
  auto err = [&](std::string_view reason) {
    ShaderError e;
    e.message = std::string(kind) + " name `" + std::string(name) + "` " + std::string(reason);
    return e;
  };
  auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  // An identifier must start with an ASCII letter or underscore and continue with letters, digits
  // or underscores; an empty name fails here.
  bool ok = !name.empty() && (letter(name[0]) || name[0] == '_');
  for (std::size_t i = 1; ok && i < name.size(); ++i) {
    unsigned char c = name[i];
    ok = letter(c) || digit(c) || c == '_';
  }
  if (!ok)
    return err(
        "isn't a WGSL identifier (letters, digits and underscores, not starting with a digit)");
  if (name == "_" || (name.size() >= 2 && name[0] == '_' && name[1] == '_'))
    return err("is reserved by WGSL (`_` alone, or a name starting with `__`)");
  const auto& names = reserved_names();
  // Prelude names are not rejected here. When the WGSL library is built in, a clash with them
  // surfaces as a redefinition error from the parser.
  for (std::size_t i = 0; i < kWgslReservedCount; ++i)
    if (names[i] == name) return err("is a WGSL keyword or reserved word");
  return std::nullopt;
}

std::string ShaderError::display() const {
  std::string s = message;
  // The position is shown only when both line and column are known, and the caret line only when
  // the source text is too. Columns are 1-based, so column 5 puts the caret after four spaces.
  if (line && column) {
    s += " (line " + std::to_string(*line) + ", column " + std::to_string(*column) + ")";
    if (source_line) {
      s += "\n    " + *source_line + "\n    ";
      if (*column > 0) s.append(*column - 1, ' ');
      s += "^";
    }
  }
  return s;
}

ShaderError positioned(std::string message, std::optional<SourceLocation> location,
                       std::string_view source, std::uint32_t prelude_lines) {
  ShaderError e;
  // A location with offset 0 and length 0 counts as no location, so the error keeps its bare
  // message.
  if (location && location->offset == 0 && location->length == 0) location.reset();
  if (!location) {
    e.message = std::move(message);
    return e;
  }
  if (location->line_number > prelude_lines) {
    e.message = std::move(message);
    std::uint32_t line = location->line_number - prelude_lines;
    e.line = line;
    e.column = location->line_position;
    auto lines = split_lines(source);
    if (line >= 1 && line <= lines.size()) e.source_line = lines[line - 1];
    return e;
  }
  // An error inside the prelude is blamed on the app. It is read as a missing `shade`, as a name
  // clash when the message reports a redefinition, or else as a `shade` whose signature does not
  // fit the prelude's call.
  if (source.find("shade") == std::string_view::npos) {
    e.message = std::string(kMustDefine);
  } else if (message.find("redefinition") != std::string::npos) {
    e.message = message +
                " (in zav's generated code: a uniform or input name probably clashes with a name "
                "zav provides)";
  } else {
    e.message =
        "`shade` has the wrong signature: " + std::string(kMustDefine) + " (" + message + ")";
  }
  return e;
}

// Packs width, height and time as little-endian f32 bytes in the field order of the prelude's
// Frame struct, with the fourth slot zero for its pad field.
std::array<std::uint8_t, 16> frame_block(float width, float height, float time) {
  std::array<std::uint8_t, 16> out{};
  const float v[4] = {width, height, time, 0.0f};
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    for (int b = 0; b < 4; ++b)
      out[static_cast<std::size_t>(i * 4 + b)] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return out;
}

std::variant<Assembled, ShaderError> assemble(
    std::string_view source, bool effect,
    const std::vector<std::pair<std::string, UniformKind>>& uniforms,
    const std::vector<std::string>& input_names) {
  std::string p;
  auto line = [&](std::string_view l) {
    p += l;
    p += '\n';
  };
  line("// ---- zav's generated prelude: the app's source follows ----");
  line("struct Pixel {");
  line("    uv: vec2<f32>,");
  line("    px: vec2<f32>,");
  line("}");
  line("struct Frame {");
  line("    size: vec2<f32>,");
  line("    time: f32,");
  line("    pad: f32,");
  line("}");
  line("struct Uniforms {");
  // A WGSL struct needs at least one member, so an empty uniform list gets a placeholder vec4.
  // uniform_bytes then supplies 16 zero bytes to match it.
  if (uniforms.empty()) line("    unused: vec4<f32>,");
  for (const auto& [name, kind] : uniforms)
    line("    " + name + ": " + std::string(wgsl_type(kind)) + ",");
  line("}");
  line("@group(0) @binding(0) var<uniform> frame: Frame;");
  line("@group(0) @binding(1) var<uniform> u: Uniforms;");
  // Each helper samples mip level 0 and divides colour by alpha, undoing premultiplication before
  // `shade` sees the texel. Fully transparent texels come back as zero.
  auto sampler_fn = [&](const std::string& fn, const std::string& tex, const std::string& smp) {
    line("fn " + fn + "(uv: vec2<f32>) -> vec4<f32> {");
    line("    let c = textureSampleLevel(" + tex + ", " + smp + ", uv, 0.0);");
    line("    if (c.a <= 0.0) { return vec4<f32>(0.0); }");
    line("    return vec4<f32>(c.rgb / c.a, c.a);");
    line("}");
  };
  // Bindings 2 and 3 are used by the content texture only in effect mode, while inputs always
  // start at 4, so input bindings do not depend on the mode.
  if (effect) {
    line("@group(0) @binding(2) var content_texture: texture_2d<f32>;");
    line("@group(0) @binding(3) var content_sampler: sampler;");
    sampler_fn("content", "content_texture", "content_sampler");
  }
  // Input i takes bindings 4 + 2i and 5 + 2i, so the second input gets 6 and 7. The app reads it
  // through `input_<name>(uv)`.
  for (std::size_t i = 0; i < input_names.size(); ++i) {
    const std::string& n = input_names[i];
    line("@group(0) @binding(" + std::to_string(4 + 2 * i) + ") var input_" + n +
         "_texture: texture_2d<f32>;");
    line("@group(0) @binding(" + std::to_string(5 + 2 * i) + ") var input_" + n +
         "_sampler: sampler;");
    sampler_fn("input_" + n, "input_" + n + "_texture", "input_" + n + "_sampler");
  }
  line("struct VertexOutput {");
  line("    @builtin(position) position: vec4<f32>,");
  line("    @location(0) uv: vec2<f32>,");
  line("}");
  line("@vertex");
  line("fn zav_vertex(@builtin(vertex_index) index: u32) -> VertexOutput {");
  // One oversized triangle covers the whole clip square. uv runs 0..1 with y flipped, so uv (0,0)
  // is the top-left corner and clip (-1,-1) maps to uv (0,1).
  line("    var corners = array<vec2<f32>, 3>(");
  line("        vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));");
  line("    let p = corners[index];");
  line("    var out: VertexOutput;");
  line("    out.position = vec4<f32>(p, 0.0, 1.0);");
  line("    out.uv = vec2<f32>(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);");
  line("    return out;");
  line("}");
  line("@fragment");
  line("fn zav_fragment(in: VertexOutput) -> @location(0) vec4<f32> {");
  line("    let c = shade(Pixel(in.uv, in.uv * frame.size));");
  // `shade` returns straight colour, and the fragment stage premultiplies it for output, the
  // inverse of the sampler helpers.
  line("    return vec4<f32>(c.rgb * c.a, c.a);");
  line("}");
  line("// ---- the app's source ----");

  Assembled out;
  for (char c : p)
    if (c == '\n') ++out.prelude_lines;
  out.text = p;
  out.text += source;

#ifdef ZAV_HAVE_WGSL
  namespace wgsl = zav::wgsl;
  auto location_of = [&](const wgsl::Error& e) -> std::optional<SourceLocation> {
    if (e.spans.empty()) return std::nullopt;
    wgsl::Location l = wgsl::locate(out.text, e.spans.front());
    return SourceLocation{l.line, l.column, l.offset, l.length};
  };
  auto parsed = wgsl::parse(out.text);
  if (auto* e = std::get_if<wgsl::Error>(&parsed)) {
    std::string message = e->message;
    if (message.find("redefinition") != std::string::npos)
      message += "; zav provides these names: " + prelude_names();
    return positioned(std::move(message), location_of(*e), source, out.prelude_lines);
  }
  const auto& module = std::get<std::shared_ptr<wgsl::Module>>(parsed);
  // The app may declare no entry points of its own; only the two the prelude generates are
  // allowed.
  for (const auto& ep : module->entry_points()) {
    std::string name = ep.function.empty() ? "?" : ep.function;
    if (name != "zav_vertex" && name != "zav_fragment") {
      ShaderError err;
      err.message =
          "a shader defines `fn shade(p: Pixel) -> vec4<f32>`, not entry points; remove `" + name +
          "`";
      return err;
    }
  }
  const wgsl::FunctionDesc* shade = nullptr;
  for (const auto& f : module->functions()) {
    if (f.name == "shade") {
      shade = &f;
      break;
    }
  }
  if (!shade) return ShaderError{std::string(kMustDefine), {}, {}, {}};
  // The signature is checked structurally: exactly one argument of struct type Pixel, and a result
  // that is a four-component vector of 4-byte f32.
  bool arg_ok = shade->arguments.size() == 1 &&
                shade->arguments[0].kind == wgsl::TypeDesc::Kind::Struct &&
                shade->arguments[0].name == "Pixel";
  bool result_ok = shade->result && shade->result->kind == wgsl::TypeDesc::Kind::Vector &&
                   shade->result->size == 4 && shade->result->scalar == wgsl::ScalarKind::F32 &&
                   shade->result->width == 4;
  if (!arg_ok || !result_ok)
    return ShaderError{"`shade` has the wrong signature: " + std::string(kMustDefine), {}, {}, {}};
  // Full validation runs only after the structural checks, so signature problems get the more
  // specific messages above.
  auto validated = wgsl::validate(module);
  if (auto* e = std::get_if<wgsl::Error>(&validated))
    return positioned(e->text(), location_of(*e), source, out.prelude_lines);
  return out;
#else
  // Built without the WGSL library: only the names and the assembly are
  // checked (such a build has no shader executor either).
  (void)prelude_names;
  return out;
#endif
}

// Each construction draws a fresh id from the global counter; the uniform and assembly versions
// start from their own initial values.
Shader::Shader(Key, std::string source_, Inputs inputs_, ShaderMode mode_, bool animated_,
               State state)
    : source(std::move(source_)),
      inputs(std::move(inputs_)),
      mode(mode_),
      animated(animated_),
      id(g_next_id.fetch_add(1)),
      state_(std::move(state)) {}

namespace {

std::vector<std::pair<std::string, UniformKind>> kinds_of(const Uniforms& u) {
  std::vector<std::pair<std::string, UniformKind>> out;
  out.reserve(u.size());
  for (const auto& [n, v] : u) out.emplace_back(n, v.kind);
  return out;
}

std::vector<std::string> names_of(const Inputs& in) {
  std::vector<std::string> out;
  out.reserve(in.size());
  for (const auto& [n, id] : in) out.push_back(n);
  return out;
}

}  // namespace

// Uniform names are checked first, then each input name for form and for repeats, and the first
// failure is returned. Only a successful assembly yields a new shared Shader holding the assembled
// text.
Shader::Created Shader::create(std::string source, Uniforms uniforms, Inputs inputs,
                               ShaderMode mode, bool animated) {
  for (const auto& [name, value] : uniforms)
    if (auto e = check_name("uniform", name)) return *e;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& name = inputs[i].first;
    if (auto e = check_name("input", name)) return *e;
    for (std::size_t j = 0; j < i; ++j)
      if (inputs[j].first == name)
        return ShaderError{"input name `" + name + "` is used twice", {}, {}, {}};
  }
  auto assembled =
      assemble(source, mode == ShaderMode::Effect, kinds_of(uniforms), names_of(inputs));
  if (auto* e = std::get_if<ShaderError>(&assembled)) return *e;
  State state;
  state.uniforms = std::move(uniforms);
  state.assembled =
      std::make_shared<const std::string>(std::move(std::get<Assembled>(assembled).text));
  return std::make_shared<Shader>(Key{}, std::move(source), std::move(inputs), mode, animated,
                                  std::move(state));
}

// Names are validated before the lock is taken. When the names and kinds match the current list in
// the same order, only the values are swapped and the assembled text is kept. Otherwise the shader
// is reassembled, and a failure returns early and leaves the old uniforms in place.
std::optional<ShaderError> Shader::set_uniforms(Uniforms next) {
  for (const auto& [name, value] : next)
    if (auto e = check_name("uniform", name)) return e;
  bool relayout = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    bool same = next.size() == state_.uniforms.size();
    for (std::size_t i = 0; same && i < next.size(); ++i)
      same = next[i].first == state_.uniforms[i].first &&
             next[i].second.kind == state_.uniforms[i].second.kind;
    if (same) {
      state_.uniforms = std::move(next);
    } else {
      auto assembled =
          assemble(source, mode == ShaderMode::Effect, kinds_of(next), names_of(inputs));
      if (auto* e = std::get_if<ShaderError>(&assembled)) return *e;
      state_.uniforms = std::move(next);
      state_.assembled =
          std::make_shared<const std::string>(std::move(std::get<Assembled>(assembled).text));
      relayout = true;
    }
  }
  // The counters advance after the lock is released. A layout change bumps both counters and a
  // value change bumps only the uniform one, so a reader comparing `versions()` can tell the two
  // apart.
  if (relayout) assembly_version_.fetch_add(1);
  uniform_version_.fetch_add(1);
  return std::nullopt;
}

Uniforms Shader::uniforms() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_.uniforms;
}

std::vector<std::uint8_t> Shader::uniform_bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_.uniforms.empty()) return std::vector<std::uint8_t>(16, 0);
  // Offsets round up to each member's alignment, and the total rounds up to the largest alignment.
  // A 4-byte member at offset 0 followed by a vec4 puts the vec4 at 16 and leaves 12 padding
  // bytes.
  std::uint32_t offset = 0, struct_align = 1;
  std::vector<std::uint32_t> offsets;
  for (const auto& [name, v] : state_.uniforms) {
    std::uint32_t a = alignment(v.kind);
    offset = (offset + a - 1) / a * a;
    offsets.push_back(offset);
    offset += size(v.kind);
    struct_align = std::max(struct_align, a);
  }
  std::uint32_t total = (offset + struct_align - 1) / struct_align * struct_align;
  std::vector<std::uint8_t> out(total, 0);
  for (std::size_t i = 0; i < state_.uniforms.size(); ++i) {
    const UniformValue& v = state_.uniforms[i].second;
    // Each component is written as its 4-byte little-endian bit pattern, and padding bytes stay
    // zero.
    for (std::uint32_t k = 0; k < v.components(); ++k) {
      std::uint32_t bits;
      std::memcpy(&bits, &v.v[k], 4);
      for (int b = 0; b < 4; ++b)
        out[offsets[i] + 4 * k + static_cast<std::uint32_t>(b)] =
            static_cast<std::uint8_t>(bits >> (8 * b));
    }
  }
  return out;
}

// The returned pointer keeps this text alive even after a later set_uniforms replaces it.
std::shared_ptr<const std::string> Shader::assembled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_.assembled;
}

// Read without the mutex; each counter is loaded on its own.
std::pair<std::uint64_t, std::uint64_t> Shader::versions() const {
  return {uniform_version_.load(), assembly_version_.load()};
}

}  // namespace engine_core::shader
