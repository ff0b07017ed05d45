/*
 * Runs a touch state machine for one window. touch() moves state_ between Idle, Pressed,
 * LongPressed, Panning, Pinching and Settling, and returns the gesture that each transition
 * reports. poll() and deadline() drive the timed long press out of Pressed. last_tap_ keeps the
 * time and place of the previous single tap so that a nearby, quick second tap reports tap_count
 * 2. A second finger during Pressed or Panning starts a pinch. When either pinch finger lifts,
 * Settling waits for every finger still down to lift before Idle is reached again.
 */
#include "engine_core/gesture.h"

#include <algorithm>
#include <cmath>

namespace engine_core::gesture {

namespace {

Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 mid(Vec2 a, Vec2 b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
double dist(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// translation is the whole movement from start. delta is whatever step the caller passes, and
// velocity stays zero unless it is given.
Gesture pan(GesturePhase phase, Vec2 pos, Vec2 start, Vec2 delta, Vec2 velocity = {}) {
  Gesture g;
  g.kind = GestureKind::Pan;
  g.phase = phase;
  g.position = pos;
  g.start = start;
  g.delta = delta;
  g.translation = sub(pos, start);
  g.velocity = velocity;
  return g;
}

}  // namespace

// Both centres start at the midpoint. began is false, so the first update reports Began. If the
// fingers share a point, initial_distance is 0 and the scale stays 1.
GestureRecognizer::Pinching GestureRecognizer::start_pinch(Finger a, Finger b) {
  Pinching p{a, b, mid(a.at, b.at), mid(a.at, b.at), dist(a.at, b.at), 1.0, false};
  return p;
}

std::vector<Gesture> GestureRecognizer::touch(std::uint64_t id, TouchPhase phase, Instant now,
                                              double x, double y) {
  std::vector<Gesture> out;
  // A point that is not finite cannot place a gesture; it only ends or cancels one.
  if (!std::isfinite(x) || !std::isfinite(y)) {
    // Bad points for Started or Moved are dropped. For Ended, the phase turns into Cancelled, so a
    // press gives no tap and a pan ends as Cancelled.
    if (phase == TouchPhase::Started || phase == TouchPhase::Moved) return out;
    phase = TouchPhase::Cancelled;
    x = y = 0;
  }
  const Vec2 p{x, y};
  const bool ended = phase == TouchPhase::Ended;
  const bool cancelled = phase == TouchPhase::Cancelled;

  if (std::holds_alternative<Idle>(state_)) {
    // Only a Started touch leaves Idle; other phases for unknown fingers do nothing.
    if (phase == TouchPhase::Started) state_ = Pressed{id, p, now};
  } else if (auto* s = std::get_if<Pressed>(&state_)) {
    if (id == s->id && ended) {
      // A hold longer than longest_tap gives no tap and forgets the previous one. For example, a
      // release 350 ms after the press reports nothing.
      if (now - s->time > settings_.longest_tap) {
        last_tap_.reset();
      } else {
        Gesture g;
        g.kind = GestureKind::Tap;
        g.phase = GesturePhase::Ended;
        g.position = p;
        g.start = s->at;
        g.translation = sub(p, s->at);
        // With a tap at t=0 at (100,100) and this one at 200 ms at (110,100), the distance is 10
        // and the interval is 200 ms. That gives tap_count 2, and the reset makes a third tap
        // count as 1 again.
        if (last_tap_ && now - last_tap_->first <= settings_.double_tap_interval &&
            dist(last_tap_->second, p) <= settings_.double_tap_distance) {
          g.tap_count = 2;
          last_tap_.reset();
        } else {
          g.tap_count = 1;
          last_tap_ = std::pair{now, p};
        }
        out.push_back(g);
      }
      state_ = Idle{};
    } else if (id == s->id && cancelled) {
      state_ = Idle{};
    } else if (id == s->id && phase == TouchPhase::Moved) {
      // The pan begins only past pan_slop (10 by default). The first delta is the whole offset
      // from the press, and the press point seeds the velocity samples.
      if (dist(p, s->at) > settings_.pan_slop) {
        const Vec2 d = sub(p, s->at);
        Panning next{id, s->at, p, {}};
        next.samples.emplace_back(s->time, s->at);
        next.samples.emplace_back(now, p);
        out.push_back(pan(GesturePhase::Began, p, s->at, d));
        state_ = std::move(next);
      }
    } else if (id != s->id && phase == TouchPhase::Started) {
      // Clearing the last tap stops a tap after the pinch from pairing with one from before it.
      last_tap_.reset();
      state_ = start_pinch({s->id, s->at}, {id, p});
    }
  } else if (auto* s = std::get_if<LongPressed>(&state_)) {
    if (id == s->id && (ended || cancelled)) state_ = Idle{};
  } else if (auto* s = std::get_if<Panning>(&state_)) {
    // While moving, samples older than 300 ms are pruned so that the deque stays short.
    const auto window = std::chrono::milliseconds(300);
    if (id == s->id && phase == TouchPhase::Moved) {
      s->samples.emplace_back(now, p);
      while (!s->samples.empty() && now - s->samples.front().first > window) s->samples.pop_front();
      out.push_back(pan(GesturePhase::Changed, p, s->press, sub(p, s->last)));
      s->last = p;
    } else if (id == s->id && ended) {
      s->samples.emplace_back(now, p);
      const auto recent = std::chrono::milliseconds(100);
      // Velocity runs from the oldest sample within 100 ms to the release sample. For example, x=0
      // at 80 ms before and x=40 now give 500 px/s. When only the release qualifies, dt is 0 and
      // the velocity stays zero.
      const std::pair<Instant, Vec2>* first = nullptr;
      for (const auto& smp : s->samples) {
        if (now - smp.first <= recent) {
          first = &smp;
          break;
        }
      }
      Vec2 v{};
      if (first) {
        const auto& last = s->samples.back();
        const double dt = std::chrono::duration<double>(last.first - first->first).count();
        if (dt > 0)
          v = {(last.second.x - first->second.x) / dt, (last.second.y - first->second.y) / dt};
      }
      out.push_back(pan(GesturePhase::Ended, p, s->press, sub(p, s->last), v));
      state_ = Idle{};
    } else if (id == s->id && cancelled) {
      // A cancel reports at the last point already reported, with zero delta.
      out.push_back(pan(GesturePhase::Cancelled, s->last, s->press, {}));
      state_ = Idle{};
    } else if (id != s->id && phase == TouchPhase::Started) {
      // The pan ends at its last point, and the pinch starts from there and the new finger.
      out.push_back(pan(GesturePhase::Ended, s->last, s->press, {}));
      state_ = start_pinch({s->id, s->last}, {id, p});
    }
  } else if (auto* s = std::get_if<Pinching>(&state_)) {
    // A third finger's touches are ignored while pinching.
    Finger* f = id == s->a.id ? &s->a : id == s->b.id ? &s->b : nullptr;
    if (f) {
      f->at = p;
      const Vec2 m = mid(s->a.at, s->b.at);
      if (ended || cancelled) {
        // The end is reported only if Began was reported. A pinch lifted before any move reports
        // nothing.
        if (s->began) {
          Gesture g;
          g.kind = GestureKind::Pinch;
          g.phase = ended ? GesturePhase::Ended : GesturePhase::Cancelled;
          g.position = m;
          g.start = s->start_centre;
          g.translation = sub(m, s->start_centre);
          g.scale = s->last_scale;
          g.scale_delta = 1.0;
          out.push_back(g);
        }
        const std::uint64_t other = f == &s->a ? s->b.id : s->a.id;
        state_ = Settling{{other}};
      } else {
        // With an initial distance of 100 and a current one of 150, the scale is 1.5. If the
        // previous scale was 1.2, scale_delta is 1.25. delta is the centre's move since the last
        // report.
        const double scale =
            s->initial_distance > 0 ? dist(s->a.at, s->b.at) / s->initial_distance : 1.0;
        Gesture g;
        g.kind = GestureKind::Pinch;
        g.phase = s->began ? GesturePhase::Changed : GesturePhase::Began;
        g.position = m;
        g.start = s->start_centre;
        g.delta = sub(m, s->prev_centre);
        g.translation = sub(m, s->start_centre);
        g.scale = scale;
        g.scale_delta = s->last_scale > 0 ? scale / s->last_scale : 1.0;
        out.push_back(g);
        s->began = true;
        s->prev_centre = m;
        s->last_scale = scale;
      }
    }
  } else if (auto* s = std::get_if<Settling>(&state_)) {
    if (phase == TouchPhase::Started) {
      // New fingers only join the wait list, and moves are ignored, so no gesture starts until all
      // lift.
      if (std::find(s->ids.begin(), s->ids.end(), id) == s->ids.end()) s->ids.push_back(id);
    } else if (ended || cancelled) {
      std::erase(s->ids, id);
      if (s->ids.empty()) state_ = Idle{};
    }
  }
  return out;
}

std::vector<Gesture> GestureRecognizer::poll(Instant now) {
  std::vector<Gesture> out;
  // Fires once long_press has elapsed (inclusive) with the finger still down and inside the slop.
  // LongPressed then absorbs that finger until it lifts.
  if (auto* s = std::get_if<Pressed>(&state_); s && now - s->time >= settings_.long_press) {
    Gesture g;
    g.kind = GestureKind::LongPress;
    g.phase = GesturePhase::Ended;
    g.position = s->at;
    g.start = s->at;
    last_tap_.reset();
    state_ = LongPressed{s->id};
    out.push_back(g);
  }
  return out;
}

std::optional<Instant> GestureRecognizer::deadline() const {
  // Only Pressed has a deadline; a caller can call poll at this instant.
  if (const auto* s = std::get_if<Pressed>(&state_)) return s->time + settings_.long_press;
  return std::nullopt;
}

}  // namespace engine_core::gesture
