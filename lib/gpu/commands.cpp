/*
 * Records GPU-style commands for later execution on the CPU. Each CommandEncoder method validates
 * its arguments, then appends a closure to the shared CommandList together with handles to the
 * buffers and textures it touches; nothing runs until those closures are called. A failure keeps
 * the first message in the encoder state and marks the list invalid, after which usable refuses
 * further recording and finish reports the message to the device. A render pass gathers pipeline
 * and bind-group state in its own State while pass_open blocks other recording, and its end
 * appends one closure that clears, draws into and stores the colour attachment.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "gpu/gpu_internal.h"

namespace zav::gpu {

// Copies n pixels, swapping the first and third byte of each (RGBA <-> BGRA).
static void copy_swapping_red_blue(uint8_t* to, const uint8_t* from, uint32_t n) {
  // memcpy reads each pixel without assuming alignment. On little-endian hosts byte 0 is the low
  // byte: bytes 11 22 33 44 load as 0x44332211, become 0x44112233, and store as 33 22 11 44.
  for (uint32_t x = 0; x < n; ++x) {
    uint32_t v;
    std::memcpy(&v, from + size_t(x) * 4, 4);
    if constexpr (std::endian::native == std::endian::little)
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    else
      v = (v & 0x00FF00FFu) | ((v >> 16) & 0xFF00u) | ((v & 0xFF00u) << 16);
    std::memcpy(to + size_t(x) * 4, &v, 4);
  }
}

static std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Only the first message is kept, but every call marks the list invalid.
void CommandEncoder::State::fail(std::string message) {
  if (!error) error = std::move(message);
  list->valid = false;
}

const std::string& CommandEncoder::label() const { return s_->label; }

// Returns false (and marks the encoder invalid) when it cannot record now.
static bool usable(CommandEncoder::State& s, const char* op) {
  // A finished encoder is reported straight to the device and its list is left as it was; an open
  // pass fails the encoder.
  if (s.finished) {
    s.device->report(ErrorType::Validation,
                     std::string(op) + ": the command encoder " + quoted(s.label) + " is finished");
    return false;
  }
  if (s.pass_open) {
    s.fail(std::string(op) + ": a render pass is still open");
    return false;
  }
  // An already invalid list refuses silently, without a second message.
  return s.list->valid;
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset,
                                           const Buffer& dst, uint64_t dst_offset, uint64_t size) {
  if (!usable(*s_, "copy_buffer_to_buffer")) return;
  std::string p;
  // Checks run in order and only the first failure is reported. The range tests compare size with
  // size − offset after checking offset ≤ size, so an offset plus size beyond 64 bits still fails.
  if (!src.valid() || !dst.valid())
    p = "a buffer is invalid or destroyed";
  else if (!(src.usage() & BufferUsage::CopySrc))
    p = "the source lacks the COPY_SRC usage";
  else if (!(dst.usage() & BufferUsage::CopyDst))
    p = "the destination lacks the COPY_DST usage";
  else if (src == dst)
    p = "source and destination are the same buffer";
  else if (size % 4 || src_offset % 4 || dst_offset % 4)
    p = "offsets and size must be multiples of 4";
  else if (src_offset > src.size() || size > src.size() - src_offset)
    p = "the source range is outside the buffer";
  else if (dst_offset > dst.size() || size > dst.size() - dst_offset)
    p = "the destination range is outside the buffer";
  // fail returns void, so returning its call just ends the method.
  if (!p.empty()) return s_->fail("copy_buffer_to_buffer: " + p);
  // The list keeps handles to both buffers alongside the command.
  s_->list->buffers.push_back(src);
  s_->list->buffers.push_back(dst);
  // The closure captures the handles and offsets by value; a zero size copies nothing.
  s_->list->commands.push_back([src, src_offset, dst, dst_offset, size] {
    if (size)
      std::memcpy(dst.d_->bytes.data() + dst_offset, src.d_->bytes.data() + src_offset, size);
  });
}

void CommandEncoder::copy_texture_to_buffer(const TexelCopyTexture& src, const TexelCopyBuffer& dst,
                                            Extent3d size) {
  if (!usable(*s_, "copy_texture_to_buffer")) return;
  // Each later check runs only while p is still empty, so the first failing check gives the
  // message.
  std::string p = check_texture_region(src, size);
  if (p.empty() && !(src.texture.usage() & TextureUsage::CopySrc))
    p = "the texture lacks the COPY_SRC usage";
  if (p.empty() && !dst.buffer.valid()) p = "the buffer is invalid or destroyed";
  if (p.empty() && !(dst.buffer.usage() & BufferUsage::CopyDst))
    p = "the buffer lacks the COPY_DST usage";
  if (p.empty()) p = check_linear_layout(dst.layout, size, dst.buffer.size(), true);
  if (!p.empty()) return s_->fail("copy_texture_to_buffer: " + p);
  s_->list->buffers.push_back(dst.buffer);
  s_->list->textures.push_back(src.texture);
  // Without bytes_per_row, rows are packed at four bytes per texel: width 100 gives 400.
  uint64_t bpr = dst.layout.bytes_per_row ? *dst.layout.bytes_per_row : uint64_t(size.width) * 4;
  s_->list->commands.push_back([src, dst, size, bpr] {
    // An empty extent copies nothing; the final flag is false here and true in
    // copy_buffer_to_texture, the opposite direction.
    if (size.width && size.height)
      copy_rows(src.texture, src.origin, size, dst.buffer.d_->bytes.data() + dst.layout.offset, bpr,
                false);
  });
}

void CommandEncoder::copy_buffer_to_texture(const TexelCopyBuffer& src, const TexelCopyTexture& dst,
                                            Extent3d size) {
  if (!usable(*s_, "copy_buffer_to_texture")) return;
  std::string p = check_texture_region(dst, size);
  if (p.empty() && !(dst.texture.usage() & TextureUsage::CopyDst))
    p = "the texture lacks the COPY_DST usage";
  if (p.empty() && !src.buffer.valid()) p = "the buffer is invalid or destroyed";
  if (p.empty() && !(src.buffer.usage() & BufferUsage::CopySrc))
    p = "the buffer lacks the COPY_SRC usage";
  if (p.empty()) p = check_linear_layout(src.layout, size, src.buffer.size(), true);
  if (!p.empty()) return s_->fail("copy_buffer_to_texture: " + p);
  s_->list->buffers.push_back(src.buffer);
  s_->list->textures.push_back(dst.texture);
  // Same packed-row default as copy_texture_to_buffer.
  uint64_t bpr = src.layout.bytes_per_row ? *src.layout.bytes_per_row : uint64_t(size.width) * 4;
  s_->list->commands.push_back([src, dst, size, bpr] {
    if (size.width && size.height)
      copy_rows(dst.texture, dst.origin, size, src.buffer.d_->bytes.data() + src.layout.offset, bpr,
                true);
  });
}

void CommandEncoder::copy_texture_to_texture(const TexelCopyTexture& src,
                                             const TexelCopyTexture& dst, Extent3d size) {
  if (!usable(*s_, "copy_texture_to_texture")) return;
  std::string p = check_texture_region(src, size);
  if (p.empty()) p = check_texture_region(dst, size);
  if (p.empty() && !(src.texture.usage() & TextureUsage::CopySrc))
    p = "the source lacks the COPY_SRC usage";
  if (p.empty() && !(dst.texture.usage() & TextureUsage::CopyDst))
    p = "the destination lacks the COPY_DST usage";
  // Formats that differ only in sRGB count as compatible.
  if (p.empty() && without_srgb(src.texture.format()) != without_srgb(dst.texture.format()))
    p = std::string("formats ") + format_name(src.texture.format()) + " and " +
        format_name(dst.texture.format()) + " are not copy-compatible";
  // The same texture is refused even when the two regions do not overlap.
  if (p.empty() && src.texture == dst.texture) p = "source and destination are the same texture";
  if (!p.empty()) return s_->fail("copy_texture_to_texture: " + p);
  s_->list->textures.push_back(src.texture);
  s_->list->textures.push_back(dst.texture);
  s_->list->commands.push_back([src, dst, size] {
    // Row strides are the whole texture widths at four bytes per texel; for a destination 64 wide
    // at origin (2,3) the start is 3·256 + 2·4 = 776 bytes in.
    const size_t ss = size_t(src.texture.width()) * 4, ds = size_t(dst.texture.width()) * 4;
    uint8_t* to =
        dst.texture.pixels().data() + size_t(dst.origin.y) * ds + size_t(dst.origin.x) * 4;
    const uint8_t* from =
        src.texture.pixels().data() + size_t(src.origin.y) * ss + size_t(src.origin.x) * 4;
    // Pixels in the other byte order have red and blue swapped on the way.
    const bool swap = src.texture.bgra_memory() != dst.texture.bgra_memory();
    // Both pointers advance by their own texture's stride, so differently sized textures line up
    // row by row.
    for (uint32_t y = 0; y < size.height; ++y, to += ds, from += ss) {
      if (!swap) {
        std::memcpy(to, from, size_t(size.width) * 4);
        continue;
      }
      copy_swapping_red_blue(to, from, size.width);
    }
  });
}

// An empty result means the index may be written.
static std::string check_timestamp(const DeviceState&, const QuerySet& set, uint32_t index) {
  if (!set.valid()) return "the query set is invalid";
  if (index >= set.count())
    return "query index " + std::to_string(index) + " is outside the set of " +
           std::to_string(set.count());
  return {};
}

void CommandEncoder::write_timestamp(const QuerySet& set, uint32_t index) {
  if (!usable(*s_, "write_timestamp")) return;
  std::string p;
  // The feature is checked before the index, so a disabled feature hides any range problem.
  if (!(s_->device->features & Feature::TimestampQueryInsideEncoders))
    p = "timestamp queries inside encoders are not enabled";
  else
    p = check_timestamp(*s_->device, set, index);
  if (!p.empty()) return s_->fail("write_timestamp: " + p);
  // The timestamp is taken when the command runs, not when it is recorded.
  s_->list->commands.push_back([set, index] { set.d_->values[index] = monotonic_ns(); });
}

void CommandEncoder::resolve_query_set(const QuerySet& set, uint32_t first, uint32_t count,
                                       const Buffer& dst, uint64_t dst_offset) {
  if (!usable(*s_, "resolve_query_set")) return;
  std::string p;
  // The range sum is done in 64 bits so first + count cannot wrap; each resolved query takes eight
  // bytes.
  if (!set.valid())
    p = "the query set is invalid";
  else if (uint64_t(first) + count > set.count())
    p = "the query range is outside the set";
  else if (!dst.valid())
    p = "the buffer is invalid or destroyed";
  else if (!(dst.usage() & BufferUsage::QueryResolve))
    p = "the buffer lacks the QUERY_RESOLVE usage";
  else if (dst_offset % 256 != 0)
    p = "the destination offset must be a multiple of 256";
  else if (dst_offset > dst.size() || uint64_t(count) * 8 > dst.size() - dst_offset)
    p = "the destination range is outside the buffer";
  if (!p.empty()) return s_->fail("resolve_query_set: " + p);
  s_->list->buffers.push_back(dst);
  // Values are stored little-endian whatever the host: 0x0102 becomes bytes 02 01 00 00 00 00 00
  // 00.
  s_->list->commands.push_back([set, first, count, dst, dst_offset] {
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t v = set.d_->values[first + i];
      for (int b = 0; b < 8; ++b) dst.d_->bytes[dst_offset + i * 8 + b] = uint8_t(v >> (8 * b));
    }
  });
}

// Every texture is checked before any is added, so a failure leaves the lists unchanged; an empty
// `work` still adds the textures.
void CommandEncoder::record_work(std::function<void()> work, std::vector<Texture> textures) {
  if (!usable(*s_, "record_work")) return;
  for (const Texture& t : textures)
    if (!t.valid())
      return s_->fail("record_work: texture " + quoted(t.label()) + " is invalid or destroyed");
  for (Texture& t : textures) s_->list->textures.push_back(std::move(t));
  if (work) s_->list->commands.push_back(std::move(work));
}

// ---- render passes ----------------------------------------------------------------

struct RenderPassEncoder::State {
  // Shared ownership of the encoder state lets end clear pass_open and hand over errors.
  std::shared_ptr<CommandEncoder::State> enc;
  RenderPassDescriptor desc;
  RenderPipeline pipeline;
  std::vector<BindGroup> groups;
  // A snapshot of the pipeline and bind groups for each draw that passed validation.
  std::vector<std::pair<RenderPipeline, std::vector<BindGroup>>> draws;
  // The pass's first error, passed to the encoder only at end.
  std::optional<std::string> error;
  bool ended = false;
};

RenderPassEncoder CommandEncoder::begin_render_pass(const RenderPassDescriptor& desc) {
  RenderPassEncoder r;
  r.s_ = std::make_shared<RenderPassEncoder::State>();
  r.s_->enc = s_;
  r.s_->desc = desc;
  // A pass on an unusable encoder is still returned, carrying an error, and does not set
  // pass_open.
  if (!usable(*s_, "begin_render_pass")) {
    r.s_->error = "the encoder cannot record";
    return r;
  }
  // Set before the attachment checks, so even a pass with a bad attachment must be ended before
  // the encoder can record again.
  s_->pass_open = true;
  const TextureView& v = desc.color.view;
  std::string p;
  if (!v.valid())
    p = "the colour attachment is invalid or destroyed";
  else if (!(v.texture.usage() & TextureUsage::RenderAttachment))
    p = "the colour attachment lacks the RENDER_ATTACHMENT usage";
  else if (desc.timestamp_writes) {
    const auto& tw = *desc.timestamp_writes;
    if (!(s_->device->features & Feature::TimestampQuery))
      p = "timestamp queries are not enabled";
    else if (tw.beginning)
      p = check_timestamp(*s_->device, tw.query_set, *tw.beginning);
    // The end index is checked even when no beginning index is given.
    if (p.empty() && tw.end) p = check_timestamp(*s_->device, tw.query_set, *tw.end);
  }
  if (!p.empty()) r.s_->error = "render pass " + quoted(desc.label) + ": " + p;
  return r;
}

void RenderPassEncoder::set_pipeline(const RenderPipeline& pipeline) {
  if (s_->ended) return;
  // An invalid pipeline is still stored; only the first error is kept.
  if (!pipeline.ok && !s_->error) s_->error = "set_pipeline: the pipeline is invalid";
  s_->pipeline = pipeline;
}

void RenderPassEncoder::set_bind_group(uint32_t index, const BindGroup& group) {
  if (s_->ended) return;
  // Slots 0 to 3 only.
  if (index >= 4) {
    if (!s_->error) s_->error = "set_bind_group: index " + std::to_string(index) + " is above 3";
    return;
  }
  if (!group.ok && !s_->error) s_->error = "set_bind_group: the bind group is invalid";
  // Growing the vector leaves empty groups in skipped slots, which draw reports as not set if the
  // layout needs them.
  if (s_->groups.size() <= index) s_->groups.resize(index + 1);
  s_->groups[index] = group;
}

void RenderPassEncoder::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t, uint32_t) {
  // After the pass's first error every later draw is ignored.
  if (s_->ended || s_->error) return;
  if (!s_->pipeline) {
    s_->error = "draw: no pipeline is set";
    return;
  }
  const auto& pd = *s_->pipeline.desc;
  const Texture& target = s_->desc.color.view.texture;
  // The format must match exactly, unlike texture copies, which ignore sRGB.
  if (pd.target_format != target.format()) {
    s_->error = std::string("draw: the pipeline writes ") + format_name(pd.target_format) +
                " but the attachment is " + format_name(target.format());
    return;
  }
  if (pd.layout) {
    const auto& layouts = pd.layout.desc->bind_group_layouts;
    for (size_t i = 0; i < layouts.size(); ++i) {
      if (i >= s_->groups.size() || !s_->groups[i]) {
        s_->error = "draw: bind group " + std::to_string(i) + " is not set";
        return;
      }
      if (s_->groups[i].desc->layout.desc != layouts[i].desc) {
        s_->error =
            "draw: bind group " + std::to_string(i) + " does not match the pipeline's layout";
        return;
      }
    }
  }
  // Every set group is checked, including ones the layout does not use, and their resources are
  // referenced even if the draw below is then dropped.
  for (const auto& g : s_->groups) {
    if (!g) continue;
    for (const auto& e : g.desc->entries) {
      if (e.view && e.view.texture == target) {
        s_->error = "draw: the colour attachment is also bound as a texture";
        return;
      }
      if (e.buffer) s_->enc->list->buffers.push_back(e.buffer);
      if (e.view) s_->enc->list->textures.push_back(e.view.texture);
    }
  }
  // Fewer than three vertices or no instances: validated, but nothing drawn.
  if (vertex_count < 3 || instance_count == 0) return;
  s_->draws.emplace_back(s_->pipeline, s_->groups);
}

void RenderPassEncoder::end() {
  // A second end does nothing.
  if (s_->ended) return;
  s_->ended = true;
  auto& enc = *s_->enc;
  // Cleared first so the encoder can record again even when the pass failed.
  enc.pass_open = false;
  // A pass on a finished encoder was refused as it began; what was finished stays sound.
  if (enc.finished) return;
  // The pass's error becomes the encoder's, invalidating the whole list.
  if (s_->error) return enc.fail(*s_->error);
  // An encoder already invalid drops the pass without a new message.
  if (!enc.list->valid) return;
  // The command keeps its own copy of what it needs: capturing the pass
  // state would tie it to its encoder in a reference cycle.
  enc.list->textures.push_back(s_->desc.color.view.texture);
  // The draw snapshots are moved into the command; the pass cannot draw after end anyway.
  enc.list->commands.push_back([desc = s_->desc, draws = std::move(s_->draws)] {
    const auto& d = desc;
    const Texture& tex = d.color.view.texture;
    // A timestamp is written only when its index is present.
    auto ts = [&](const std::optional<uint32_t>& i) {
      if (d.timestamp_writes && i) d.timestamp_writes->query_set.d_->values[*i] = monotonic_ns();
    };
    if (d.timestamp_writes) ts(d.timestamp_writes->beginning);
    const std::span<uint8_t> px = tex.pixels();
    if (d.color.load == LoadOp::Clear) {
      // NaN and negatives give 0, values from 1 give 255, and 0.5 gives lround(127.5) = 128.
      auto byte = [](double v) -> uint8_t {
        if (!(v > 0.0)) return 0;
        if (v >= 1.0) return 255;
        return uint8_t(std::lround(v * 255.0));
      };
      uint8_t c[4] = {byte(d.color.clear_value.r), byte(d.color.clear_value.g),
                      byte(d.color.clear_value.b), byte(d.color.clear_value.a)};
      // Textures stored as BGRA take the clear colour with red and blue swapped.
      if (tex.bgra_memory()) std::swap(c[0], c[2]);
      // The clear covers every texel of the texture.
      for (size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], c, 4);
    }
    for (auto& [pipeline, groups] : draws) {
      DrawContext ctx;
      ctx.width = tex.width();
      ctx.height = tex.height();
      ctx.format = tex.format();
      // All draws share the same pixels and run in recorded order.
      ctx.pixels = {px.data(), px.size()};
      ctx.bind_groups = groups;
      pipeline.desc->program(ctx);
    }
    // Discard zeroes the texture after all draws, before the end timestamp.
    if (d.color.store == StoreOp::Discard) std::fill(px.begin(), px.end(), uint8_t{0});
    if (d.timestamp_writes) ts(d.timestamp_writes->end);
  });
}

CommandBuffer CommandEncoder::finish() {
  CommandBuffer cb;
  // A second finish reports itself and returns a fresh invalid list, leaving the first one
  // untouched.
  if (s_->finished) {
    s_->device->report(ErrorType::Validation,
                       "finish: the command encoder " + quoted(s_->label) + " is already finished");
    cb.list = std::make_shared<CommandList>();
    cb.list->valid = false;
    return cb;
  }
  s_->finished = true;
  // A pass still open at finish fails the encoder; its later end returns early because the encoder
  // is finished.
  if (s_->pass_open) s_->fail("finish: a render pass is still open");
  if (s_->error)
    s_->device->report(ErrorType::Validation,
                       "the command encoder " + quoted(s_->label) + " is invalid: " + *s_->error);
  // The buffer shares the list even when it is invalid; the error was reported once just above.
  cb.list = s_->list;
  return cb;
}

}  // namespace zav::gpu
