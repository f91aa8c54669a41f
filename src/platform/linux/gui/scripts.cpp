#include "scripts.hpp"

// KAV_GUI_SCRIPT_DIR comes from the build; each file ends with a NUL so it reads as a C string.
__asm__(".section .rodata\n"
        "kav_bridge_page_js:\n"
        ".incbin \"" KAV_GUI_SCRIPT_DIR "/bridge_page.js\"\n"
        ".byte 0\n"
        "kav_bridge_isolated_js:\n"
        ".incbin \"" KAV_GUI_SCRIPT_DIR "/bridge_isolated.js\"\n"
        ".byte 0\n"
        ".previous\n");
extern "C" const char kav_bridge_page_js[];
extern "C" const char kav_bridge_isolated_js[];

namespace kav::gtk {
const char* bridge_page_script() { return kav_bridge_page_js; }
const char* bridge_isolated_script() { return kav_bridge_isolated_js; }
}  // namespace kav::gtk
