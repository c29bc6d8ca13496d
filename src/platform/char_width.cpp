#include "platform/char_width.h"

#include <locale.h>

#include <cwchar>

namespace velto::platform {
namespace {

// wcwidth reads LC_CTYPE, so the C.UTF-8 tables are switched in for this thread during the
// call only; the process locale is never touched. Null when the locale is missing.
locale_t utf8_locale() {
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

int char_columns(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7f) return 1;
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) return -1;
    locale_t loc = utf8_locale();
    if (loc == static_cast<locale_t>(0)) return 1;
    locale_t previous = ::uselocale(loc);
    int width = ::wcwidth(static_cast<wchar_t>(cp));
    ::uselocale(previous);
    // Unassigned code points have no width in the tables; terminals show them as one column.
    if (width < 0) return 1;
    return width;
}

}  // namespace velto::platform
