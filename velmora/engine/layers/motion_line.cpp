// The text of one motion line, "G0<digit> X.. Y.. Z..".
#include "engine/layers/motion_line.h"

namespace velmora::engine {

int formatMove(char *dest, int digit, double x, double y, double z) {
    char *p = dest;
    *p++ = 'G';
    *p++ = '0';
    *p++ = static_cast<char>('0' + digit);
    *p++ = ' ';
    *p++ = 'X';
    p += formatFixed6(p, x);
    *p++ = ' ';
    *p++ = 'Y';
    p += formatFixed6(p, y);
    *p++ = ' ';
    *p++ = 'Z';
    p += formatFixed6(p, z);
    *p++ = '\n';
    return static_cast<int>(p - dest);
}

} // namespace velmora::engine
