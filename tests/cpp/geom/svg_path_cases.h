// The table of SVG path-data cases every reader of path data answers the same way: the
// texts, what they read as (printed as BezPath::to_svg prints), and where reading stops.
#pragma once

#include <cstddef>

struct PathCase {
  const char* in;
  const char* out;
};

inline constexpr PathCase kPathCases[] = {
    {"M0,0 L10,0 L10,10 Z", "M0,0 L10,0 L10,10 Z"},
    {"", ""},
    {"  \n\t ", ""},
    {"m1 2 l3 4", "M1,2 L4,6"},
    // Repeated coordinate groups repeat the command; after a move they are lines.
    {"M1 1 2 2 3 3", "M1,1 L2,2 L3,3"},
    {"m1 1 2 2 3 3", "M1,1 L3,3 L6,6"},
    {"M0 0 H10 V5 h-3 v-2", "M0,0 L10,0 L10,5 L7,5 L7,3"},
    // Every drawing command repeats so, a smooth one reflecting the control before it.
    {"M0 0 H1 2 V3 4", "M0,0 L1,0 L2,0 L2,3 L2,4"},
    {"M0 0 C1 1 2 2 3 3 4 4 5 5 6 6", "M0,0 C1,1 2,2 3,3 C4,4 5,5 6,6"},
    {"M0 0 S1 1 2 2 3 3 4 4", "M0,0 C0,0 1,1 2,2 C3,3 3,3 4,4"},
    {"M0 0 Q1 1 2 0 3 -1 4 0", "M0,0 Q1,1 2,0 Q3,-1 4,0"},
    {"M0 0 Q1 1 2 0 T4 0 6 0", "M0,0 Q1,1 2,0 Q3,-1 4,0 Q5,1 6,0"},
    {"M0 0 C1 1 2 2 3 3 S5 5 6 6", "M0,0 C1,1 2,2 3,3 C4,4 5,5 6,6"},
    {"M0 0 c1 1 2 2 3 3 s2 2 3 3", "M0,0 C1,1 2,2 3,3 C4,4 5,5 6,6"},
    // S without a preceding cubic uses the current point as first control.
    {"M1 1 S2 2 3 3", "M1,1 C1,1 2,2 3,3"},
    {"M0 0 Q1 1 2 0 T4 0", "M0,0 Q1,1 2,0 Q3,-1 4,0"},
    {"M0 0 q1 1 2 0 t2 0 t2 0", "M0,0 Q1,1 2,0 Q3,-1 4,0 Q5,1 6,0"},
    {"M0 0 L1 1 T2 2", "M0,0 L1,1 Q1,1 2,2"},
    // Only a curve of the same kind right before S or T lends its control point to reflect.
    {"M0 0 Q1 1 2 0 L3 0 T4 1", "M0,0 Q1,1 2,0 L3,0 Q3,0 4,1"},
    {"M0 0 C1 1 2 2 3 3 L4 4 S5 5 6 6", "M0,0 C1,1 2,2 3,3 L4,4 C4,4 5,5 6,6"},
    {"M0 0 Q1 1 2 0 S3 3 4 0", "M0,0 Q1,1 2,0 C2,0 3,3 4,0"},
    {"M0 0 C1 1 2 2 3 3 T4 0", "M0,0 C1,1 2,2 3,3 Q3,3 4,0"},
    // Relative commands after a close start from the subpath's start.
    {"M5 5 l5 0 z l1 1", "M5,5 L10,5 Z L6,6"},
    {"M5 5 l5 0 z m1 1", "M5,5 L10,5 Z M6,6"},
    // Compact number forms.
    {"M-1-2L.5.5", "M-1,-2 L0.5,0.5"},
    {"M0 0 L1 1 +2 +3", "M0,0 L1,1 L2,3"},
    {"M1e2,1E-1 L+3,-.5e1", "M100,0.1 L3,-5"},
    {"M0,0,L1,1", "M0,0 L1,1"},
    // White space may follow a command letter.
    {"M 1 2 L\t3 4 h\n5 Z", "M1,2 L3,4 L8,4 Z"},
    // A number too small to hold reads as a zero of its own sign (seen where it is taken as it
    // is, not added to a base).
    {"M1e-400 0", "M0,0"},
    {"M1 1 H-1e-400 V-.1e-999 H+1e-400", "M1,1 L-0,1 L-0,-0 L0,-0"},
    {"M0.1 0.2", "M0.1,0.2"},
};

struct PathErrorCase {
  const char* in;
  const char* message;
  std::size_t offset;
  const char* partial;  // what was read before the error
};

inline constexpr PathErrorCase kPathErrorCases[] = {
    {"L10,10", "Uninitialized path (missing moveto command)", 0, ""},
    {"10,10", "Uninitialized path (missing moveto command)", 0, ""},
    {"M0 0 L1", "Unexpected EOF", 7, "M0,0"},
    {"M0 0 L", "Unexpected EOF", 6, "M0,0"},
    {"M0 0 L1 x", "Unable to parse a number", 8, "M0,0"},
    {"M0 0 L1 1 L2 2 X3 3", "Unknown command, \"X\"", 15, "M0,0 L1,1 L2,2"},
    {"M0 0 Z 1 1", "Unknown command, \"1\"", 7, "M0,0 Z"},
    {"M0 0 L1 1 %", "Unknown command, \"%\"", 10, "M0,0 L1,1"},
    {"M0 0 A1 1 0 2 0 1 1", "Unable to parse a number", 12, "M0,0"},
    {"M1e999 0", "Unable to parse a number", 1, ""},
    {"M0 0 L1,,1", "Unable to parse a number", 8, "M0,0"},
    // No comma between a command and its first number.
    {"M0 0 L ,1 1", "Unable to parse a number", 7, "M0,0"},
    {"M0 0 \xC3\xA9", "Unknown command, \"\xC3\xA9\"", 5, "M0,0"},
    {"M0 0 \xE2\x82\xAC", "Unknown command, \"\xE2\x82\xAC\"", 5, "M0,0"},
    {"M0 0 \xF0\x9F\x98\x80", "Unknown command, \"\xF0\x9F\x98\x80\"", 5, "M0,0"},
    {"M0 0 \xF3\xA0\x81\x81", "Unknown command, \"\xF3\xA0\x81\x81\"", 5, "M0,0"},
};
