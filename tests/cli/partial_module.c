/* A module that fills its entry table as one built before extraction
 * existed would: words 0 to 17, never word 18 (VwDoSpecial). The command
 * must refuse it rather than call a null entry point. */
#include <stddef.h>
#include <stdint.h>

static void Nothing(void) {}

__attribute__((visibility("default"))) void VwGetRtns(void **table, uint16_t version) {
    table[34] = NULL;
    table[35] = NULL;
    if (version == 0) return;
    for (int word = 0; word <= 14; ++word) table[word] = (void *)(uintptr_t)&Nothing;
    table[15] = NULL;
    table[16] = NULL;
    table[17] = (void *)(uintptr_t)&Nothing;
}
