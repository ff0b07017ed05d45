// Publishes each open window's accessibility tree to the desktop's assistive technology
// over AT-SPI (D-Bus), when an accessibility bus is reachable.
//
// The bridge runs a GLib main loop on a thread of its own. That thread reads only the
// snapshots the loop thread hands over with `publish` (copies of a window adapter's
// tree), never the node tree; what a client asks for goes back through the window's
// adapter (`request_initial_tree`, `request_action`), which the loop thread drains.
//
// Objects live below /org/a11y/atspi/accessible: "root" is the application, "w<window>"
// a window's tree root, "w<window>_<record id in hex>" any other record. Text runs are
// not objects of their own: their characters make up the Text interface of the record
// that holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/access.h"
#include "access/adapter.h"
#include "access/tree_state.h"

namespace engine_platform {

using WindowId = std::uint64_t;

// What the bridge knows of one window besides its tree.
struct AccessWindowInfo {
  std::string title;
  int screen_x = 0, screen_y = 0;  // the window's content origin on the screen
  bool active = false;             // has keyboard focus
  friend bool operator==(const AccessWindowInfo&, const AccessWindowInfo&) = default;
};

class AccessBridge {
 public:
  // The process's bridge, connected on first use; null when no accessibility bus is
  // reachable or the bus refused registration (logged once, at info level).
  static AccessBridge* get();

  // Loop thread. Makes a window's tree reachable to clients; its tree is asked for
  // through the adapter when a client first reads it.
  void add_window(WindowId id, const std::shared_ptr<zav::access::WindowAdapter>& adapter);
  void remove_window(WindowId id);
  // Loop thread: the adapter's tree after an applied update.
  void publish(WindowId id, const zav::access::TreeState& tree, AccessWindowInfo info);

  struct Impl;

 private:
  explicit AccessBridge(Impl* impl) : impl_(impl) {}
  Impl* impl_;  // lives as long as the process: the bus thread never stops
};

// ---- the text a record shows through the Text interface -----------------------------

// One record's text: its characters (Unicode code points, the offsets AT-SPI counts in)
// with their extents in window pixels where the layout gave them, and the selection.
struct AccessText {
  std::u32string text;
  std::vector<std::optional<zav::access::Rect>> extents;         // one per character
  std::optional<std::pair<std::size_t, std::size_t>> selection;  // anchor, focus offsets
  // Where each text run begins, to turn offsets back into text positions.
  struct Run {
    zav::access::NodeId id = 0;
    std::size_t start = 0;                 // first code point of the run
    std::vector<std::size_t> char_starts;  // code point offset of each record character
  };
  std::vector<Run> runs;
};

// The text of a record that shows text (a text input, or a record holding text runs,
// directly or through links); nothing for other records.
std::optional<AccessText> access_text(const zav::access::TreeState& tree, zav::access::NodeId id);

// The text position of a code point offset of `text` (clamped to the text), for a
// text-selection request; nothing when the text has no runs.
std::optional<zav::access::TextPosition> access_text_position(const AccessText& text,
                                                              std::size_t offset);

enum class AccessTextUnit { Character, Word, Sentence, Line, Paragraph };

// The range [start, end) of the unit holding code point `offset`: a character; a word
// with the spaces after it; a sentence up to its spaces after ".", "!", "?" or a line
// break; the characters on one laid-out line; a paragraph with its line break.
// Past the end: the empty range at the end.
std::pair<std::size_t, std::size_t> access_text_unit(const AccessText& text, std::size_t offset,
                                                     AccessTextUnit unit);

// Appends the code points of UTF-8 text (U+FFFD for each broken sequence).
void append_code_points(std::string_view utf8, std::u32string& out);

// The UTF-8 text of code points [start, end) of `text` (clamped).
std::string access_text_slice(const std::u32string& text, std::size_t start, std::size_t end);

}  // namespace engine_platform
