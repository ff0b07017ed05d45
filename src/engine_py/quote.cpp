// Caller-given names echoed in messages. Kept apart from error.cpp so code that never
// touches the interpreter (the grid text parsers) can use it alone.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace engine_py {

std::string quote_name(std::string_view name) {
    std::string out = "\"";
    size_t i = 0;
    while (i < name.size()) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Decode one UTF-8 scalar value (invalid bytes are taken one at a time).
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < name.size()) {
            cp = ((c & 0x1F) << 6) | (name[i + 1] & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0 && i + 2 < name.size()) {
            cp = ((c & 0x0F) << 12) | ((name[i + 1] & 0x3F) << 6) | (name[i + 2] & 0x3F);
            len = 3;
        } else if (c >= 0xF0 && i + 3 < name.size()) {
            cp = ((c & 0x07) << 18) | ((name[i + 1] & 0x3F) << 12) |
                 ((name[i + 2] & 0x3F) << 6) | (name[i + 3] & 0x3F);
            len = 4;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
                    out += buf;
                } else {
                    out.append(name.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace engine_py
