/*
 * Implements a surface that hands out a CPU-side texture for each frame and passes its pixels to a
 * sink on present. The instance builds the shared state from a target's sink, its capabilities
 * (replaced by the instance's own when set) and an optional lender. configure checks a
 * configuration against those capabilities and the device's size limit, then resets the chain.
 * get_current_texture returns the same texture until present takes it back. A texture may wrap
 * memory from the lender, and the frame is then marked in place. One mutex guards the state, and
 * error reports and the sink call run outside it.
 */
#include <algorithm>

#include "gpu/gpu_internal.h"

namespace zav::gpu {

namespace {
// Textures a configured surface hands out in turn. Presenting hands the pixels to
// the sink, which has taken them before it returns, so the texture is free again
// at once: one texture serves every frame, and a renderer that keeps its own copy
// of the window brings it up to date with only what the frame changed.
constexpr size_t kChainLength = 1;
}  // namespace

// When the instance has its own surface_capabilities, they replace the target's, so every surface
// it makes reports the same ones.
Surface Instance::create_surface(SurfaceTarget target) const {
  Surface s;
  s.d_ = std::make_shared<SurfaceState>();
  s.d_->sink = std::move(target.sink);
  s.d_->caps =
      desc_.surface_capabilities ? *desc_.surface_capabilities : std::move(target.capabilities);
  s.d_->lender = std::move(target.lender);
  return s;
}

SurfaceCapabilities Surface::get_capabilities(const Adapter&) const {
  std::lock_guard lock(d_->mu);
  return d_->caps;
}

// Returns nothing when the capabilities lack a format, present mode or alpha mode, or don't allow
// RenderAttachment. Otherwise it takes the first format and the first alpha mode and prefers Fifo:
// modes {Mailbox, Fifo} give Fifo, while {Immediate} gives Immediate.
std::optional<SurfaceConfiguration> Surface::get_default_config(const Adapter&, uint32_t width,
                                                                uint32_t height) const {
  std::lock_guard lock(d_->mu);
  const auto& c = d_->caps;
  if (c.formats.empty() || c.present_modes.empty() || c.alpha_modes.empty() ||
      !(c.usages & TextureUsage::RenderAttachment))
    return std::nullopt;
  SurfaceConfiguration cfg;
  cfg.usage = TextureUsage::RenderAttachment;
  cfg.format = c.formats.front();
  cfg.width = width;
  cfg.height = height;
  cfg.present_mode = std::find(c.present_modes.begin(), c.present_modes.end(), PresentMode::Fifo) !=
                             c.present_modes.end()
                         ? PresentMode::Fifo
                         : c.present_modes.front();
  cfg.alpha_mode = c.alpha_modes.front();
  return cfg;
}

// Checks run in order and only the first failure is described. On success the old texture, chain
// and index are dropped, so the next acquire builds new ones. Auto present and alpha modes pass
// without appearing in the capabilities. The error is reported after the lock is released.
void Surface::configure(const Device& device, const SurfaceConfiguration& config) const {
  std::string p;
  {
    std::lock_guard lock(d_->mu);
    const auto& c = d_->caps;
    const uint32_t max = device.limits().max_texture_dimension_2d;
    auto has = [](const auto& list, auto v) {
      return std::find(list.begin(), list.end(), v) != list.end();
    };
    // A side of 0, or one above max_texture_dimension_2d, fails: with a max of 8192, a request of
    // 8193x100 reports "outside 1..8192".
    if (config.width == 0 || config.height == 0 || config.width > max || config.height > max)
      p = "size " + std::to_string(config.width) + "x" + std::to_string(config.height) +
          " is outside 1.." + std::to_string(max);
    else if (!has(c.formats, config.format))
      p = std::string("format ") + format_name(config.format) + " is not offered";
    else if ((config.usage & ~c.usages) || !(config.usage & TextureUsage::RenderAttachment))
      p = "the usage is not offered or lacks RENDER_ATTACHMENT";
    else if (config.present_mode != PresentMode::AutoVsync &&
             config.present_mode != PresentMode::AutoNoVsync &&
             !has(c.present_modes, config.present_mode))
      p = std::string("present mode ") + present_mode_name(config.present_mode) + " is not offered";
    else if (config.alpha_mode != CompositeAlphaMode::Auto &&
             !has(c.alpha_modes, config.alpha_mode))
      p = std::string("alpha mode ") + alpha_mode_name(config.alpha_mode) + " is not offered";
    if (p.empty()) {
      d_->config = config;
      d_->device = device;
      d_->current = {};
      d_->chain.clear();
      d_->next = 0;
    }
  }
  if (!p.empty()) device.d_->report(ErrorType::Validation, "configure surface: " + p);
}

std::optional<SurfaceConfiguration> Surface::configuration() const {
  std::lock_guard lock(d_->mu);
  return d_->config;
}

// With no configuration or device the answer is Outdated. A status set by set_next_status is
// returned once, with no texture, and then cleared. Otherwise a texture that was acquired and not
// yet presented is returned again, so repeated calls before present all see the same one.
SurfaceTexture Surface::get_current_texture() const {
  std::lock_guard lock(d_->mu);
  SurfaceTexture out;
  if (!d_->config || !d_->device) {
    out.status = SurfaceStatus::Outdated;
    return out;
  }
  if (d_->next_status != SurfaceStatus::Success) {
    out.status = d_->next_status;
    d_->next_status = SurfaceStatus::Success;
    return out;
  }
  if (!d_->current) {
    // configure clears the chain, so the first acquire after it fills the chain with kChainLength
    // empty textures.
    if (d_->chain.size() != kChainLength) d_->chain.assign(kChainLength, Texture{});
    Texture& t = d_->chain[d_->next];
    d_->next = (d_->next + 1) % kChainLength;
    const uint32_t w = d_->config->width, h = d_->config->height;
    std::optional<LentPixels> lent;
    if (d_->lender) lent = d_->lender();
    // Lent memory is used only when it has pixels and exactly the configured size; otherwise the
    // texture gets its own zeroed RGBA buffer.
    if (lent && (!lent->pixels || lent->width != w || lent->height != h)) lent.reset();
    // A texture over lent memory serves while the same memory is lent.
    const bool fits = t.valid() && (lent ? t.d_->lent == lent->pixels && t.d_->lent_key == lent->key
                                         : !t.d_->lent);
    if (!fits) {
      t.d_ = std::make_shared<TextureData>();
      t.d_->desc.label = "surface texture";
      t.d_->desc.size = {w, h, 1};
      t.d_->desc.format = d_->config->format;
      t.d_->desc.usage = d_->config->usage;
      if (lent) {
        t.d_->lent = lent->pixels;
        t.d_->lent_size = size_t(w) * h * 4;
        t.d_->lent_key = lent->key;
        t.d_->bgra_memory = lent->bgra;
      } else {
        t.d_->rgba.assign(size_t(w) * h * 4, 0);
      }
      t.d_->valid = true;
    }
    d_->current = t;
  }
  out.texture = d_->current;
  return out;
}

// The texture is taken out under the lock, so a second present with no acquire in between reports
// a validation error to the device, if there is one. Rects are clipped to the texture, and a move
// is clamped and dropped when it ends up empty.
void Surface::present(std::span<const PresentRect> rects, std::optional<PresentMove> moved) const {
  Texture tex;
  PresentSink sink;
  CompositeAlphaMode alpha = CompositeAlphaMode::Opaque;
  Device device;
  {
    std::lock_guard lock(d_->mu);
    tex = std::move(d_->current);
    d_->current = {};
    sink = d_->sink;
    device = d_->device;
    if (d_->config) alpha = d_->config->alpha_mode;
  }
  if (!tex) {
    if (device)
      device.d_->report(ErrorType::Validation, "present: no surface texture was acquired");
    return;
  }
  if (!sink) return;
  std::vector<PresentRect> clipped;
  for (const auto& r : rects) {
    uint32_t x0 = std::min(r.x, tex.width()), y0 = std::min(r.y, tex.height());
    // The sum is formed in 64 bits so it can't wrap. On an 800-wide texture, x 790 with width 20
    // clips to 790..800, a width of 10.
    uint32_t x1 = uint32_t(std::min<uint64_t>(uint64_t(r.x) + r.width, tex.width()));
    uint32_t y1 = uint32_t(std::min<uint64_t>(uint64_t(r.y) + r.height, tex.height()));
    if (x1 > x0 && y1 > y0) clipped.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  if (moved) {
    moved->x0 = std::min(moved->x0, tex.width()), moved->x1 = std::min(moved->x1, tex.width());
    moved->y0 = std::min(moved->y0, tex.height()), moved->y1 = std::min(moved->y1, tex.height());
    if (moved->x0 >= moved->x1 || moved->y0 >= moved->y1) moved.reset();
  }
  if (!rects.empty() && clipped.empty() && !moved) return;  // nothing visible changed
  // A move comes with a list of rects; none left: the whole frame is shown.
  if (clipped.empty()) moved.reset();
  PresentFrame f;
  f.in_place = tex.d_->lent != nullptr;
  // shown holds the data last handed to the sink; if this lent buffer isn't it, the sink gets the
  // whole frame.
  if (f.in_place && d_->shown.lock() != tex.d_) {
    // Lent memory shown for the first time: all of it, whatever was drawn before.
    clipped.clear();
    moved.reset();
  }
  {
    std::lock_guard lock(d_->mu);
    d_->shown = tex.d_;
  }
  f.rgba = tex.pixels();
  f.width = tex.width();
  f.height = tex.height();
  f.format = tex.format();
  f.alpha_mode = alpha;
  f.rects = clipped;
  f.moved = moved;
  // The sink runs without the lock held.
  sink(f);
}

// Makes the next get_current_texture return this status once, for example Lost, without touching
// the configuration.
void Surface::set_next_status(SurfaceStatus status) const {
  std::lock_guard lock(d_->mu);
  d_->next_status = status;
}

}  // namespace zav::gpu
