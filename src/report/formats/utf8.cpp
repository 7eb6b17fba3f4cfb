// Telling valid UTF-8 from other bytes.
#include "report/formats/utf8.h"

namespace {

// This tests whether c is a continuation byte within [low, high]; by default the range is every
// continuation byte, 0x80 to 0xbf.
bool continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xbf)
{
    return c >= low && c <= high;
}

} // namespace

int utf8_length(const unsigned char *p)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    // The lead bytes 0xc0 and 0xc1 could start only overlong two-byte forms, so the accepted range
    // begins at 0xc2.
    if (c >= 0xc2 && c <= 0xdf)
        return continuation(p[1]) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
        // After 0xe0 the second byte must be at least 0xa0, which excludes overlong forms. After
        // 0xed it must be at most 0x9f, which excludes surrogates.
        unsigned char low = c == 0xe0 ? 0xa0 : 0x80;
        unsigned char high = c == 0xed ? 0x9f : 0xbf;
        // The && stops at the first byte that fails, so a NUL terminator ends the check before any
        // read past the string.
        return continuation(p[1], low, high) && continuation(p[2]) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        // After 0xf0 the second byte must be at least 0x90, which excludes overlong forms. After
        // 0xf4 it must be at most 0x8f, which keeps the result at or below U+10FFFF.
        unsigned char low = c == 0xf0 ? 0x90 : 0x80;
        unsigned char high = c == 0xf4 ? 0x8f : 0xbf;
        return continuation(p[1], low, high) && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
    }
    return 0;
}

unsigned utf8_code(const unsigned char *p, int n)
{
    switch (n) {
    case 1:
        return p[0];
    case 2:
        // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        return ((p[0] & 0x1fu) << 6) | (p[1] & 0x3fu);
    case 3:
        return ((p[0] & 0x0fu) << 12) | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu);
    default:
        return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3fu) << 12) | ((p[2] & 0x3fu) << 6) |
               (p[3] & 0x3fu);
    }
}

bool format_character(unsigned code)
{
    return code == 0x200e || code == 0x200f || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0xfeff;
}
